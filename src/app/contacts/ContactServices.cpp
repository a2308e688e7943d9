// The contact service list: the factory and persistence of "contact_services", the built-in
// services, apply and restart, attaching sources to the contact list view, and the API
// class. Application thread.
#include "app/contacts/ContactServices.h"

#include <memory>

#include "app/contacts/ContactServiceGoogle.h"
#include "app/contacts/ContactServiceLdap.h"
#include "app/contacts/ContactServiceLocal.h"
#include "app/contacts/ContactServiceMac.h"
#include "app/contacts/ContactServiceNarvio.h"
#include "app/contacts/ContactServiceSalesforce.h"
#include "app/contacts/ContactServiceXml.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "xservice/contact/Manager.h"

CContactServices::CContactServices(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetContactServicesClass(APITypeKey<CContactServices>())) {}

CContactServices::~CContactServices() {
  // The services hold callbacks that capture this list's address, and a reference held elsewhere
  // can keep a service alive longer than the list. They are therefore detached before anything is
  // let go.
  for (const TRefCountPtr<CContactService>& service : *this) service->DetachFromList();
  addressBook_ = TRefCountPtr<CContactService>();
  local_ = TRefCountPtr<CContactService>();
  narvio_ = TRefCountPtr<CContactService>();
  if (manager_) manager_->Release();
  manager_ = nullptr;
  TRefCountPtrVector<CContactService>::Clear();
}

bool CContactServices::SetManager(XContact::Manager* manager, XContact::Handler* handler) {
  // The new manager is referenced before the old one is released: setting the same manager again
  // would otherwise drop what may be its last reference. The handler is kept as a plain pointer
  // without a reference, so its owner must keep it alive while the list uses it.
  if (manager) manager->AddRef();
  if (manager_) manager_->Release();
  manager_ = manager;
  handler_ = handler;
  return true;
}

// Makes a service whose register and unregister callbacks lead back to RegisterService and
// UnregisterService. The callbacks hold a raw pointer to this list, which is why the destructor
// and Release detach the services. The new service is neither in the list nor announced yet.
template <class Kind>
TRefCountPtr<Kind> CContactServices::NewService() {
  return MakeCounted<Kind>(
      GetPhone(), [this](CContactService* s) { return RegisterService(s); },
      [this](CContactService* s) { return UnregisterService(s); });
}

void CContactServices::Persist(PropertyBag& bag, bool save) {
  // CreateService is the factory for the list's elements: it picks the class from the element's
  // "type" and returns an empty pointer for an element that gets no service.
  PersistItems(bag, u"contact_service", save, [this](PropertyBag& element) { return CreateService(element); });
}

TRefCountPtr<CContactService> CContactServices::CreateService(PropertyBag& bag) {
  CPropertyContactServiceType kind(ECONTACT_SERVICE_NONE);
  // The type alone is read here, with save off, since the class must be known before an object can
  // load the rest.
  kind.Persist(bag, u"type", false, false);
  switch (kind.GetValue()) {
    case ECONTACT_SERVICE_LOCAL:
      // There is one local service: a second element of this kind yields nothing. Remembering the
      // loaded one in local_ also keeps Apply from adding another.
      if (local_) return {};
      local_ = TRefCountPtr<CContactService>(NewService<CContactServiceLocal>().Get());
      return local_;
    case ECONTACT_SERVICE_MAC:
      // The same rule as for the local service, with addressBook_ as the memory that Apply checks.
      if (addressBook_) return {};
      addressBook_ = TRefCountPtr<CContactService>(NewService<CContactServiceMac>().Get());
      return addressBook_;
    // Remote kinds. A kind the feature tree forbids still loads (its settings survive the
    // next save) and stays inert.
    case ECONTACT_SERVICE_LDAP: return TRefCountPtr<CContactService>(NewService<CContactServiceLDAP>().Get());
    case ECONTACT_SERVICE_XML: return TRefCountPtr<CContactService>(NewService<CContactServiceXML>().Get());
    // Web kinds.
    case ECONTACT_SERVICE_GOOGLE: return TRefCountPtr<CContactService>(NewService<CContactServiceGoogle>().Get());
    // The one Narvio service: a second element loads into the same object.
    case ECONTACT_SERVICE_NARVIO:
      if (!narvio_) narvio_ = TRefCountPtr<CContactService>(NewService<CContactServiceNarvio>().Get());
      return narvio_;
    // Kinds without a case end here, as does the initial ECONTACT_SERVICE_NONE.
    default: return {};
  }
}

TRefCountPtr<CContactService> CContactServices::Announce(const TRefCountPtr<CContactService>& service,
                                                         const CVariant& userData) {
  // User data and list entry come before the "added" callback, so a listener can already read the
  // data and find the service in the list.
  service->SetUserData(userData);
  Append(service);
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackContactService,
                                                  {CVariant(service.Get()), CVariant(u"added")});
  return service;
}

TRefCountPtr<CContactService> CContactServices::AddLocalService(const CVariant& userData, const std::u16string& path) {
  TRefCountPtr<CContactServiceLocal> service = NewService<CContactServiceLocal>();
  // The database path is set before the service is announced. Nothing is applied here; when Apply
  // calls this, its walk over the list does that afterwards.
  service->SetDbFile(path);
  return Announce(TRefCountPtr<CContactService>(service.Get()), userData);
}

TRefCountPtr<CContactService> CContactServices::AddLdapService(const CVariant& userData, const LdapSettings& settings) {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"contacts_ldap")) return {};
  TRefCountPtr<CContactServiceLDAP> service = NewService<CContactServiceLDAP>();
  // Refused settings end the matter before Announce: the service never enters the list, no "added"
  // is fired, and the counted pointer frees it on return.
  if (!service->SetSettings(settings.name, settings.host, settings.username, settings.password, settings.root,
                            settings.limit, settings.authentication, false, false))
    return {};
  TRefCountPtr<CContactService> added = Announce(TRefCountPtr<CContactService>(service.Get()), userData);
  // Forced, so that the source is made without relying on modified marks. Listeners hear "added"
  // before this apply.
  added->Apply(true);
  return added;
}

TRefCountPtr<CContactService> CContactServices::AddXmlService(const CVariant& userData, const XmlSettings& settings) {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"contacts_xml")) return {};
  TRefCountPtr<CContactServiceXML> service = NewService<CContactServiceXML>();
  // Configure fails for an authentication number outside the table. As with LDAP, this comes
  // before Announce, so a refused service leaves no trace in the list.
  if (!service->Configure(settings.name, settings.uri, settings.username, settings.password, settings.authType))
    return {};
  TRefCountPtr<CContactService> added = Announce(TRefCountPtr<CContactService>(service.Get()), userData);
  added->Apply(true);
  return added;
}

TRefCountPtr<CContactService> CContactServices::AddMacService(const CVariant& userData) {
  TRefCountPtr<CContactServiceMac> service = NewService<CContactServiceMac>();
  service->Initialize();
  return Announce(TRefCountPtr<CContactService>(service.Get()), userData);
}

TRefCountPtr<CContactService> CContactServices::AddGoogleService(const std::u16string& text, const CVariant& userData) {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"contacts_google")) return {};
  TRefCountPtr<CContactServiceGoogle> service = NewService<CContactServiceGoogle>();
  // A limit of 0 is the starting value; RegisterService later hands the service's limit to the
  // manager. The service is announced but not applied, which is left to the caller, as AddWebKind
  // does.
  service->SetNameAndLimit(text, 0);
  return Announce(TRefCountPtr<CContactService>(service.Get()), userData);
}

TRefCountPtr<CContactService> CContactServices::AddSalesforceService(const std::u16string& text,
                                                                     const CVariant& userData) {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"contacts_salesforce")) return {};
  TRefCountPtr<CContactServiceSalesforce> service = NewService<CContactServiceSalesforce>();
  service->SetNameAndLimit(text, 0);
  return Announce(TRefCountPtr<CContactService>(service.Get()), userData);
}

TRefCountPtr<CContactService> CContactServices::AddNarvioService(const std::u16string& text, const CVariant& userData) {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"contacts_narvio")) return {};
  TRefCountPtr<CContactServiceNarvio> service = NewService<CContactServiceNarvio>();
  service->SetNameAndLimit(text, 0);
  return Announce(TRefCountPtr<CContactService>(service.Get()), userData);
}

void CContactServices::EnableNarvioService() {
  // Created on first use and then kept in narvio_, so switching off and on again works on the same
  // object. The result is empty when the feature is forbidden, hence the second test.
  if (!narvio_) narvio_ = AddNarvioService(u"Narvio service", CVariant::FromPointer(nullptr));
  if (!narvio_) return;
  narvio_->enabled = CPropertyBoolean(true);
  // The mark matters because the apply below is not forced: it is what tells the service that its
  // enabled setting has changed.
  narvio_->enabled.SetModified(true);
  narvio_->Apply(false);
}

void CContactServices::DisableNarvioService() {
  if (!narvio_) return;
  // The service is switched off but stays in the list and in narvio_, with its settings, ready for
  // EnableNarvioService.
  narvio_->enabled = CPropertyBoolean(false);
  narvio_->enabled.SetModified(true);
  narvio_->Apply(false);
}

void CContactServices::Apply(bool force) {
  // The built-in services are made here if loading the options brought none. This happens before
  // the snapshot below, so they are applied in the same call; later calls find the pointers set
  // and add nothing.
  if (!local_) {
    IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
    local_ = AddLocalService(CVariant::FromPointer(nullptr), phone ? phone->GetContactDatabasePath() : u"");
  }
  if (!addressBook_) addressBook_ = AddMacService(CVariant::FromPointer(nullptr));
  // A snapshot: an apply that adds or removes services does not disturb the walk.
  const std::vector<TRefCountPtr<CContactService>> services(begin(), end());
  for (const TRefCountPtr<CContactService>& service : services) service->Apply(force);
}

void CContactServices::RestartServices() {
  // A copy, as in Apply: the counted pointers also keep a service alive if applying another one
  // removes it from the list. Services in other states than RECONNECT are left alone.
  const std::vector<TRefCountPtr<CContactService>> services(begin(), end());
  for (const TRefCountPtr<CContactService>& service : services)
    if (service->GetState() == ECONTACT_SERVICE_STATE_RECONNECT) service->Apply(true);
}

void CContactServices::UnregisterAll() {
  // Walks by index and asks for the count anew each round, while the counted copy holds the
  // current service during its unregistering. The services stay in the list, and those not marked
  // subscribed are skipped.
  for (size_t i = 0; i < GetCount(); ++i) {
    const TRefCountPtr<CContactService> service(GetAt(i));
    if (service && service->IsSubscribed()) UnregisterService(service.Get());
  }
}

void CContactServices::Release() {
  // Detached first for the same reason as in the destructor. The manager and handler are kept
  // here, so the list can be filled again; with the built-in pointers empty, the next Apply makes
  // new built-in services.
  for (const TRefCountPtr<CContactService>& service : *this) service->DetachFromList();
  local_ = TRefCountPtr<CContactService>();
  addressBook_ = TRefCountPtr<CContactService>();
  narvio_ = TRefCountPtr<CContactService>();
  Clear();
}

TRefCountPtr<CContactService> CContactServices::FindService(const std::u16string& ident) const {
  for (const TRefCountPtr<CContactService>& service : *this)
    if (service->GetIdent() == ident) return service;
  return {};
}

TRefCountPtr<CContactService> CContactServices::FindReadyService(const std::u16string& ident) const {
  // The state is part of the search, so a service that is not ready does not hide a later one with
  // the same ident. If the first of two services with ident "a" is still connecting and the second
  // is ready, FindService gives the first and this gives the second.
  for (const TRefCountPtr<CContactService>& service : *this)
    if (service->GetState() == ECONTACT_SERVICE_STATE_READY && service->GetIdent() == ident) return service;
  return {};
}

bool CContactServices::RemoveService(CContactService* service) {
  if (!service || !service->canRemoveService) return false;
  // The list may own the last reference. Without this one the service could be destroyed by
  // Remove, and the unregistering and the callback below would use a dead object.
  const TRefCountPtr<CContactService> hold(service);
  Remove(service);
  if (service->IsSubscribed()) UnregisterService(service);
  // Fired after the service has left the list, so a listener that walks the list no longer meets
  // it.
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackContactService,
                                                  {CVariant(service), CVariant(u"removed")});
  return true;
}

bool CContactServices::RegisterService(CContactService* service) {
  XContact::Service* source = service ? service->GetXService() : nullptr;
  if (!source) return false;
  // The handler subscribes before the manager gets the source, so it is in place for whatever the
  // adding sets off. A refused subscription ends the registration before the manager is involved.
  if (handler_ && source->Subscribe(handler_) != 0) return false;
  bool result = true;
  if (manager_) {
    // The service counts as subscribed once the manager has accepted its source. Without a
    // manager, the branch below sets the mark right after the handler's step.
    result = manager_->AddService(source, service->limit.GetValue()) == 0;
    if (result) service->SetSubscribed(true);
  } else {
    service->SetSubscribed(true);
  }
  // Starts the sign-in of a service whose authorization state is still NONE. Its answer is not
  // part of the result, which tells how the manager took the source.
  if (service->GetAuthorizationState() == ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE) service->StartAuthorization();
  return result;
}

bool CContactServices::UnregisterService(CContactService* service) {
  XContact::Service* source = service ? service->GetXService() : nullptr;
  if (!source) return false;
  // Goes through the handler and then the manager, as registering does. If either refuses, the
  // function returns false and the subscribed mark stays set.
  if (handler_ && source->Unsubscribe(handler_) != 0) return false;
  if (manager_ && manager_->RemoveService(source) != 0) return false;
  service->SetSubscribed(false);
  return true;
}

namespace {

using L = CContactServices;
using Method = CMethod<CContactServices>;
enum : int { kDone = 0, kNotDone = 1, kIndexOutOfRange = 12 };

// The add methods of the Outlook and Salesforce kinds check their arguments and make no
// service (LONG 1): this program has no Outlook source, and a Salesforce service is made
// neither through the list's API nor from the saved options. The remote kinds (LDAP, XML
// phonebook) and the web kinds are built and made by add methods of their own below.
void AddRemote(CAPIClass* c, const char16_t* name, std::initializer_list<int32_t> types) {
  // Copied into a vector that the lambda captures by value: an initializer_list does not own its
  // elements, and the method is called long after this function has returned.
  std::vector<int32_t> required(types);
  c->AddMethod(name, new Method([required](L&, TAPIMethodContext& ctx) {
                 // The count is checked first, so the loop below cannot index past the arguments.
                 // Surplus arguments are accepted and ignored. For {S}, no argument gives "too
                 // few", a LONG gives "wrong argument" and a text gives 1.
                 if (ctx.arguments.size() < required.size()) {
                   ctx.result = CVariant(static_cast<int>(eAPIResultTooFewArguments));
                   return;
                 }
                 for (size_t i = 0; i < required.size(); ++i) {
                   if (ctx.arguments[i].GetType() != required[i]) {
                     ctx.result = CVariant(static_cast<int>(eAPIResultWrongArgument));
                     return;
                   }
                 }
                 ctx.result = CVariant(static_cast<int>(kNotDone));
               }));
}

// An add method of a web kind: (name STRING, optional user data) -> 1 when no service was
// made, else 0 after applying the new service with force.
void AddWebKind(CAPIClass* c, const char16_t* name,
                TRefCountPtr<CContactService> (L::*add)(const std::u16string&, const CVariant&)) {
  c->AddMethod(name, new Method([add](L& l, TAPIMethodContext& ctx) {
                 if (!ctx.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
                 // The user data is optional: without a second argument the service gets a null
                 // pointer value, as the built-in services do.
                 const CVariant userData = ctx.arguments.size() > 1 ? ctx.arguments[1] : CVariant::FromPointer(nullptr);
                 TRefCountPtr<CContactService> service = (l.*add)(ctx.arguments[0].GetText(), userData);
                 if (!service) {
                   ctx.result = CVariant(static_cast<int>(kNotDone));
                   return;
                 }
                 // The add methods passed in only announce the service, so its first apply happens
                 // here. The 0 that follows says that the service was made, not that its source is
                 // ready.
                 service->Apply(true);
                 ctx.result = CVariant(static_cast<int>(kDone));
               }));
}

}  // namespace

CAPIClass* GetContactServicesClass(uint64_t typeKey) {
  // One descriptor serves all lists: it is built on the first call and lives until the program
  // ends.
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    constexpr int32_t S = CVariant::STRING;
    constexpr int32_t N = CVariant::LONG;
    c->AddProperty(u"count", NewReadOnlyAccessor<L>([](L& l) { return CVariant::FromSize(l.GetCount()); }));
    c->AddMethod(u"itemAt", new Method([](L& l, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
                   // Compared unsigned: a negative index lies outside too.
                   const uint64_t index = ctx.arguments[0].GetNumber();
                   // With three services, an index of -1 becomes 18446744073709551615, which is
                   // not below 3. GetAt is therefore reached with a valid index only.
                   CContactService* service = index < l.GetCount() ? l.GetAt(static_cast<size_t>(index)) : nullptr;
                   const int code = service ? kDone : kIndexOutOfRange;
                   // The callback is called for a bad index too, with code 12 and an empty value
                   // in place of the service. The method's own result repeats the code.
                   CAPIProviderManager::GetInstance().ExecuteCallback(
                       ctx.provider, ctx.arguments[1], {CVariant(code), service ? CVariant(service) : CVariant()});
                   ctx.result = CVariant(code);
                 }), {IndexAt(0)});
    // addContactServiceLDAP(name, host, username, password, root, limit, authentication): 0
    // with the service "added" and applied; 1 when the kind is not permitted or the
    // authentication number names no entry.
    c->AddMethod(u"addContactServiceLDAP", new Method([](L& l, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(7, {S, S, S, S, S, N, N})) return;
                   const auto& a = ctx.arguments;
                   // The values are matched to the members of LdapSettings by position. The first
                   // five are all texts, so the compiler would not notice if two of them changed
                   // places.
                   CContactServices::LdapSettings settings{a[0].GetText(),
                                                           a[1].GetText(),
                                                           a[2].GetText(),
                                                           a[3].GetText(),
                                                           a[4].GetText(),
                                                           static_cast<int>(a[5].GetNumber()),
                                                           static_cast<int>(a[6].GetNumber())};
                   const bool added = static_cast<bool>(l.AddLdapService(CVariant::FromPointer(nullptr), settings));
                   ctx.result = CVariant(static_cast<int>(added ? kDone : kNotDone));
                 }), {IntegerAt<int32_t>(5), IntegerAt<int32_t>(6)});
    AddRemote(c.get(), u"addContactServiceOutlook", {S, S, S});
    AddWebKind(c.get(), u"addContactServiceGoogle", &L::AddGoogleService);
    // addContactServiceXML(name, uri, username, password, authType): 0 with the service
    // "added" and applied; 1 when the kind is not permitted or authType names no entry.
    c->AddMethod(u"addContactServiceXML", new Method([](L& l, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(5, {S, S, S, S, N})) return;
                   const auto& a = ctx.arguments;
                   // Filled by position as well: the argument order must stay in step with the
                   // member order of XmlSettings.
                   const CContactServices::XmlSettings settings{a[0].GetText(), a[1].GetText(), a[2].GetText(),
                                                                a[3].GetText(), static_cast<int>(a[4].GetNumber())};
                   const bool added = static_cast<bool>(l.AddXmlService(CVariant::FromPointer(nullptr), settings));
                   ctx.result = CVariant(static_cast<int>(added ? kDone : kNotDone));
                 }), {IntegerAt<int32_t>(4)});
    AddRemote(c.get(), u"addContactServiceSalesforce", {S});
    AddWebKind(c.get(), u"addContactServiceNarvio", &L::AddNarvioService);
    c->AddMethod(u"removeContactService", new Method([](L& l, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
                   // The script object is looked up by its number among the live objects, so a
                   // stale reference gives null. The dynamic_cast also turns an object of another
                   // class into null, and both end as a wrong argument.
                   auto* service = dynamic_cast<CContactService*>(
                       CAPIProviderManager::GetInstance().FindLiveObject(ctx.arguments[0].GetNumber()));
                   if (!service) {
                     ctx.result = CVariant(static_cast<int>(eAPIResultWrongArgument));
                     return;
                   }
                   if (l.RemoveService(service)) ctx.result = CVariant(static_cast<int>(kDone));
                 }));
    // Not forced, so it is left to the services' own modified marks what gets replaced. Missing
    // built-in services are added by this call as well.
    c->AddMethod(u"apply", new Method([](L& l, TAPIMethodContext&) { l.Apply(false); }));
    AddCommonMethods<CContactServices>(c.get());
    return c;
  }();
  return descriptor.get();
}
