// CContactSubscription: the engine peer of one watched number on one account, the phones it
// feeds, the watcher of the user's presence, presence, typing and chat in both directions.
// The dialog events and the tracing peer events are in ContactSubscriptionEvents.cpp.
// Application thread only.
#include "app/contacts/ContactSubscription.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/account/Account.h"
#include "app/account/AccountPhone.h"
#include "app/base/PeerAddress.h"
#include "app/base/PresenceState.h"
#include "app/call/CallPhone.h"
#include "app/call/RemoteCall.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactEventHandler.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSubscriptions.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/TextMessage.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

constexpr char kSource[] = "ContactSubscription";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

}  // namespace

CContactSubscriptionPhone::CContactSubscriptionPhone(CContact* contact, CContactPhone* contactPhone)
    : contact_(contact), contactPhone_(contactPhone) {}

CContactSubscriptionPhone::~CContactSubscriptionPhone() {
  contactPhone_ = TRefCountPtr<CContactPhone>();
  contact_ = TRefCountPtr<CContact>();
}

CContactSubscription::CContactSubscription(CPhone* phone, CContactSubscriptions* owner, std::u16string number,
                                           std::u16string key)
    : CPhoneAwareClass(phone), number_(std::move(number)), key_(std::move(key)), owner_(owner) {
  Debug(__LINE__, Concat(Describe(), u" created."));
}

CContactSubscription::~CContactSubscription() {
  Debug(__LINE__, Concat(u"Subscription (", number_, u") destroyed."));
  pendingMessages_.clear();
  phones_.clear();
  remoteCalls_.clear();
  // Deleting the peer removes the engine contact; deleting a watcher that still holds its
  // engine handle rejects that subscription.
  peerControl_.reset();
  watcherControl_.reset();
}

CAccount* CContactSubscription::GetAccount() const { return owner_ ? owner_->GetAccount() : nullptr; }

std::u16string CContactSubscription::AccountName() const {
  CAccount* account = GetAccount();
  return account ? account->name.GetValue() : std::u16string();
}

std::u16string CContactSubscription::Describe() const {
  return Concat(u"Subscription (", number_, u") for account (", AccountName(), u")");
}

bool CContactSubscription::Feature(const char16_t* name) const { return IsPhoneFeatureEnabled(GetPhone(), name); }

void CContactSubscription::Subscribe(uint64_t flags) { SetSubscribeFlags(flags); }

bool CContactSubscription::ForSavedContact() const {
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : phones_)
    if (entry->GetContact() && !entry->GetContact()->IsHidden()) return true;
  return false;
}

void CContactSubscription::SetSubscribeFlags(uint64_t asked) {
  // A number only hidden contacts hold is a stranger's the phone keeps the calls and texts of:
  // the peer still carries its texts, but neither its presence nor its calls are watched
  // until the person saves it as a contact.
  const uint64_t flags = ForSavedContact() ? asked : 0;
  Debug(__LINE__, Concat(Describe(), u" subscribing with flag (", std::to_string(flags), u")."));
  CAccount* account = GetAccount();
  // Made here, not only at creation: a subscription whose engine subscription ended lost its
  // peer, and without a new one its presence would never come back.
  if (!peerControl_ && account && account->userControl) {
    XWrapperImp::IPeerControl* peer = nullptr;
    // The engine places a bare user at the account's domain: a SIP address of that domain goes
    // as its user, one of another domain whole (taken as a user, it reached nobody).
    const std::u16string target = PeerAddressAt(number_, PeerDomainOf(account));
    if (account->userControl->CreatePeer(U16ToUTF8(target).c_str(), this, &peer) == 0) peerControl_.reset(peer);
  }
  if (peerControl_ && account) {
    peerControl_->AddContact(flags & static_cast<uint64_t>(account->GetSubscriptionFlags()),
                             account->GetSubscriptionExpiry());
  }
  if ((flags & 1) == 0) SetPresenceState(PRESENCE_OFFLINE, false);
}

void CContactSubscription::Unsubscribe() {
  Debug(__LINE__, Concat(Describe(), u" unsubscribing."));
  if (watcherControl_) {
    watcherControl_->Reject(1, 0);
    watcherControl_.reset();
  }
  // The texts still awaiting their answer hold themselves until it comes (the engine answers
  // those it could not send as cancelled when the peer goes below): let go here, a failure
  // the engine had already reported reached no one, and the text read as sent.
  for (const TRefCountPtr<CTextMessage>& message : pendingMessages_) message->AwaitAnswerAlone();
  pendingMessages_.clear();
  peerControl_.reset();
  SetPresenceState(PRESENCE_OFFLINE, false);
}

void CContactSubscription::FailTextsAtStop() {
  // Each one leaves the list as it is told.
  const std::vector<TRefCountPtr<CTextMessage>> waiting = pendingMessages_;
  for (const TRefCountPtr<CTextMessage>& message : waiting) message->FailAtStop();
}

int32_t CContactSubscription::GetPresenceState() const {
  return Feature(u"presence") ? presenceState_ : PRESENCE_NOT_AVAILABLE;
}

void CContactSubscription::SetPresenceState(int32_t state, bool force) {
  if (!Feature(u"presence")) return;
  if (state == presenceState_ && !force) return;
  presenceState_ = state;
  IContactEventHandler* events = GetContactEventHandler(GetPhone());
  const Entries entries = phones_;
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries) {
    const TRefCountPtr<CContact> contact(entry->GetContact());
    const TRefCountPtr<CContactPhone> contactPhone(entry->GetContactPhone());
    contact->UpdatePresence();
    if (events) events->OnContactPresenceState(contact.Get(), contactPhone.Get());
  }
}

int32_t CContactSubscription::GetRemoteCallState() const {
  if (!Feature(u"blf")) return 0;
  int32_t state = 0;
  for (const TRefCountPtr<CRemoteCall>& call : remoteCalls_) state = std::max(state, call->GetState());
  return state;
}

CRemoteCall* CContactSubscription::GetRemoteCallAt(size_t index) const {
  return index < remoteCalls_.size() ? remoteCalls_[index].Get() : nullptr;
}

bool CContactSubscription::AddPhone(CContactPhone* contactPhone) {
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : phones_)
    if (entry->GetContactPhone() == contactPhone) return false;
  const TRefCountPtr<CContact> contact = contactPhone->GetContact();
  if (!contact) return false;
  phones_.push_back(MakeCounted<CContactSubscriptionPhone>(contact.Get(), contactPhone));
  SetPresenceState(presenceState_, true);
  Rewatch();
  return true;
}

bool CContactSubscription::RemovePhone(CContactPhone* contactPhone) {
  const Entries entries = phones_;
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries)
    if (entry->GetContactPhone() == contactPhone) return RemovePhoneEntry(entry.Get());
  return false;
}

bool CContactSubscription::RemovePhoneEntry(CContactSubscriptionPhone* entry) {
  const TRefCountPtr<CContactSubscriptionPhone> held(entry);
  const size_t before = phones_.size();
  TakeOutEvery(phones_, entry);
  const bool removed = phones_.size() != before;
  entry->GetContactPhone()->DetachSubscription();
  if (removed && phones_.empty()) {
    const TRefCountPtr<CContactSubscription> self(this);
    Unsubscribe();
    if (owner_) owner_->Remove(this);
  } else if (removed) {
    Rewatch();
  }
  return removed;
}

void CContactSubscription::Rewatch() {
  const bool saved = ForSavedContact();
  // The stranger's watch of the user's presence ends with the last contact the person saved.
  if (!saved && watcherControl_) {
    watcherControl_->Reject(1, 0);
    watcherControl_.reset();
  }
  // Only a peer made with other flags is made anew (CPeerControl::AddContact); that drops
  // the texts still queued on it, so the change waits for their answers.
  if (!peerControl_ || !owner_) return;
  if (!pendingMessages_.empty()) {
    rewatchAfterTexts_ = true;
    return;
  }
  rewatchAfterTexts_ = false;
  SetSubscribeFlags(owner_->GetSubscribeFlags());
}

void CContactSubscription::RefreshAllPhones() {
  for (size_t i = 0; i < phones_.size();) {
    const TRefCountPtr<CContactSubscriptionPhone> entry = phones_[i];
    const TRefCountPtr<CContactPhone> contactPhone(entry->GetContactPhone());
    if (!contactPhone->Unsubscribe()) ++i;
  }
}

void CContactSubscription::RefreshPhonesOfService(CContactService* service) {
  for (size_t i = 0; i < phones_.size();) {
    const TRefCountPtr<CContactSubscriptionPhone> entry = phones_[i];
    // A contact of no service (made for a call or a message) belongs to none: skipped.
    CContactService* own = entry->GetContact()->GetService();
    if (!service || !own || own->GetIdent() != service->GetIdent()) {
      ++i;
      continue;
    }
    const TRefCountPtr<CContactPhone> contactPhone(entry->GetContactPhone());
    if (!contactPhone->Unsubscribe()) ++i;
  }
}

void CContactSubscription::NotifyRemoteCall(RemoteCallNotifier notifier, CRemoteCall* remoteCall) {
  if (!Feature(u"blf") || !notifier) return;
  ICallPhone* callPhone = GetCallPhone(GetPhone());
  const Entries entries = phones_;
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries) {
    const TRefCountPtr<CContact> contact(entry->GetContact());
    const TRefCountPtr<CContactPhone> contactPhone(entry->GetContactPhone());
    contact->UpdateRemoteCallsState();
    if (callPhone) (callPhone->*notifier)(CVariant(contact.Get()), CVariant(contactPhone.Get()), remoteCall);
  }
}

void CContactSubscription::SetWatcherControl(XWrapperImp::ISubsControl* control) {
  if (!control || control == watcherControl_.get()) return;
  watcherControl_.reset(control);
  IAccountPhone* phone = GetAccountPhone(GetPhone());
  SendOwnPresence(phone ? phone->GetProfileState() : PRESENCE_OFFLINE);
  if (peerControl_) peerControl_->RefreshContact();
}

void CContactSubscription::SendOwnPresence(int32_t state) {
  if (!watcherControl_) return;
  // An invisible user is told to watchers as "Offline", not open: they cannot tell the two apart.
  const auto presence = static_cast<ePresenceState_tag>(state);
  watcherControl_->Accept(IsPresenceStateOnline(presence, true) ? 1 : 0,
                          U16ToUTF8(GetPresenceStateText(presence, true)).c_str());
}

bool CContactSubscription::ReleaseToken(XWrapperImp::ISubsControl* control) {
  if (control != watcherControl_.get()) return false;
  watcherControl_.reset();
  return true;
}

bool CContactSubscription::SetTyping(bool composing) {
  CAccount* account = GetAccount();
  if (!account || !account->subscriptionSendTypingNotification.GetValue()) {
    Debug(__LINE__, Concat(Describe(), u" don't send a typing notification because it is disabled."));
    return false;
  }
  Debug(__LINE__, Concat(Describe(), composing ? u" is sending start typing notification."
                                               : u" is sending stop typing notification."));
  if (!peerControl_) return false;
  return peerControl_->SetComposingState(composing) == 0;
}

void CContactSubscription::StopTypingAfterSend() { SetTyping(false); }

namespace {
void SendFrom(CTextMessage& message, CContactPhone* from) {
  if (from) message.SetSender(from->GetContact().Get(), from);
}
}  // namespace

bool CContactSubscription::SendMessage(const std::u16string& text, CContactPhone* from) {
  Debug(__LINE__, Concat(Describe(), u" is sending message."));
  const TRefCountPtr<CTextMessage> message = MakeCounted<CTextMessage>(GetPhone(), this, u"text/plain", text);
  SendFrom(*message, from);
  // The message's own answer: a message the engine never took is no success, though its
  // failure is also recorded in the message and the history.
  const bool sent = message->Send(number_);
  StopTypingAfterSend();
  return sent;
}

XWrapperImp::IUserControl* CContactSubscription::GetUserControl() const {
  CAccount* account = GetAccount();
  return account != nullptr ? account->userControl.get() : nullptr;
}

bool CContactSubscription::SendSMS(const std::u16string& text, CContactPhone* from) {
  Debug(__LINE__, Concat(Describe(), u" is sending SMS message."));
  const TRefCountPtr<CTextMessage> message =
      MakeCounted<CTextMessage>(GetPhone(), this, static_cast<int32_t>(ETEXT_MESSAGE_KIND_SMS), text);
  SendFrom(*message, from);
  return message->Send(number_);
}

void CContactSubscription::AddPendingMessage(CTextMessage* message) {
  pendingMessages_.push_back(TRefCountPtr<CTextMessage>(message));
}

void CContactSubscription::RemovePendingMessage(CTextMessage* message) {
  TakeOutEvery(pendingMessages_, message);
  if (rewatchAfterTexts_ && pendingMessages_.empty()) Rewatch();
}

void CContactSubscription::OnTerminated(int32_t, const char*) {
  OnStatus(0, nullptr);
  watcherControl_.reset();
  peerControl_.reset();
}

void CContactSubscription::OnStatus(int32_t open, const char* note) {
  const std::u16string text = UTF8ToU16(note);
  Debug(__LINE__, Concat(Describe(), u" is receiving status change ", text, u"(",
                         std::to_string(static_cast<uint32_t>(open)), u")"));
  SetPresenceState(GetPresenceStateFromPeer(open != 0, text), false);
}

void CContactSubscription::OnIsComposing(const char*, const char*, int32_t active) {
  if (!Feature(u"chat")) return;
  IContactEventHandler* events = GetContactEventHandler(GetPhone());
  if (!events) return;
  const Entries entries = phones_;
  for (const TRefCountPtr<CContactSubscriptionPhone>& entry : entries) {
    const TRefCountPtr<CContact> contact(entry->GetContact());
    const TRefCountPtr<CContactPhone> contactPhone(entry->GetContactPhone());
    if (active != 0)
      events->OnContactStartedTyping(contact.Get(), contactPhone.Get());
    else
      events->OnContactStoppedTyping(contact.Get(), contactPhone.Get());
  }
}
