// The TLS error objects (TLSErrors.h).
#include "app/glue/TLSErrors.h"

#include <algorithm>

#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"

namespace {

using Text = std::u16string CSecureCertificateErrorData::*;

// A read-only STRING property of the record; setting it fails.
void AddText(CAPIClass* c, const char16_t* name, Text field) {
  c->AddProperty(name, new CAccessorCustom<CTLSError>(
                           [field](CTLSError& e, TAPIGetterContext& ctx) {
                             ctx.result = CVariant(e.Record().*field);
                             return true;
                           },
                           nullptr));
}

}  // namespace

CTLSError::CTLSError(ICertificateExceptionStore* store, const CSecureCertificateErrorData& record)
    : CAPIObject(GetTLSErrorClass(APITypeKey<CTLSError>())), store_(store), record_(record) {}

void CTLSError::APIAddCertificate(TAPIMethodContext& context) {
  const CSecureCertificateErrorData copy = record_;
  context.result = CVariant(store_ != nullptr && store_->AddCertificate(copy) ? 1 : 0);
}

void CTLSError::APIRejectCertificate(TAPIMethodContext& context) {
  const CSecureCertificateErrorData copy = record_;
  context.result = CVariant(store_ != nullptr && store_->RejectCertificate(copy) ? 1 : 0);
}

CTLSErrors::CTLSErrors() : CAPIObject(GetTLSErrorsClass(APITypeKey<CTLSErrors>())) {}

CTLSErrors::~CTLSErrors() {
  while (!items_.empty()) items_.pop_back();  // last item first
}

void CTLSErrors::Add(ICertificateExceptionStore* store, const CSecureCertificateErrorData& record) {
  items_.push_back(std::make_unique<CTLSError>(store, record));
}

void CTLSErrors::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const auto index = context.arguments[0].GetNumber();  // unsigned: a negative index is out of range
  std::vector<CVariant> args;
  int code = 0;
  if (index < items_.size()) {
    args = {CVariant(0), TLSErrorVariant(items_[index].get())};
  } else {
    code = 12;
    args = {CVariant(12), CVariant()};
  }
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], args);
  context.result = CVariant(code);
}

void CTLSErrors::APIRemove(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  // The argument carries only an identity: it is looked up among the live objects, so an
  // error already removed (and destroyed) is never touched again.
  CAPIObject* object = CAPIProviderManager::GetInstance().FindLiveObject(context.arguments[0].GetNumber());
  auto* error = dynamic_cast<CTLSError*>(object);
  if (error == nullptr) {
    context.result = CVariant(3);
    return;
  }
  items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& item) { return item.get() == error; }),
               items_.end());
  context.result = CVariant(0);
}

CVariant TLSErrorVariant(CTLSError* error) { return CVariant::ScriptHandle(error->GetIdentity()); }

void FireCertificateEvent(CTLSError* error) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackCertificate, {TLSErrorVariant(error)});
}

CAPIClass* GetTLSErrorClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  c->AddProperty(u"errorMask", new CAccessorCustom<CTLSError>(
                                   [](CTLSError& e, TAPIGetterContext& ctx) {
                                     ctx.result = CVariant::FromLong(e.Record().ErrorMask);
                                     return true;
                                   },
                                   nullptr));
  AddText(c, u"subject", &CSecureCertificateErrorData::Subject);
  AddText(c, u"issuer", &CSecureCertificateErrorData::Issuer);
  AddText(c, u"notBefore", &CSecureCertificateErrorData::NotBefore);
  AddText(c, u"notAfter", &CSecureCertificateErrorData::NotAfter);
  AddText(c, u"expectedName", &CSecureCertificateErrorData::ExpectedName);
  AddText(c, u"actualNameList", &CSecureCertificateErrorData::ActualNameList);
  AddText(c, u"certificate", &CSecureCertificateErrorData::DataPEM);
  c->AddMethod(u"addCertificate", new CMethod<CTLSError>(&CTLSError::APIAddCertificate));
  c->AddMethod(u"rejectCertificate", new CMethod<CTLSError>(&CTLSError::APIRejectCertificate));
  AddCommonMethods<CTLSError>(c);
  return c;
}

CAPIClass* GetTLSErrorsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  c->AddProperty(u"count", new CAccessorCustom<CTLSErrors>(
                               [](CTLSErrors& l, TAPIGetterContext& ctx) {
                                 ctx.result = CVariant::FromSize(l.Count());
                                 return true;
                               },
                               nullptr));
  c->AddMethod(u"itemAt", new CMethod<CTLSErrors>(&CTLSErrors::APIItemAt), {IndexAt(0)});
  c->AddMethod(u"remove", new CMethod<CTLSErrors>(&CTLSErrors::APIRemove));
  AddCommonMethods<CTLSErrors>(c);
  return c;
}
