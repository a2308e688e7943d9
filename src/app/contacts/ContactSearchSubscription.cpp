// The subscription search: its account filter and the subscription of each found contact's
// phones of the account. Application thread.
#include "app/contacts/ContactSearchSubscription.h"

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/Contacts.h"
#include "app/contacts/ContactsPhone.h"
#include "app/framework/AppLog.h"
#include "xservice/contact/Query.h"

namespace {

constexpr char kSource[] = "ContactSearchSubscription";

void LogDebug(const std::u16string& text) { LogApp(kSource, __LINE__, eLogLevelDebug, text); }

}  // namespace

CContactSearchSubscription::CContactSearchSubscription(CPhone* phone, CAccount* account)
    : CContactSearch(phone), account_(account) {
  LogDebug(u"Contact subscribe search (" + Id() + u") created.");
}

CContactSearchSubscription::~CContactSearchSubscription() {
  LogDebug(u"Contact subscribe search (" + Id() + u") destroyed.");
}

bool CContactSearchSubscription::Start(CContactService* service, int32_t limit) {
  if (!service || !account_) return false;
  // Phones that follow the service's presence account belong to this account only when the
  // service's presence account is this account.
  const bool followed = service->ResolvePresenceAccount().Get() == account_.Get();
  bool started = StartMapping(service, followed ? ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE : 0, limit);
  // Phones that follow the default account keep no account in the store, so only their
  // mapping finds them; a filter holds one mapping, hence a search of its own.
  IContactsPhone* contacts = GetContactsPhone(GetPhone());
  const std::u16string accountId = account_->ident.GetValue();
  if (contacts && !accountId.empty() && contacts->GetDefaultAccountIdent() == accountId) {
    const TRefCountPtr<CContactSearchSubscription> byDefault =
        MakeCounted<CContactSearchSubscription>(GetPhone(), account_.Get());
    started = byDefault->StartMapping(service, ECONTACT_PHONE_ACCOUNT_DEFAULT, limit) || started;
  }
  return started;
}

bool CContactSearchSubscription::StartMapping(CContactService* service, int32_t mapping, int32_t limit) {
  const std::u16string accountId = account_->ident.GetValue();
  XContact::Filter* filter = nullptr;
  if (XContact::CreateSubscriptionFilter(accountId.data(), static_cast<uint32_t>(accountId.size()), mapping, &filter) !=
          0 ||
      !filter)
    return false;
  LogDebug(u"Contact subscribe search (" + Id() + u") started (account ident = " + accountId + u").");
  const bool started = StartService(service, filter, static_cast<uint32_t>(limit < 0 ? 0 : limit));
  filter->Release();
  return started;
}

void CContactSearchSubscription::OnContactInserted(XContact::Contact* record, XContact::Service* store) {
  if (!record) return;
  TRefCountPtr<CContact> contact;
  void* data = nullptr;
  if (record->GetUserData(&data) == 0 && data) contact = TRefCountPtr<CContact>(static_cast<CContact*>(data));
  const TRefCountPtr<CContactService> service(ServiceRecordOf(store));
  // A contact made here lives on only through the subscriptions its phones join.
  if (!contact) contact = MakeCounted<CContact>(GetPhone(), record, service.Get(), false);
  LogDebug(u"Contact subscribe search (" + Id() + u") found contact (" + contact->GetDisplayName() + u").");
  const std::u16string accountId = account_->ident.GetValue();
  const std::vector<TRefCountPtr<CContactPhone>> phones(contact->GetPhones().begin(), contact->GetPhones().end());
  for (const TRefCountPtr<CContactPhone>& phone : phones)
    if (phone->ResolvePresenceAccountId() == accountId) phone->Subscribe();
}
