// The provisioning options: the section "provision" and the API class.
#include "app/options/ProvisionOptions.h"

#include <memory>

CAPIClass* GetProvisionOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CProvisionOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"username", new CAccessorBasic<C, CPropertyString>(&C::username));
    // Write-only through every provider: a password is set, never read back.
    c->AddProperty(u"password", new CAccessorBasic<C, CPropertyPassword>(&C::password, eAccessWriteOnly));
    c->AddProperty(u"remember", new CAccessorBasic<C, CPropertyBoolean>(&C::remember));
    c->AddProperty(u"autoLogin", new CAccessorBasic<C, CPropertyBoolean>(&C::autoLogin));
    c->AddProperty(u"provisioned", new CAccessorBasic<C, CPropertyBoolean>(&C::provisioned));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CProvisionOptions::CProvisionOptions() : CAPIObject(GetProvisionOptionsClass(APITypeKey<CProvisionOptions>())) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

void CProvisionOptions::Persist(PropertyBag& bag, bool save) {
  remember.Persist(bag, u"remember_username_password", save, false);
  // On load the flag just read decides: credentials the user did not want kept are neither
  // written nor taken from an older file.
  if (remember) {
    username.Persist(bag, u"username", save, false);
    password.Persist(bag, u"password", save, false);
  }
  autoLogin.Persist(bag, u"login_automatically", save, false);
  provisioned.Persist(bag, u"provisioned", save, false);
  CPersistent::Persist(bag, save);
}

void CProvisionOptions::Reset() {
  remember = CPropertyBoolean(false);
  username = CPropertyString(u"");
  password = CPropertyPassword(u"");
  autoLogin = CPropertyBoolean(false);
  provisioned = CPropertyBoolean(false);
}
