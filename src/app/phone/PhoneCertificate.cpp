// The phone's share of TLS certificate errors: the engine's report filtered and handed to
// the registered handlers (the exception store), the prompt that puts an error before the
// user, and accepted certificates passed to the engine. Application thread.
#include <cstring>

#include "app/certificates/SecureCertificateErrorData.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/EngineTable.h"
#include "app/phone/Phone.h"

namespace {

const char kSource[] = "Phone.Certificate";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

}  // namespace

void CPhone::OnSecureCertificateError(int32_t mask, const char* subject, const char* issuer, const char* notBefore,
                                      const char* notAfter, const char* expectedName, const char* actualNames,
                                      const uint8_t* pem, int32_t pemLength) {
  const CSecureCertificateErrorData record =
      MakeCertificateErrorData(mask, subject, issuer, notBefore, notAfter, expectedName, actualNames,
                               reinterpret_cast<const char*>(pem), pemLength > 0 ? static_cast<size_t>(pemLength) : 0);
  // A repeat is dropped only when the kind of failure, the certificate and the host are the
  // previous report's: dropping by mask alone would hide a second server that fails the
  // same way, and its certificate (or its wrong name there) would never be asked about.
  const bool repeat =
      mask == lastErrorMask_ && record.DataPEM == lastErrorCertificate_ && record.ExpectedName == lastErrorHost_;
  lastErrorMask_ = mask;
  lastErrorCertificate_ = record.DataPEM;
  lastErrorHost_ = record.ExpectedName;
  if (mask == 0 || repeat) return;

  const std::set<ICertificateErrorHandler*> handlers = certificateErrorHandlers_;
  for (ICertificateErrorHandler* handler : handlers) {
    const CSecureCertificateErrorData copy = record;
    handler->OnCertificateError(copy);
  }
  Debug(__LINE__, Concat(u"TLS error: ", static_cast<int64_t>(mask)));
  Debug(__LINE__, Concat(u"Certificate subject: ", record.Subject));
  Debug(__LINE__, Concat(u"Certificate issuer: ", record.Issuer));
  Debug(__LINE__, Concat(u"Certificate not before: ", record.NotBefore));
  Debug(__LINE__, Concat(u"Certificate not after: ", record.NotAfter));
  Debug(__LINE__, Concat(u"Certificate expected name: ", record.ExpectedName));
  Debug(__LINE__, Concat(u"Certificate actual name list: ", record.ActualNameList));
}

int CPhone::AddCertificateErrorHandler(ICertificateErrorHandler* handler) {
  return certificateErrorHandlers_.insert(handler).second ? 0 : 1;
}

int CPhone::RemoveCertificateErrorHandler(ICertificateErrorHandler* handler) {
  return certificateErrorHandlers_.erase(handler) != 0 ? 0 : 1;
}

bool CPhone::AddKnownCertificate(const char* pem, int32_t length) {
  return XWrapperImp::Engine().AddKnownCertificateDirect(pem, length) != 0;
}

bool CPhone::AddAcceptedCertificate(const char* pem, int32_t length, int32_t errorMask, const char* host) {
  return XWrapperImp::Engine().AddAcceptedCertificate(pem, length, errorMask, host) != 0;
}

void CPhone::PromptCertificateException(const CSecureCertificateErrorData& error) {
  tlsErrors_.Add(&certExceptionStore_, error);
  FireCertificateEvent(tlsErrors_.Back());
}
