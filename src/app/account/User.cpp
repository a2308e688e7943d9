// The account's registration handler: the engine's reports for the account's user become its
// registration state, error record and voicemail counters, each change announced through the
// phone's account events.
#include "app/account/User.h"

#include "app/account/Account.h"
#include "app/account/AccountPhone.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"

namespace {
void Log(int line, int level, const std::u16string& text) { LogApp("User", line, level, text); }
}  // namespace

IAccountPhone* CUser::Phone() const { return GetAccountPhone(GetPhone()); }

std::u16string CUser::Suffix(const std::u16string& tail) const {
  return Concat(u" : ", account_->GetProtocolTypeName(), u":", tail);
}

void CUser::OnRegistered(const char*, int32_t, int32_t) {
  CAccount& a = *account_;
  if (a.state.GetValue() != EACCOUNT_STATE_REGISTERING)
    Log(__LINE__, eLogLevelError,
        Concat(u"Account (", a.name, u") - registered while the state is not registering", Suffix(a.GetUserAtHost())));
  Log(__LINE__, eLogLevelDebug, Concat(u"Account (", a.name, u") - registered", Suffix(a.GetUserAtHost())));
  a.ClearDetailedError();
  a.SetState(EACCOUNT_STATE_REGISTERED);
  IAccountPhone* phone = Phone();
  // What the registration starts on the network (contact subscriptions, the presence
  // publication, the mailbox subscription) follows its event: the client hears of it first.
  const auto followUp = [this, phone] {
    CAccount& account = *account_;
    account.SubscribeContacts();
    if (phone) account.PublishPresence(phone->GetProfileState());
    const int mwi = account.MWISubscriptionMode.GetValue();
    if (account.userControl && account.protocolType.GetValue() == EACCOUNT_PROTOCOL_SIP &&
        (mwi == EACCOUNT_MWI_SUBSCRIPTION_MODE_AFTER_REGISTRATION || mwi == EACCOUNT_MWI_SUBSCRIPTION_MODE_BOTH)) {
      Log(__LINE__, eLogLevelDebug, Concat(u"Account (", account.name, u") - Set message wait indication subscription."));
      account.userControl->RequestMessagesWaiting(account.GetSubscriptionExpiry());
    }
  };
  if (phone) {
    phone->OnAccountRegistered(account_, followUp);
  } else {
    followUp();
  }
  a.QueryHistoryNewCount();
}

void CUser::OnRegistrationRetrying(int32_t, int32_t seconds) {
  CAccount& a = *account_;
  Log(__LINE__, eLogLevelError,
      Concat(u"Account (", a.name, u") - retry registration in ", seconds, u"seconds", Suffix(a.username.GetValue())));
}

void CUser::OnUnregistered() {
  CAccount& a = *account_;
  IAccountPhone* phone = Phone();
  a.ClearDetailedError();
  a.UnsubscribeContacts();
  if (a.state.GetValue() == EACCOUNT_STATE_CANCELING) {
    Log(__LINE__, eLogLevelDebug, Concat(u"Account (", a.name, u") - registration canceled", Suffix(a.GetUserAtHost())));
    a.SetState(EACCOUNT_STATE_NOT_REGISTERED);
    if (phone) phone->OnAccountRegistrationCanceled(account_);
  } else {
    Log(__LINE__, eLogLevelDebug, Concat(u"Account (", a.name, u") - unregistered", Suffix(a.GetUserAtHost())));
    a.SetState(EACCOUNT_STATE_NOT_REGISTERED);
    if (phone) phone->OnAccountUnregistrationResult(account_);
  }
  if (a.GetStunDiscoveryState() == CAccount::eStunWaiting) {
    Log(__LINE__, eLogLevelDebug,
        Concat(u"Account (", a.name, u") setting registered state to E_ACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY"));
    a.SetState(EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY);
    if (phone) phone->OnAccountRegStateChanged(account_);
  }
}

void CUser::OnRegistrationFailed(int32_t registering, int32_t code) {
  CAccount& a = *account_;
  const bool reg = registering > 0;
  const eAccountState_tag expected = reg ? EACCOUNT_STATE_REGISTERING : EACCOUNT_STATE_UNREGISTERING;
  const char16_t* what = reg ? u") - register failed" : u") - unregister failed";
  // A registered account's refresh the server refused (a 403, a password it no longer
  // takes, a 404) ends the registration as a first one's refusal does: kept registered,
  // the account showed a binding the server had refused, told no one, and its "register"
  // was taken for one already registered.
  const bool refreshRefused = reg && a.state.GetValue() == EACCOUNT_STATE_REGISTERED;
  if (a.state.GetValue() != expected && !refreshRefused) {
    // A late report of an attempt the account no longer runs: the current state stands.
    Log(__LINE__, eLogLevelError,
        Concat(u"Account (", a.name, what,
               reg ? u" while the state is not registering (" : u" while the state is not unregistering (",
               a.detailedError->text, u")", Suffix(a.username.GetValue())));
    return;
  }
  // What the registration started for its contacts ends with it; the next one starts it again.
  if (refreshRefused) a.UnsubscribeContacts();
  a.ClearDetailedError();
  a.detailedError->SetFromEngineError(static_cast<unsigned>(code));
  Log(__LINE__, eLogLevelError,
      Concat(u"Account (", a.name, what, u" (", a.detailedError->text, u")", Suffix(a.username.GetValue())));
  a.SetState(EACCOUNT_STATE_NOT_REGISTERED);
  if (IAccountPhone* phone = Phone()) {
    if (reg) phone->OnAccountRegistrationResult(account_);
    else phone->OnAccountUnregistrationResult(account_);
  }
}

void CUser::OnRegistrationStarting(int32_t registering, int32_t kind) {
  CAccount& a = *account_;
  IAccountPhone* phone = Phone();
  const bool reg = registering > 0;
  switch (kind) {
    case 0:
    case 2:
      // A registered account starting over: its contact subscriptions stop, and "offline" is
      // still published, the state being registered yet.
      if (a.state.GetValue() == EACCOUNT_STATE_REGISTERED) {
        a.UnsubscribeContacts();
        a.PublishPresence(PRESENCE_OFFLINE);
      }
      [[fallthrough]];
    case 3:
      a.ClearDetailedError();
      a.SetState(reg ? EACCOUNT_STATE_REGISTERING : EACCOUNT_STATE_UNREGISTERING);
      if (phone) {
        if (reg) phone->OnAccountRegistering(account_);
        else phone->OnAccountUnregistering(account_);
      }
      break;
    case 4: {
      // A local retry: the failure that caused it stays in the error record. From registered,
      // it retries a refresh the server refused (a password refused once is tried again
      // before it is told): the registration's contact subscriptions end with it.
      if (reg && a.state.GetValue() == EACCOUNT_STATE_REGISTERED) a.UnsubscribeContacts();
      const eAccountState_tag next = reg ? EACCOUNT_STATE_REGISTERING : EACCOUNT_STATE_UNREGISTERING;
      // The retry of a refusal not told (the account still registering) changes nothing the
      // clients have not heard: a second "reg_state" would tell the same state again.
      const bool changes = a.state.GetValue() != next;
      a.SetState(next);
      if (phone && changes) {
        if (reg) phone->NotifyAccountRegistering(account_);
        else phone->NotifyAccountUnregistering(account_);
      }
      break;
    }
    case 5:
      if (reg) {
        a.SetState(EACCOUNT_STATE_NOT_REGISTERED);
        if (phone) phone->OnAccountUnregistrationCanceled(account_);
        a.SetState(EACCOUNT_STATE_REGISTERING);
        if (phone) phone->OnAccountRegistering(account_);
      } else {
        // Announced by the unregistration success that follows.
        a.SetState(EACCOUNT_STATE_CANCELING);
      }
      break;
    default:
      break;
  }
}

void CUser::OnIncomingCall(XWrapperImp::ICallControl* call, const char* remoteName, const char* remoteUser,
                           const char* remoteHost, const char* calledUser, int32_t answerAfter) {
  if (IAccountPhone* phone = Phone()) {
    phone->OnAccountIncomingCall(account_, call, remoteName, remoteUser, remoteHost, calledUser, answerAfter);
    return;
  }
  XWrapperImp::ReleaseControl(call);
}

void CUser::OnMessageReceived(const char* sender, const char* recipient, const char* contentType, int32_t length,
                              const uint8_t* body) {
  if (length < 0) {
    Log(__LINE__, eLogLevelError, u"Received chat message with negative length!");
    return;
  }
  Log(__LINE__, eLogLevelDebug,
      Concat(u"Chat message from unknown user : ", PickNonEmptyOrAnonymous(UTF8ToU16(sender), UTF8ToU16(recipient))));
  IAccountContactSubscriptions* subscriptions = account_->GetContactSubscriptions();
  if (!subscriptions) return;
  const std::string bytes = body != nullptr && length > 0
                                ? std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(length))
                                : std::string();
  subscriptions->DeliverUnclaimedMessage(sender ? sender : "", recipient ? recipient : "",
                                         contentType ? contentType : "", bytes);
}

void CUser::OnSmsReceived(int32_t, const char* sender, const char* text) {
  Log(__LINE__, eLogLevelDebug, Concat(u"SMS from : ", PickNonEmptyOrAnonymous(UTF8ToU16(sender), u"")));
  IAccountContactSubscriptions* subscriptions = account_->GetContactSubscriptions();
  if (subscriptions == nullptr || sender == nullptr || *sender == '\0') return;
  subscriptions->DeliverSms(sender, text != nullptr ? text : "");
}

void CUser::OnSubscriptionRequest(XWrapperImp::ISubsControl* subscription, const char*, const char* watcher,
                                  const char* host) {
  if (subscription == nullptr) return;
  // The subscription of the watcher's number answers it with the user's presence. Only the
  // From of the SUBSCRIBE names the watcher, so the server must authenticate it. The watcher
  // is its user at its host: a user of another domain is not the contact of that user at the
  // account's domain, and would see the user's presence as that contact.
  const std::u16string user = UTF8ToU16(watcher != nullptr ? watcher : "");
  // host is "host" or "host:port" ("[v6]:port"); a bare IPv6 host, which holds two colons or
  // more, goes in brackets.
  std::u16string place = UTF8ToU16(host != nullptr ? host : "");
  if (place.find(u':') != place.rfind(u':') && place.front() != u'[') place = u"[" + place + u"]";
  const std::u16string address = user.empty() || place.empty() ? user : u"sip:" + user + u"@" + place;
  IAccountContactSubscriptions* subscriptions = account_->GetContactSubscriptions();
  if (subscriptions && subscriptions->TakeWatcher(address, subscription)) return;
  // No contact of the account watches that number: the request is rejected (releasing the
  // control rejects it) rather than left unanswered with its control held.
  XWrapperImp::ReleaseControl(subscription);
}

void CUser::OnSubscriptionTerminated(XWrapperImp::ISubsControl* subscription, const char*) {
  // Only the subscription that took the control releases it: an ended watcher nobody took
  // was released when it arrived.
  if (IAccountContactSubscriptions* subscriptions = account_->GetContactSubscriptions())
    subscriptions->ReleaseWatcher(subscription);
}

void CUser::OnMessagesWaiting(bool waiting, int32_t newCount, int32_t oldCount, int32_t newUrgent, int32_t oldUrgent,
                              const char* messageAccount) {
  CAccount& a = *account_;
  bool changed = false;
  if (a.hasMessages.GetValue() != waiting) {
    a.hasMessages = CPropertyBoolean(waiting);
    changed = true;
  }
  auto update = [&changed](CPropertyIntegerBase<int>& property, int32_t count) {
    const int value = count < 0 ? 0 : count;  // negative: the server gave no count
    if (property.GetValue() == value) return;
    property = CPropertyIntegerBase<int>(value);
    changed = true;
  };
  update(a.newMessages, newCount);
  update(a.oldMessages, oldCount);
  update(a.newUrgentMessages, newUrgent);
  update(a.oldUrgentMessages, oldUrgent);
  if (messageAccount != nullptr && *messageAccount != '\0')
    a.voicemailCheckExtensionServer = CPropertyString(UTF8ToU16(messageAccount));
  if (IAccountPhone* phone = Phone()) phone->OnAccountVoiceMessage(account_, changed);
}

void CUser::OnServerForwarding(int32_t, const char* target, int32_t) {
  if (target == nullptr || *target == '\0')
    Log(__LINE__, eLogLevelDebug, Concat(u"Serverside forwarding disabled for account ", account_->name));
  else
    Log(__LINE__, eLogLevelDebug,
        Concat(u"Serverside forwarding to ", UTF8ToU16(target), u" for account ", account_->name));
}

void CUser::WithdrawLatePublication() {
  if (account_ && account_->userControl && account_->state.GetValue() == EACCOUNT_STATE_NOT_REGISTERED)
    account_->userControl->CancelPublication();
}
