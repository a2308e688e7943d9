// The Narvio contact service: its source over the Narvio service's control, the rule that
// ties applying to that service's authorisation, its one setting and its API class.
// Application thread.
#include "app/contacts/ContactServiceNarvio.h"

#include <memory>
#include <utility>

#include "app/contacts/ContactServiceNarvioClient.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIClass.h"
#include "xservice/contact_remote/Narvio.h"

INarvioContactsPhone* GetNarvioContactsPhone(CPhone* phone) {
  return dynamic_cast<INarvioContactsPhone*>(GetPhoneServices(phone));
}

CContactServiceNarvio::CContactServiceNarvio(CPhone* phone, Callback registerCallback, Callback unregisterCallback)
    : CContactService(phone, GetContactServiceNarvioClass(APITypeKey<CContactServiceNarvio>()),
                      std::move(registerCallback), std::move(unregisterCallback)) {
  CContactServiceNarvio::Reset();
  type.SetValue(ECONTACT_SERVICE_NARVIO);
  canRemoveService = false;
  canDisableService = false;
}

CContactServiceNarvio::~CContactServiceNarvio() { DetachClient(); }

void CContactServiceNarvio::DetachClient() {
  if (!client_) return;
  client_->Detach();
  client_->Release();
  client_ = nullptr;
}

void CContactServiceNarvio::SetNameAndLimit(const std::u16string& text, int value) {
  name = CPropertyString(text);
  name.SetModified(true);
  limit = CPropertyIntegerBase<int>(value);
  limit.SetModified(true);
}

bool CContactServiceNarvio::IsAllowed() const { return IsPhoneFeatureEnabled(GetPhone(), u"contacts_narvio"); }

void CContactServiceNarvio::CreateXService() {
  // The source before asks nothing more once it is let go of; the new one asks through
  // the phone each time, never through a control that may have gone meanwhile.
  DetachClient();
  client_ = new CNarvioContactsClient([this]() -> XWrapperImp::INarvioServiceControl* {
    INarvioContactsPhone* phone = GetNarvioContactsPhone(GetPhone());
    return phone ? phone->GetNarvioServiceControl() : nullptr;
  });
  XContact::CreateNarvio(client_, GetServiceFlags(), &xService_);
  CContactService::CreateXService();
}

void CContactServiceNarvio::Apply(bool force) {
  if (!IsAllowed()) return;
  INarvioContactsPhone* phone = GetNarvioContactsPhone(GetPhone());
  if (!phone || phone->GetNarvioServiceState() != INarvioContactsPhone::kAuthorized) return;
  CContactService::Apply(force || limit.IsModified());
}

void CContactServiceNarvio::Persist(PropertyBag& bag, bool save) {
  CContactService::Persist(bag, save);
  limit.Persist(bag, u"limit", save, false);
}

void CContactServiceNarvio::Reset() {
  CContactService::Reset();
  limit = CPropertyIntegerBase<int>(0);
  limit.SetModified(true);
}

CAPIClass* GetContactServiceNarvioClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    AddCommonMethods<CContactServiceNarvio>(c.get());
    return c;
  }();
  return descriptor.get();
}
