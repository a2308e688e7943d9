// What every contact-service kind shares at its surface: the type and mapping text tables,
// the common settings with their keys and defaults (Persist, Reset), and the members that
// GetContactServiceBaseClass adds to each kind's API class. Application thread.
#include <vector>

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactService.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextEnumAccessor.h"

void CContactService::Persist(PropertyBag& bag, bool save) {
  ident.Persist(bag, u"ident", save, false);
  name.Persist(bag, u"name", save, false);
  type.Persist(bag, u"type", save, false);
  enabled.Persist(bag, u"enabled", save, false);
  accountMappingType.Persist(bag, u"account_mapping_type", save, false);
  accountID.Persist(bag, u"account_ident", save, false);
  // Older files kept the dial account under "account_id"; only "account_ident" is written.
  if (!save && accountID.GetValue().empty()) accountID.Persist(bag, u"account_id", false, false);
  presenceAccountMappingType.Persist(bag, u"presence_account_mapping_type", save, false);
  presenceAccountID.Persist(bag, u"presence_account_ident", save, false);
  hideContactsWithoutName.Persist(bag, u"hide_contacts_without_name", save, false);
  hideContactsWithoutPhone.Persist(bag, u"hide_contacts_without_phone", save, false);
  restartInterval.Persist(bag, u"restart_time", save, false);
  CPersistent::Persist(bag, save);
}

void CContactService::Reset() {
  state_ = ECONTACT_SERVICE_STATE_INITIALIZED;
  error_ = ECONTACT_SERVICE_ERROR_NONE;
  ident.Generate();
  ident.SetModified(true);
  name = CPropertyString(u"");
  type.SetValue(ECONTACT_SERVICE_NONE);
  enabled = CPropertyBoolean(true);
  accountMappingType.SetValue(XContact::kMappingDefault);
  accountID = CPropertyString(u"");
  presenceAccountMappingType.SetValue(XContact::kMappingNone);
  presenceAccountID = CPropertyString(u"");
  hideContactsWithoutName = CPropertyBoolean(true);
  hideContactsWithoutPhone = CPropertyBoolean(true);
  restartInterval = CPropertyIntegerBase<int>(30);
  authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_DONE;
}

namespace {

using S = CContactService;
using Method = CMethod<CContactService>;

int32_t Low32(const CVariant& value) { return static_cast<int32_t>(static_cast<uint32_t>(value.GetNumber())); }

template <class M>
IAccessorBase* Basic(M S::*member, bool readOnly = false) {
  return new CAccessorBasic<S, M>(member, readOnly ? eAccessReadOnly : eAccessReadWrite);
}

IAccessorBase* Mapping(int32_t (S::*get)() const, void (S::*set)(int32_t)) {
  return new CAccessorCustom<S>(
      [get](S& s, TAPIGetterContext& ctx) {
        ctx.result = CVariant((s.*get)());
        return true;
      },
      [get, set](S& s, TAPISetterContext& ctx) {
        if (!TextEnumTakes<CPropertyContactServiceMapping>(ctx)) return false;
        (s.*set)(Low32(ctx.value));
        ctx.value = CVariant((s.*get)());  // as a "get" reads it then
        return true;
      });
}

// The callback with (0, object) or (1, empty), then the same code as the result; a missing
// or non-function first argument answers 2 or 3 and runs nothing.
void AnswerWith(TAPIMethodContext& ctx, const CVariant& object) {
  const int code = object.GetType() == CVariant::EMPTY ? 1 : 0;
  CAPIProviderManager::GetInstance().ExecuteCallback(ctx.provider, ctx.arguments[0], {CVariant(code), object});
  ctx.result = CVariant(code);
}

template <class T>
CVariant CVariantOf(const TRefCountPtr<T>& object) {
  return object ? CVariant(object.Get()) : CVariant();
}

// A method whose one argument is the callback that gets the object get makes.
IMethodBase* WithObject(CVariant (*get)(S&)) {
  return new Method([get](S& s, TAPIMethodContext& ctx) {
    if (!ctx.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
    AnswerWith(ctx, get(s));
  });
}

}  // namespace

void GetContactServiceBaseClass(CAPIClass* c) {
  c->AddProperty(u"ident", NewReadOnlyAccessor<S>([](S& s) { return CVariant(s.GetIdent()); }));
  c->AddProperty(u"name", Basic(&S::name));
  c->AddProperty(u"type", NewReadOnlyAccessor<S>([](S& s) { return CVariant(static_cast<int>(s.type.GetValue())); }));
  c->AddProperty(u"state", NewReadOnlyAccessor<S>([](S& s) { return CVariant(s.GetState()); }));
  c->AddProperty(u"error", NewReadOnlyAccessor<S>([](S& s) { return CVariant(s.GetError()); }));
  c->AddProperty(u"enabled", Basic(&S::enabled));
  c->AddProperty(u"accountMappingType", Mapping(&S::GetAccountMappingType, &S::SetAccountMappingType));
  c->AddProperty(u"accountID", Basic(&S::accountID));
  c->AddProperty(u"presenceAccountMappingType",
                 Mapping(&S::GetPresenceAccountMappingType, &S::SetPresenceAccountMappingType));
  c->AddProperty(u"presenceAccountID", Basic(&S::presenceAccountID));
  c->AddProperty(u"subscribed", Basic(&S::subscribed, true));
  c->AddProperty(u"authorizationState",
                 NewReadOnlyAccessor<S>([](S& s) { return CVariant(s.GetAuthorizationState()); }));
  c->AddProperty(u"canRemoveService", Basic(&S::canRemoveService, true));
  c->AddProperty(u"canDisableService", Basic(&S::canDisableService, true));
  c->AddProperty(u"canSearchContacts", Basic(&S::canSearchContacts, true));
  c->AddProperty(u"canUpdateContacts", Basic(&S::canUpdateContacts, true));
  c->AddProperty(u"canAddContacts", Basic(&S::canAddContacts, true));
  c->AddProperty(u"canRemoveContacts", Basic(&S::canRemoveContacts, true));
  c->AddProperty(u"canSaveMiddleName", Basic(&S::canSaveMiddleName, true));
  c->AddProperty(u"canSaveCustomFlags", Basic(&S::canSaveCustomFlags, true));
  c->AddProperty(u"canSubscribePresence", Basic(&S::canSubscribePresence, true));
  c->AddProperty(u"hideContactsWithoutName", Basic(&S::hideContactsWithoutName));
  c->AddProperty(u"hideContactsWithoutPhone", Basic(&S::hideContactsWithoutPhone));
  c->AddProperty(u"restartInterval", Basic(&S::restartInterval));

  c->AddMethod(u"addContact", WithObject([](S& s) { return CVariantOf(s.CreateContact()); }));
  c->AddMethod(u"startAuthorization",
               new Method([](S& s, TAPIMethodContext& ctx) { ctx.result = CVariant(s.StartAuthorization()); }));
  c->AddMethod(u"finishAuthorization",
               new Method([](S& s, TAPIMethodContext& ctx) { ctx.result = CVariant(s.FinishAuthorization()); }));
  c->AddMethod(u"apply", new Method([](S& s, TAPIMethodContext&) { s.Apply(false); }));
  c->AddMethod(u"resolveAccountID",
               new Method([](S& s, TAPIMethodContext& ctx) { ctx.result = CVariant(s.ResolveAccountID()); }));
  c->AddMethod(u"resolveAccount", WithObject([](S& s) { return CVariantOf(s.ResolveAccount()); }));
  c->AddMethod(u"resolvePresenceAccountID",
               new Method([](S& s, TAPIMethodContext& ctx) { ctx.result = CVariant(s.ResolvePresenceAccountID()); }));
  c->AddMethod(u"resolvePresenceAccount", WithObject([](S& s) { return CVariantOf(s.ResolvePresenceAccount()); }));
}
