// Persistence and construction of the certificate-error record.
#include "app/certificates/SecureCertificateErrorData.h"

#include <utility>

#include "app/framework/AppLog.h"
#include "app/framework/Property.h"

namespace {
using Text = std::u16string CSecureCertificateErrorData::*;
constexpr std::pair<const char16_t*, Text> kTexts[] = {
    {u"Subject", &CSecureCertificateErrorData::Subject},
    {u"Issuer", &CSecureCertificateErrorData::Issuer},
    {u"NotBefore", &CSecureCertificateErrorData::NotBefore},
    {u"NotAfter", &CSecureCertificateErrorData::NotAfter},
    {u"ExpectedName", &CSecureCertificateErrorData::ExpectedName},
    {u"ActualNameList", &CSecureCertificateErrorData::ActualNameList},
    {u"DataPEM", &CSecureCertificateErrorData::DataPEM},
};
}  // namespace

void PersistCertificateErrorData(CSecureCertificateErrorData& record, PropertyBag& bag, bool save) {
  CPropertyIntegerBase<int32_t> mask(record.ErrorMask);
  mask.Persist(bag, u"ErrorMask", save, false);
  if (!save) record.ErrorMask = mask.GetValue();
  for (const auto& [name, field] : kTexts) {
    CPropertyString text(record.*field);
    text.Persist(bag, name, save, false);
    if (!save) record.*field = text.GetValue();
  }
}

CSecureCertificateErrorData MakeCertificateErrorData(int32_t errorMask, const char* subject, const char* issuer,
                                                     const char* notBefore, const char* notAfter,
                                                     const char* expectedName, const char* actualNameList,
                                                     const char* pem, size_t pemLength) {
  CSecureCertificateErrorData record;
  record.ErrorMask = errorMask;
  record.Subject = UTF8ToU16(subject);
  record.Issuer = UTF8ToU16(issuer);
  record.NotBefore = UTF8ToU16(notBefore);
  record.NotAfter = UTF8ToU16(notAfter);
  record.ExpectedName = UTF8ToU16(expectedName);
  record.ActualNameList = UTF8ToU16(actualNameList);
  record.DataPEM = pem ? Utf8ToU16String(pem, pemLength) : std::u16string();
  return record;
}

void ResetCertificateErrorData(CSecureCertificateErrorData& record) { record = CSecureCertificateErrorData(); }
