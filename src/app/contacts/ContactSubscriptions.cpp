// CContactSubscriptions: the lookup and creation of an account's contact subscriptions, the
// account-wide subscribe and unsubscribe, the user's own presence to every watcher and the
// hand-over of watcher controls. Application thread only.
#include "app/contacts/ContactSubscriptions.h"

#include <algorithm>
#include <chrono>

#include "app/account/Account.h"
#include "app/base/PeerAddress.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSearchTextMessage.h"
#include "app/contacts/TextMessage.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/ContactsPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {
constexpr char kSource[] = "ContactSubscriptions";

struct Place {
  std::u16string host;  // lower case; an IPv6 host in its brackets
  std::u16string port;  // empty when none is written
};

// The host and port of "host[:port]" ("[v6]:port" for IPv6), parameters left out.
Place PlaceOf(const std::u16string& text) {
  const std::u16string place = text.substr(0, text.find(u';'));
  if (place.empty()) return {};
  const size_t close = place.front() == u'[' ? place.find(u']') : 0;
  const size_t colon = close == std::u16string::npos ? close : place.find(u':', close);
  return {U16ToLower(place.substr(0, colon)),
          colon == std::u16string::npos ? std::u16string() : place.substr(colon + 1)};
}

// Whether the watcher "sip:user@host[:port]" is at domain's host but names another port than
// domain's (or the default one): another party there, as one at another host is.
bool AtOwnHostOtherPort(const std::u16string& watcher, const std::u16string& domain) {
  const size_t at = watcher.find(u'@');
  if (at == std::u16string::npos || domain.empty()) return false;
  const Place from = PlaceOf(watcher.substr(at + 1));
  const Place own = PlaceOf(domain);
  if (from.port.empty() || from.host != own.host) return false;
  return from.port != (own.port.empty() ? u"5060" : own.port) && from.port != u"5060";
}

}  // namespace

CContactSubscriptions::CContactSubscriptions(CPhone* phone, CAccount* account)
    : CPhoneAwareClass(phone), account_(account), timerGroup_(NewTimerGroupKey()) {}

CContactSubscriptions::~CContactSubscriptions() {
  RemoveTimerEventsByGroup(timerGroup_);
  for (const TRefCountPtr<CContactSubscription>& subscription : list_) subscription->DetachOwner();
  while (!list_.empty()) list_.pop_back();
}

CContactSubscriptions* CContactSubscriptions::Of(CAccount* account) {
  return account ? dynamic_cast<CContactSubscriptions*>(account->GetContactSubscriptions()) : nullptr;
}

bool CContactSubscriptions::PresenceEnabled() const { return IsPhoneFeatureEnabled(GetPhone(), u"presence"); }

std::u16string CContactSubscriptions::KeyOf(const std::u16string& number) const {
  IContactsPhone* contacts = GetContactsPhone(GetPhone());
  return PeerAddressKey(number, PeerDomainOf(account_), contacts ? contacts->GetContactRegion() : std::u16string());
}

TRefCountPtr<CContactSubscription> CContactSubscriptions::FindSubscription(const std::u16string& number) const {
  if (!PresenceEnabled()) return {};
  // One address however it is written: "zed" and "sip:zed@<the domain>" made two engine
  // peers of one party, whose texts reached either.
  const std::u16string key = KeyOf(number);
  for (const TRefCountPtr<CContactSubscription>& subscription : list_)
    if (subscription->GetKey() == key) return subscription;
  return {};
}

TRefCountPtr<CContactSubscription> CContactSubscriptions::SubscribePhone(CContactPhone* contactPhone) {
  if (!PresenceEnabled() || !contactPhone) return {};
  TRefCountPtr<CContactSubscription> subscription = FindSubscription(contactPhone->GetNumber());
  if (subscription) {
    subscription->AddPhone(contactPhone);
    return subscription;
  }
  subscription =
      MakeCounted<CContactSubscription>(GetPhone(), this, contactPhone->GetNumber(), KeyOf(contactPhone->GetNumber()));
  list_.push_back(subscription);
  // The phone first: whether its contact is one the person saved decides what is watched.
  subscription->AddPhone(contactPhone);
  subscription->Subscribe(subscribeFlags_);
  return subscription;
}

void CContactSubscriptions::Remove(CContactSubscription* subscription) { TakeOutEvery(list_, subscription); }

template <class Step>
void CContactSubscriptions::WalkDroppingPhones(Step step) {
  for (size_t i = 0; i < list_.size();) {
    const TRefCountPtr<CContactSubscription> subscription = list_[i];
    step(*subscription);
    // Gone from the list when its last phone went: the index names the next one then.
    if (i < list_.size() && list_[i].Get() == subscription.Get()) ++i;
  }
}

bool CContactSubscriptions::SubscribeAll(uint64_t flags) {
  if (!PresenceEnabled()) return false;
  if (account_->state.GetValue() != EACCOUNT_STATE_REGISTERED) return false;
  subscribeFlags_ = flags;
  if (subscribed_) {
    const std::vector<TRefCountPtr<CContactSubscription>> list = list_;
    for (const TRefCountPtr<CContactSubscription>& subscription : list) subscription->SetSubscribeFlags(flags);
    return true;
  }
  // The phones subscribed before this registration take the flags now; each ready contact
  // service then finds the account's contacts, whose phones land in SubscribePhone with the
  // flags just stored.
  const std::vector<TRefCountPtr<CContactSubscription>> list = list_;
  for (const TRefCountPtr<CContactSubscription>& subscription : list) subscription->SetSubscribeFlags(flags);
  subscribed_ = true;
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  CContactServices* services = phone ? phone->GetContactServiceList() : nullptr;
  if (!services) return true;
  // The searches only start here; their contacts arrive later from the store's worker. So
  // they start from a job right after this step: an account that has just registered
  // announces it without waiting for the searches' set-up, and the store's worker wakes after
  // the announcement. The services are those ready now, as when the searches started here.
  const std::vector<TRefCountPtr<CContactService>> ready(services->begin(), services->end());
  const uint64_t round = ++searchRound_;
  auto start = [this, ready, round] { StartSearches(ready, round); };
  if (CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
          start, std::chrono::milliseconds(0), timerGroup_, u"Start the account's contact searches") == 0)
    StartSearches(ready, round);
  return true;
}

void CContactSubscriptions::StartSearches(const std::vector<TRefCountPtr<CContactService>>& services,
                                          uint64_t round) {
  if (round != searchRound_ || !subscribed_ || account_->state.GetValue() != EACCOUNT_STATE_REGISTERED) return;
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  CContactServices* listed = phone ? phone->GetContactServiceList() : nullptr;
  if (!listed) return;
  for (const TRefCountPtr<CContactService>& service : services) {
    // A service taken off the list meanwhile is not searched.
    if (!listed->Contains(service.Get())) continue;
    service->SubscribeAccountContacts(account_);
  }
}

void CContactSubscriptions::UnsubscribeAll() {
  LogApp(kSource, __LINE__, eLogLevelError,
         Concat(u"Account (", account_->name.GetValue(), u") - unsubscribing all phones."));
  WalkDroppingPhones([](CContactSubscription& subscription) { subscription.RefreshAllPhones(); });
  // A subscription whose phones could not leave still must not keep an engine peer on a user
  // that may be made anew.
  for (const TRefCountPtr<CContactSubscription>& subscription : list_) subscription->Unsubscribe();
  subscribed_ = false;
  ++searchRound_;  // searches not started yet never start
}

void CContactSubscriptions::FailTextsAtStop() {
  for (const TRefCountPtr<CContactSubscription>& subscription : list_) subscription->FailTextsAtStop();
}

void CContactSubscriptions::RefreshServicePhones(CContactService* service) {
  WalkDroppingPhones([service](CContactSubscription& subscription) { subscription.RefreshPhonesOfService(service); });
}

void CContactSubscriptions::SendOwnPresence(int32_t state) {
  if (!PresenceEnabled()) return;
  const std::vector<TRefCountPtr<CContactSubscription>> list = list_;
  for (const TRefCountPtr<CContactSubscription>& subscription : list) subscription->SendOwnPresence(state);
}

bool CContactSubscriptions::TakeWatcher(const std::u16string& watcher, XWrapperImp::ISubsControl* control) {
  if (!control) return false;
  // The port counts as the host does: the key of an address at the account's host leaves its
  // port out, and a watcher at another port there was served as the saved contact of its user.
  if (AtOwnHostOtherPort(watcher, PeerDomainOf(account_))) return false;
  const TRefCountPtr<CContactSubscription> subscription = FindSubscription(watcher);
  // A stranger who called or texted has a subscription for the hidden contact the phone keeps
  // of it; it sees the user's presence only once the person saves it as a contact.
  if (!subscription || !subscription->ForSavedContact()) return false;
  subscription->SetWatcherControl(control);
  return true;
}

bool CContactSubscriptions::ReleaseWatcher(XWrapperImp::ISubsControl* control) {
  if (!control) return false;
  bool released = false;
  const std::vector<TRefCountPtr<CContactSubscription>> list = list_;
  for (const TRefCountPtr<CContactSubscription>& subscription : list)
    released = subscription->ReleaseToken(control) || released;
  return released;
}

void CContactSubscriptions::DeliverSms(const std::string& number, const std::string& text) {
  CContactSearchTextMessage::MessageInfo info(number, "", "text/plain", text);
  info.kind = ETEXT_MESSAGE_KIND_SMS;
  const TRefCountPtr<CContactSearchTextMessage> search =
      MakeCounted<CContactSearchTextMessage>(GetPhone(), account_, std::move(info));
  search->Start(UTF8ToU16(number));
}

void CContactSubscriptions::DeliverUnclaimedMessage(const std::string& number, const std::string& displayName,
                                                    const std::string& contentType, const std::string& body) {
  // Only a chat text becomes a message (an is-composing notice of a stranger is no message).
  if (!IsChatText(UTF8ToU16(contentType))) {
    LogApp(kSource, __LINE__, eLogLevelDebug,
           Concat(u"Account (", account_->name.GetValue(), u") drops a message of type (", UTF8ToU16(contentType),
                  u") from an unknown sender."));
    return;
  }
  // The engine names the sender by its whole address: a user of the account's domain by its
  // user, anyone else by the address, so that a stranger of the same user name at another
  // domain is never filed under the domain's user.
  const std::string sender = U16ToUTF8(PeerAddressAt(UTF8ToU16(number), PeerDomainOf(account_)));
  const TRefCountPtr<CContactSearchTextMessage> search = MakeCounted<CContactSearchTextMessage>(
      GetPhone(), account_, CContactSearchTextMessage::MessageInfo(sender, displayName, contentType, body));
  search->Start(UTF8ToU16(sender));
}
