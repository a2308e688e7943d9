// The ZRTP options (ZRTPOptions.h): persistence, reset, the engine apply and the API class.
#include "app/options/ZRTPOptions.h"

#include <memory>

#include "app/features/PhoneServices.h"
#include "app/framework/TextConvert.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/GlueFunctions.h"

CZRTPOptions::CZRTPOptions(CPhone* phone)
    : CAPIObject(GetZRTPOptionsClass(APITypeKey<CZRTPOptions>())), CPhoneAwareClass(phone) {
  CZRTPOptions::Reset();
  AttachModifiedListeners();
}

void CZRTPOptions::Persist(PropertyBag& bag, bool save) {
  enable.Persist(bag, u"enabled", save, false);
  hashAlgorithms.Persist(bag, u"hash_algorithms", save, false);
  cipherAlgorithms.Persist(bag, u"cipher_algorithms", save, false);
  authTags.Persist(bag, u"auth_tags", save, false);
  keyAgreementMethods.Persist(bag, u"key_agreement_methods", save, false);
  sasEncodings.Persist(bag, u"sas_encodings", save, false);
  CPersistent::Persist(bag, save);
}

void CZRTPOptions::Reset() {
  enable = CPropertyBoolean(false);
  hashAlgorithms.Reset();
  cipherAlgorithms.Reset();
  authTags.Reset();
  keyAgreementMethods.Reset();
  sasEncodings.Reset();
}

void CZRTPOptions::Apply(XWrapperImp::IUserControl* control) {
  if (control == nullptr || !IsPhoneFeatureEnabled(GetPhone(), u"zrtp")) return;
  control->SetZrtpEnabled(enable.GetValue());
  ApplyGlobalCache();
  hashAlgorithms.Apply(control);
  cipherAlgorithms.Apply(control);
  authTags.Apply(control);
  keyAgreementMethods.Apply(control);
  sasEncodings.Apply(control);
}

void CZRTPOptions::ApplyGlobalCache() {
  XWrapperImp::SetZrtpCacheExpiry(-1, 0);
  IPhoneServices* services = GetPhoneServices(GetPhone());
  // An empty path disables the engine's global cache.
  const std::string path = services != nullptr ? U16ToUTF8(services->GetZrtpCachePath()) : std::string();
  XWrapperImp::SetGlobalZrtpCache(path.c_str());
}

void CZRTPOptions::APIApply(TAPIMethodContext&) { ApplyGlobalCache(); }

CAPIClass* GetZRTPOptionsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CZRTPOptions;
  // The lists are members: the values designate them and hold no reference.
  auto list = [](auto T::*member) {
    return NewReadOnlyAccessor<T>(
        [member](T& options) { return CVariant::ScriptHandle((options.*member).GetIdentity()); });
  };
  c->AddProperty(u"enable", new CAccessorBasic<T, CPropertyBoolean>(&T::enable));
  c->AddProperty(u"hashAlgorithms", list(&T::hashAlgorithms));
  c->AddProperty(u"cipherAlgorithms", list(&T::cipherAlgorithms));
  c->AddProperty(u"authTags", list(&T::authTags));
  c->AddProperty(u"keyAgreementMethods", list(&T::keyAgreementMethods));
  c->AddProperty(u"SASEncodings", list(&T::sasEncodings));
  c->AddMethod(u"apply", new CMethod<T>(&T::APIApply));
  AddCommonMethods<T>(c);
  return c;
}
