// The contact of an address: the lookup's forms and key, the rank of the contacts that hold
// it, the choice among those a search found and their phone entry of it. Application thread.
#include "app/contacts/ContactOfNumber.h"

#include "app/account/Account.h"
#include "app/base/PeerAddress.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/Contacts.h"
#include "app/contacts/ContactsPhone.h"
#include "app/framework/StoreValues.h"
#include "xservice/contact/Query.h"

namespace {

std::u16string RegionOf(CPhone* phone) {
  IContactsPhone* contacts = GetContactsPhone(phone);
  return contacts ? contacts->GetContactRegion() : std::u16string();
}

// Identifiers of one store compare as numbers when both are (the local store counts them up).
bool IdBefore(const std::u16string& a, const std::u16string& b) {
  const auto digits = [](const std::u16string& s) {
    for (char16_t c : s)
      if (c < u'0' || c > u'9') return false;
    return !s.empty();
  };
  if (digits(a) && digits(b) && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

size_t ServicePosition(CPhone* phone, CContactService* service) {
  IContactServicesPhone* services = GetContactServicesPhone(phone);
  CContactServices* list = services ? services->GetContactServiceList() : nullptr;
  if (!list || !service) return static_cast<size_t>(-1);
  size_t position = 0;
  for (const TRefCountPtr<CContactService>& listed : *list) {
    if (listed.Get() == service) return position;
    ++position;
  }
  return position;
}

}  // namespace

std::u16string PeerDomainOf(const CAccount* account) {
  // The host its fields name, not the server field's text: "sip:host" read as host "sip".
  return account ? account->GetSipDomain() : std::u16string();
}

PeerLookup::PeerLookup(CPhone* phone, const std::u16string& address, CAccount* account_)
    : domain(PeerDomainOf(account_)), region(RegionOf(phone)), account(account_) {
  key = PeerAddressKey(address, domain, region);
  forms = PeerAddressForms(address, domain, region);
}

bool PeerLookup::HeldBy(const CContactPhone& phone) const {
  if (phone.IsHidden() || key.empty()) return false;
  // The entry's number read at the lookup's account, as the lookup's own address is.
  return PeerAddressKey(phone.GetNumber(), domain, region) == key ||
         (!phone.GetNormalizedNumber().empty() && PeerAddressKey(phone.GetNormalizedNumber(), domain, region) == key);
}

XContact::Filter* PeerLookup::CreateFilter(bool hiddenOnly) const {
  if (key.empty()) return nullptr;
  std::vector<XContact::XString> views;
  for (const std::u16string& form : forms) views.push_back(ToXString(form));
  XContact::Filter* filter = nullptr;
  // The last four characters pick the rows the store reads; the matcher then wants the whole
  // number (Query::MatchPhone).
  if (XContact::CreateFilter(views.data(), static_cast<uint32_t>(views.size()), 4, hiddenOnly, &filter) != 0)
    return nullptr;
  return filter;
}

std::u16string PeerKeyOf(const CContactPhone& phone) {
  TRefCountPtr<CAccount> account = phone.GetPresenceAccount();
  if (!account) {
    IContactsPhone* contacts = GetContactsPhone(phone.GetPhone());
    const std::u16string ident = phone.ResolveAccountId();
    if (contacts && !ident.empty()) account = contacts->FindContactAccount(ident);
  }
  return PeerAddressKey(phone.GetNumber(), PeerDomainOf(account.Get()), RegionOf(phone.GetPhone()));
}

TRefCountPtr<CContactPhone> PhoneOfAddress(CContact& contact, const PeerLookup& lookup) {
  for (const TRefCountPtr<CContactPhone>& phone : contact.GetPhones())
    if (lookup.HeldBy(*phone)) return phone;
  return {};
}

ContactRank RankOf(CPhone* phone, XContact::Contact* record, CContactService* service, const PeerLookup& lookup) {
  ContactRank rank;
  if (!record) return rank;
  bool hidden = true;
  rank.hidden = record->GetHidden(&hidden) != 0 || hidden;
  rank.service = ServicePosition(phone, service);
  XContact::XString id{};
  if (record->GetId(&id) == 0) rank.id = FromXString(id);
  // Watched only through a contact object the phone holds: a record nobody made one for has
  // no subscription.
  void* data = nullptr;
  if (lookup.account && record->GetUserData(&data) == 0 && data) {
    for (const TRefCountPtr<CContactPhone>& entry : static_cast<CContact*>(data)->GetPhones()) {
      if (!lookup.HeldBy(*entry)) continue;
      const TRefCountPtr<CContactSubscription> subscription = entry->GetSubscription();
      if (subscription && subscription->GetAccount() == lookup.account) rank.watched = true;
    }
  }
  return rank;
}

bool RanksBefore(const ContactRank& a, const ContactRank& b) {
  if (a.hidden != b.hidden) return !a.hidden;
  if (a.watched != b.watched) return a.watched;
  if (a.service != b.service) return a.service < b.service;
  return IdBefore(a.id, b.id);
}

void CFoundContacts::Add(XContact::Contact* record, XContact::Service* service) {
  if (!record) return;
  record->AddRef();
  if (service) service->AddRef();
  found_.emplace_back(record, service);
}

void CFoundContacts::Clear() {
  while (!found_.empty()) {
    auto [record, service] = found_.back();
    found_.pop_back();
    if (service) service->Release();
    record->Release();
  }
}

bool KeepsAddress(CContact* contact, const PeerLookup& lookup) {
  return contact && contact->GetService() && contact->GetStoreContact() && !contact->IsHidden() &&
         PhoneOfAddress(*contact, lookup);
}

TRefCountPtr<CContact> CFoundContacts::Choose(CPhone* phone, const PeerLookup& lookup, CContact* from) const {
  if (KeepsAddress(from, lookup)) return TRefCountPtr<CContact>(from);
  // The order the services answered in is no order.
  const Found* best = nullptr;
  ContactRank bestRank;
  for (const Found& found : found_) {
    const ContactRank rank = RankOf(phone, found.first, ServiceRecordOf(found.second), lookup);
    if (best && !RanksBefore(rank, bestRank)) continue;
    best = &found;
    bestRank = rank;
  }
  if (!best) return {};
  void* data = nullptr;
  if (best->first->GetUserData(&data) == 0 && data) return TRefCountPtr<CContact>(static_cast<CContact*>(data));
  return MakeCounted<CContact>(phone, best->first, ServiceRecordOf(best->second), false);
}

void ForgetHiddenContact(XContact::Contact* record) {
  if (!record) return;
  void* data = nullptr;
  if (record->GetUserData(&data) == 0 && data) {
    const TRefCountPtr<CContact> contact(static_cast<CContact*>(data));
    contact->UnsubscribeAll();
  }
  record->Delete();
}
