// The local contact service: its identity, the local store source on dbFile and its load
// rules. Application thread.
#include "app/contacts/ContactServiceLocal.h"

#include <memory>

#include "app/contacts/ContactServicesPhone.h"
#include "app/framework/APIClass.h"
#include "xservice/contact/LocalStore.h"

CContactServiceLocal::CContactServiceLocal(CPhone* phone, Callback registerCallback, Callback unregisterCallback)
    : CContactService(phone, GetContactServiceLocalClass(APITypeKey<CContactServiceLocal>()),
                      std::move(registerCallback), std::move(unregisterCallback)) {
  IContactServicesPhone* services = GetContactServicesPhone(phone);
  dbFile = CPropertyString(services ? services->GetContactDatabasePath() : std::u16string());
  CContactServiceLocal::Reset();
  name = CPropertyString(u"Vorlan5 Contact Service");
  type.SetValue(ECONTACT_SERVICE_LOCAL);
  canRemoveService = false;
  canDisableService = false;
  ident = CPropertyIdent(kIdent);
}

void CContactServiceLocal::CreateXService() {
  const std::u16string& path = dbFile.GetValue();
  XContact::CreateLocal(path.empty() ? nullptr : path.data(), static_cast<uint32_t>(path.size()), GetServiceFlags(),
                        &xService_);
  CContactService::CreateXService();
}

void CContactServiceLocal::Persist(PropertyBag& bag, bool save) {
  CContactService::Persist(bag, save);
  if (save) return;
  // The local store is always there: whatever the file says, it stays enabled and keeps
  // its ident, and the replacement is no change to apply or save.
  enabled = CPropertyBoolean(true);
  enabled.SetModified(false);
  ident = CPropertyIdent(kIdent);
  ident.SetModified(false);
}

void CContactServiceLocal::Reset() {
  CContactService::Reset();
  ident = CPropertyIdent(kIdent);
  hideContactsWithoutName = CPropertyBoolean(false);
  hideContactsWithoutPhone = CPropertyBoolean(false);
}

CAPIClass* GetContactServiceLocalClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    c->AddProperty(u"dbFile", new CAccessorBasic<CContactServiceLocal, CPropertyString>(&CContactServiceLocal::dbFile,
                                                                                        eAccessReadOnly));
    AddCommonMethods<CContactServiceLocal>(c.get());
    return c;
  }();
  return descriptor.get();
}
