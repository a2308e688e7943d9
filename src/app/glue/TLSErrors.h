// CTLSError and CTLSErrors: the API objects of the TLS certificate errors presented to the
// user. The phone's certificate-exception store decides on each error; the phone's one list
// keeps every presented error in arrival order until the page removes it, and the
// "certificate" callback announces each new one. Application thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"

// One certificate error as the phone received it (the certificate-exception store's record).
struct CSecureCertificateErrorData {
  int32_t ErrorMask = 0;
  std::u16string Subject;
  std::u16string Issuer;
  std::u16string NotBefore;
  std::u16string NotAfter;
  std::u16string ExpectedName;
  std::u16string ActualNameList;
  std::u16string DataPEM;
};

// The store that decides on an error: true when it took the decision.
class ICertificateExceptionStore {
 public:
  virtual ~ICertificateExceptionStore() = default;
  virtual bool AddCertificate(const CSecureCertificateErrorData& error) = 0;
  virtual bool RejectCertificate(const CSecureCertificateErrorData& error) = 0;
};

class CTLSError : public CAPIObject {
 public:
  CTLSError(ICertificateExceptionStore* store, const CSecureCertificateErrorData& record);
  const CSecureCertificateErrorData& Record() const { return record_; }
  void APIAddCertificate(TAPIMethodContext& context);
  void APIRejectCertificate(TAPIMethodContext& context);

 private:
  ICertificateExceptionStore* store_;  // not owned; outlives every error
  const CSecureCertificateErrorData record_;
};

class CTLSErrors : public CAPIObject {
 public:
  CTLSErrors();
  ~CTLSErrors() override;

  void Add(ICertificateExceptionStore* store, const CSecureCertificateErrorData& record);
  CTLSError* Back() const { return items_.back().get(); }
  size_t Count() const { return items_.size(); }
  void APIItemAt(TAPIMethodContext& context);
  void APIRemove(TAPIMethodContext& context);

 private:
  std::vector<std::unique_ptr<CTLSError>> items_;
};

// The SCRIPTOBJECT of an error: its identity without a reference (the list owns it).
CVariant TLSErrorVariant(CTLSError* error);
// Fires "certificate" on every provider with the error.
void FireCertificateEvent(CTLSError* error);

CAPIClass* GetTLSErrorClass(uint64_t typeKey);
CAPIClass* GetTLSErrorsClass(uint64_t typeKey);
