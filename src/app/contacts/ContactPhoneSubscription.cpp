// CContactPhone: its presence subscription on the account that watches its number, and the
// state, chat messages, SMS and typing notices that go through it. Application thread only.
#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactSubscriptions.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/TextMessage.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"

namespace {
constexpr char kSource[] = "ContactPhone";
void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }
}  // namespace

TRefCountPtr<CContactSubscription> CContactPhone::GetSubscription() const { return subscription_.Lock(); }

TRefCountPtr<CAccount> CContactPhone::GetPresenceAccount() const {
  const std::u16string ident = ResolvePresenceAccountId();
  IContactsPhone* contacts = GetContactsPhone(GetPhone());
  return ident.empty() || !contacts ? TRefCountPtr<CAccount>() : contacts->FindContactAccount(ident);
}

bool CContactPhone::CanChat() const {
  const TRefCountPtr<CContact> contact = GetContact();
  return contact && contact->GetService() && GetPresenceAccount();
}

int32_t CContactPhone::GetState() const {
  if (!IsPhoneFeatureEnabled(GetPhone(), u"presence")) return 0;
  const TRefCountPtr<CContactSubscription> subscription = GetSubscription();
  return subscription ? subscription->GetPresenceState() : 0;
}

void CContactPhone::Subscribe() {
  const TRefCountPtr<CContact> contact = GetContact();
  if (!contact) return;
  const TRefCountPtr<CAccount> account = GetPresenceAccount();
  const std::u16string& number = data_.number.value;
  if (!account || account->state.GetValue() != EACCOUNT_STATE_REGISTERED) {
    Debug(__LINE__, Concat(contact->LogPrefix(), u") subscribing phone (", number,
                           u") but the account is not registered. Doing nothing."));
    return;
  }
  if (number.empty()) {
    Debug(__LINE__, Concat(contact->LogPrefix(), u") subscribing but there is no phone number. Doing nothing."));
    return;
  }
  if (GetSubscription()) {
    Debug(__LINE__, Concat(contact->LogPrefix(), u") subscribing phone (", number,
                           u") but it is already subscribed. Doing nothing."));
    return;
  }
  Debug(__LINE__, Concat(contact->LogPrefix(), u") subscribing phone (", number, u")"));
  CContactSubscriptions* subscriptions = CContactSubscriptions::Of(account.Get());
  const TRefCountPtr<CContactSubscription> subscription =
      subscriptions ? subscriptions->SubscribePhone(this) : TRefCountPtr<CContactSubscription>();
  subscription_ = subscription.Get();
  contact->UpdatePresence();
}

bool CContactPhone::Unsubscribe() {
  const TRefCountPtr<CContact> contact = GetContact();
  if (!contact) {
    Debug(__LINE__, Concat(u"Contact () () has nothing to unsubscribe (", data_.number.value, u")"));
    return false;
  }
  if (const TRefCountPtr<CContactSubscription> subscription = GetSubscription()) return subscription->RemovePhone(this);
  Debug(__LINE__, Concat(contact->LogPrefix(), u") unsubscribing phone (", data_.number.value, u")"));
  return false;
}

void CContactPhone::DetachSubscription() {
  subscription_ = static_cast<CContactSubscription*>(nullptr);
  if (const TRefCountPtr<CContact> contact = GetContact()) contact->UpdatePresence();
}

TRefCountPtr<CContactSubscription> CContactPhone::TextSubscription() {
  if (TRefCountPtr<CContactSubscription> own = GetSubscription()) return own;
  // A client may hold this entry from before the account's contacts were made anew (a new
  // source of the store, a new registration): another entry of the number is watched now, or
  // will be once the search that finds the contacts again has come. Its texts go through the
  // account's subscription of the number, made now when that search has not come yet; they
  // failed "not watched" for a state of milliseconds.
  const TRefCountPtr<CContact> contact = GetContact();
  const TRefCountPtr<CAccount> account = GetPresenceAccount();
  if (!contact || removed_ || !account || account->state.GetValue() != EACCOUNT_STATE_REGISTERED) return {};
  CContactSubscriptions* subscriptions = CContactSubscriptions::Of(account.Get());
  if (!subscriptions) return {};
  if (TRefCountPtr<CContactSubscription> found = subscriptions->FindSubscription(data_.number.value)) return found;
  Subscribe();
  return GetSubscription();
}

bool CContactPhone::SendMessage(const std::u16string& text) {
  const TRefCountPtr<CContactSubscription> subscription = TextSubscription();
  if (subscription) return subscription->SendMessage(text, this);
  // No subscription watches the phone: the text fails at once, kept with the reason (its row,
  // its "outgoing_message"), where it was lost without a word.
  const TRefCountPtr<CContact> contact = GetContact();
  if (!contact) return false;
  const TRefCountPtr<CAccount> account = GetPresenceAccount();
  const TRefCountPtr<CTextMessage> message = MakeCounted<CTextMessage>(GetPhone(), nullptr, u"text/plain", text);
  message->SetSender(contact.Get(), this);
  message->FailUnsent(data_.number.value, account && account->state.GetValue() != EACCOUNT_STATE_REGISTERED
                                              ? CTextMessage::kAccountNotRegistered
                                              : u"not sent: the phone is not watched through a registered account");
  return false;
}

bool CContactPhone::SendSMS(const std::u16string& text) {
  const TRefCountPtr<CContactSubscription> subscription = TextSubscription();
  return subscription && IsPhoneFeatureEnabled(GetPhone(), u"sms") && subscription->SendSMS(text, this);
}

bool CContactPhone::SendTypingNotification(bool composing) {
  const TRefCountPtr<CContactSubscription> subscription = TextSubscription();
  return subscription && subscription->SetTyping(composing);
}
