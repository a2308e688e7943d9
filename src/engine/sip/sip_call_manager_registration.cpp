// The registration callbacks of the SIP call manager (sip_call_manager.h): every outcome of
// every REGISTER the dialog usage manager runs arrives here on the SIP thread with m_Mutex
// held. Each finds the account that owns the registration and drives its state: success
// with the Via rport/received check (RFC 3581) and re-binding, failure with the timed retry
// (a registration that held and is refused also ends the account's subscriptions), removal
// of bindings, the stack's own retries with the growing REGISTER time-out, and the
// refresh and retry notices.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_headers_event.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_log_redaction.h"
#include "engine/sip/sip_probe.h"
#include "engine/sip/sip_q850.h"
#include "engine/sip/sip_text_checks.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

constexpr int kRegistering = 1;
// Failures that are not retried on a timer while the account may still retry at all.
bool IsNoRetryCode(int status) {
  return status == 400 || status == 405 || status == 924;
}
constexpr int kStatusOutboundMissing = 439;  // RFC 5626: first hop lacks outbound support
// A server may ask for a long wait; one that named more than an hour is tried after the hour
// (the person's "Register" tries at once anyway).
constexpr int64_t kMaxRetryAfterSeconds = 3600;

}  // namespace

int64_t RegistrationRetryDelay(int64_t backOff, const sip::SipMessage& response) {
  // RFC 3261 §20.33 and §21.5.4: not before the time the server asked for; the back-off
  // still holds when it is the longer wait.
  if (!response.exists(sip::h_RetryAfter) || !response.header(sip::h_RetryAfter).isWellFormed()) return backOff;
  const int64_t asked = std::min<int64_t>(response.header(sip::h_RetryAfter).value(), kMaxRetryAfterSeconds);
  return std::max(backOff, asked);
}

int64_t SpreadWithinMs(int64_t spanMs) {
  static thread_local std::mt19937 random{std::random_device{}()};
  if (spanMs <= 1) return 0;
  return std::uniform_int_distribution<int64_t>(0, spanMs - 1)(random);
}

int64_t SpreadRetryMs(int64_t intervalSeconds) {
  // Accounts that failed together (their server restarted, the network came back) would
  // otherwise come back together at every step: a wait drawn within the step spreads them, and
  // the longest interval, once reached, keeps the spread they have.
  const int64_t low = std::max<int64_t>(intervalSeconds, 1) * 1000;
  const int64_t high = std::min(2 * low, User::kMaxRetryInterval * 1000);
  if (high <= low) return low;
  return low + SpreadWithinMs(high - low);
}

int64_t RegistrationRetryWaitMs(int64_t backOff, const sip::SipMessage& response) {
  const int64_t least = RegistrationRetryDelay(backOff, response);
  if (least <= backOff) return SpreadRetryMs(backOff);
  // The server's time is the same for every account it sent away: drawn within a window past
  // it, as long as the time (at most the longest back-off step), they come back spread.
  const int64_t window = std::min(least, User::kMaxRetryInterval) * 1000;
  return least * 1000 + SpreadWithinMs(window);
}

namespace {

void Post(IEvent* event) {
  ApplEventQueue::GetInstance().Notify(event);
}

// Error record of a failure response for the account; the value the failure event carries.
int ReportFailure(const sip::SipMessage& response, uint64_t userId, const char* function) {
  std::vector<ErrorMsg::SipWarning> warnings;
  if (response.exists(sip::h_Warnings)) {
    for (const auto& warning : response.header(sip::h_Warnings)) {
      warnings.push_back({warning.code(), warning.text().c_str()});
    }
  }
  const int status = response.getResponseCode();
  return ErrorMsg::ReportSipResponse(response.isExternal(), response.isResponse(), status,
                                     response.header(sip::h_StatusLine).reason().c_str(), SipCodeToQ850Cause(status),
                                     warnings, kOwnerUser, static_cast<std::intptr_t>(userId), __FILE__, __LINE__,
                                     function);
}

int PortOf(const SocketAddress& address) {
  if (address.isV4()) return ntohs(address.v4.sin_port);
  if (address.isV6()) return ntohs(address.v6.sin6_port);
  return 0;
}

}  // namespace

// Executed by DUM on the SIP thread with m_Mutex held; registers only an account that is
// still waiting for its retry.
class SipCallManager::RegistrationRetry : public sip::DumCommand {
 public:
  RegistrationRetry(SipCallManager& manager, uint64_t userId) : m_Manager(manager), m_UserId(userId) {}
  void executeCommand() override { m_Manager.InternalRegisterUser(m_UserId, 3, false, true); }

 private:
  SipCallManager& m_Manager;
  uint64_t m_UserId;
};

std::shared_ptr<SipUser> SipCallManager::FindUserByRegistration(const sip::ClientRegistrationHandle& h) {
  return m_Users.FindByRegistration(h);
}

std::shared_ptr<SipUser> SipCallManager::FindUserByCallId(const sip::SipMessage& response) {
  if (!response.exists(sip::h_CallId)) return nullptr;
  return m_Users.FindByCallId(response.header(sip::h_CallId).value());
}

void SipCallManager::RecordRegistration(SipUser& user, const sip::ClientRegistrationHandle& h) {
  m_Users.RecordRegistration(user, h);
}

void SipCallManager::ForgetRegistration(SipUser& user) { m_Users.ForgetRegistration(user); }

// Registrations that belong to no account (the account probe's) are made in a dialog set
// that handles its own registration callbacks; null for every other registration.
static RegAppDialogSet* FindRegAppDialogSet(sip::DialogUsageManager& dum, const sip::ClientRegistrationHandle& h) {
  if (!h.isValid()) return nullptr;
  const sip::AppDialogSetHandle set = dum.findAppDialogSet(h->getDialogSetId());
  return set.isValid() ? dynamic_cast<RegAppDialogSet*>(set.get()) : nullptr;
}

void SipCallManager::onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response) {
  if (RegAppDialogSet* set = FindRegAppDialogSet(m_Dum, h)) {
    set->onSuccess(h, response);
    return;
  }
  std::shared_ptr<SipUser> user = FindUserByRegistration(h);
  if (!user) user = FindUserByCallId(response);
  if (!user) {
    // The account went while its REGISTER was under way: without this the stack would keep
    // refreshing a binding nobody owns.
    if (h.isValid()) {
      SCM_LOG(kInfo, "onSuccess: no account for " << response.brief() << ", removing the binding");
      h->end();
    }
    return;
  }
  const uint64_t id = user->GetId();
  user->SetGrantedExpiry(h.isValid() ? h->getExpires() : 0);
  SCM_LOG(kInfo, "onSuccess user id= " << id << ", response= " << response.brief());
  if (h.isValid()) {
    // A contact may carry the account's push token: it is logged by its length only.
    for (const sip::NameAddr& contact : h->allContacts()) SCM_LOG(kDebug, "          " << ContactForLog(contact));
  }
  const UserState_tag state = user->GetState();
  switch (state) {
    case USER_REGISTERING:
    case USER_REREGISTERING:
    case USER_RPORTREG:
    case USER_REPLACEREG:
      break;
    case USER_REGCANCEL:
      // The application cancelled while the REGISTER was under way: undo it now.
      user->SetState(USER_REGISTERED);
      RecordRegistration(*user, h);
      user->m_RegistrationFlow = response.getSource();
      user->Unregister(0);
      RefreshCallsAfterRegistration(*user, false);
      return;
    default:
      SCM_LOG(kWarning, "onSuccess: ignoring in state " << static_cast<int>(state));
      return;
  }
  RecordRegistration(*user, h);
  user->m_RegistrationFlow = response.getSource();
  // A binding made again with the address the registrar saw is no registration yet: the
  // account is told registered once that binding is made.
  if (RebindAfterRport(*user, h, state, response)) return;
  user->onRegistrationSuccess(response.header(sip::h_From).uri());
  if (user->m_HeaderDump) Post(new SipHeadersEvent(id, response, false));
  if (user->m_ReplaceAfterChange) {
    SCM_LOG(kDebug, "User is flagged for registration reset");
    user->m_ReplaceAfterChange = false;
    ReplaceUserRegistrationInLock(user, false);
    return;
  }
  SCM_LOG(kDebug, "Applying reg event subscription");
  ApplyRegEventSubscription(user, user->m_RegEventSubscription);
  // The account takes texts again; those that lost their pager unanswered go out again.
  m_ContactHandler.ResendPendingMessages(id);
  // A server that refused the account's publication may take it after this registration.
  m_Publisher.AllowPublishing(id);
  // A mailbox asked for before the outbound proxy was chosen is subscribed now, through it.
  m_MwiHandler.StartWaiting(id);
  // Subscriptions held while the server refused the account's credentials go out again.
  for (SipClientSubHelper* helper : std::initializer_list<SipClientSubHelper*>{
           &m_MwiHandler, &m_RegInfoHandler, &m_DialogHandler, &m_PresenceWatcher, &m_FeatureSync})
    helper->ResumeHeld(id);
  m_ContactHandler.ResumeHeld(id);
  // A replaced registration (new address or server) moves the account's calls to it too,
  // once: the mark goes with the success it was set for, where it stayed and every later
  // registration after a failure or a retry sent each call a re-INVITE.
  if (std::exchange(user->m_ReplacePending, false)) RefreshCallsAfterRegistration(*user, true);
}

void SipCallManager::RefreshCallsAfterRegistration(const SipUser& user, bool registered) {
  std::vector<std::shared_ptr<SipCall>> calls;
  for (const auto& [callId, call] : m_Calls) {
    if (call->GetUserId() == user.GetId()) calls.push_back(call);
  }
  for (const auto& call : calls) {
    const bool waited = std::exchange(call->m_RefreshAfterRegistration, false);
    // Every call moves, whatever its state: one in talk or held sends its re-INVITE (now, or
    // once STUN answers), which asks the peer as well; one ringing out once it is answered;
    // one with a re-INVITE under way (a hold, a resume, a refresh) once that has ended.
    // Before, a held call and one with its own re-INVITE out kept the gone address.
    if (registered) {
      // A call ringing out from an address that is gone would never hear its answer (the
      // callee's 200 goes to the INVITE's Via): it ends here with a CANCEL, where it read
      // ringing for good while the callee that answered sat in a silent call.
      if (call->RingsOutUnheard()) {
        SCM_LOG(kInfo, "RefreshCallsAfterRegistration: call " << call->GetCallId() << " rang out from "
                                                               << call->m_InviteSentBy << ", gone; cancelling");
        FailCall(call, sip_errors::kConnectionLost, -1, "RefreshCallsAfterRegistration");
        continue;
      }
      std::weak_ptr<SipCall> moving = call;
      if (WaitsForReinvite(*call, "RefreshCallsAfterRegistration", [moving] {
            if (std::shared_ptr<SipCall> later = moving.lock()) later->Refresh(1);
          }))
        continue;
      call->Refresh(1);
    }
    // A registration that failed offers nothing: a call that waited for it asks its peer.
    if (!waited || (registered && call->RefreshOffers())) continue;
    if (sip::InviteSession* session = call->GetInviteSession()) session->refreshNow();
  }
}

// RFC 3581: the registrar reports in the top Via the address it saw. When that is neither
// what the account announced nor what it re-bound to last time, the bindings are removed
// and registered again with the seen address (onRemoved / onFailure continue).
bool SipCallManager::RebindAfterRport(SipUser& user, const sip::ClientRegistrationHandle& h, UserState_tag entryState,
                                      const sip::SipMessage& response) {
  if (!user.m_Rport || !response.exists(sip::h_Vias) || response.header(sip::h_Vias).empty()) return false;
  const sip::Via& via = response.header(sip::h_Vias).front();
  // A value that is no port counts as none: the registrar's answer is incomplete.
  const int rport = via.exists(sip::p_rport) ? PortFromText(via.param(sip::p_rport)) : 0;
  const sip::Data received = via.exists(sip::p_received) ? via.param(sip::p_received) : sip::Data();
  SCM_LOG(kDebug, "onSuccess: got rport= " << rport << " received= " << received);
  SCM_LOG(kDebug, "onSuccess: my host= " << via.sentHost() << ":" << via.sentPort());
  if (rport < 1 || received.empty()) {
    SCM_LOG(kDebug, "onSuccess: incomplete rport response! Abandon the rport and not re-bind the previous contact!");
    return false;
  }
  const int lastPort = PortOf(user.m_ReceivedAddress);
  if (lastPort != 0 || !user.m_ReceivedHost.empty()) {
    SCM_LOG(kDebug, "onSuccess: last rport= " << lastPort << " received= " << user.m_ReceivedHost);
  }
  if (received.isEqualNoCase(via.sentHost()) && rport == via.sentPort()) return false;
  if (rport == lastPort && received.isEqualNoCase(user.m_ReceivedHost)) {
    SCM_LOG(kDebug, "onSuccess: will not re-bind the previous contact");
    return false;
  }
  // This success is the re-binding already: a second change is not chased.
  if (entryState == USER_RPORTREG) {
    SCM_LOG(kDebug, "onSuccess: binding differs after rport, giving up");
    return false;
  }
  SCM_LOG(kDebug, "onSuccess: dropping binding");
  user.SetReceivedAddress(received, rport);
  user.SetState(USER_RPORTDEL);
  user.m_ReplaceAfterChange = false;
  if (!h.isValid()) {
    SCM_LOG(kError, "onSuccess: already removing");
    return true;
  }
  try {
    h->removeMyBindings(true);
  } catch (const std::exception&) {
    SCM_LOG(kError, "onSuccess: already removing");
  }
  return true;
}

void SipCallManager::onFailure(sip::ClientRegistrationHandle h, const sip::SipMessage& response) {
  if (RegAppDialogSet* set = FindRegAppDialogSet(m_Dum, h)) {
    set->onFailure(h, response);
    return;
  }
  std::shared_ptr<SipUser> user = FindUserByRegistration(h);
  if (!user) user = FindUserByCallId(response);
  if (!user) return;
  const uint64_t id = user->GetId();
  SCM_LOG(kInfo, "onFailure: user id= " << id << " response= " << response.brief());
  user->SetGrantedExpiry(0);
  UserState_tag state = user->GetState();
  if (state != USER_RPORTDEL) user->SetReceivedAddress(sip::Data(), 0);
  // Calls waiting for this registration ask their peers now; a removal before a new
  // REGISTER goes on below, and they wait for that one.
  if (state != USER_RPORTDEL && state != USER_REPLACEDEL) RefreshCallsAfterRegistration(*user, false);
  ForgetRegistration(*user);
  user->m_RegDialogSet = sip::AppDialogSetHandle();
  switch (state) {
    case USER_UNREGISTERED:
    case USER_UNREGISTERING:
    case USER_REGCANCEL:
      // Gone from the registrar anyway.
      user->onUnregistrationSuccess();
      user->SetState(USER_UNREGISTERED);
      return;
    case USER_RPORTDEL:
    case USER_REPLACEDEL:
      SCM_LOG(kInfo, "onFailure: was removing for rport/replace; continuing anyway");
      user->onUnregistrationSuccess(state != USER_RPORTDEL);
      user->Register(2);
      return;
    case USER_REGISTERED:
    case USER_REREGISTERING:
    case USER_RPORTREG:
    case USER_REPLACEREG:
      // A refresh, re-binding or replacement of a registration that held.
      user->m_RegistrationLost = true;
      break;
    case USER_REGISTERING: break;
    default:
      SCM_LOG(kWarning, "onFailure: ignoring in state " << static_cast<int>(state));
      return;
  }
  const int status = response.getResponseCode();
  user->m_StoppedByCertificate = status == sip::kLocalCertificateFailure;
  // A redirect is the server's answer, not a failure of the connection or the outbound
  // proxy: neither is changed for it, so that the back-off goes on as without a proxy.
  if (status < 300 || status >= 400) user->HandleRegistrationFailure(response);
  // Credentials refused a first time are tried once more before the refusal is told: the
  // server may have taken the answer for a challenge of its own that it no longer knows.
  const bool refused = status == 401 || status == 407;
  const bool firstRefusal = refused && user->NoteCredentialRefusal() < 2;
  if (!firstRefusal) {
    SCM_LOG(kInfo, "Notifying onUserRegistrationFailure( " << id << ", 1 )");
    Post(new CUserRegistrationFailure(id, kRegistering, ReportFailure(response, id, "onFailure")));
    // The registration the account had is gone: the subscriptions it held end with it and
    // start again with the next one (onSuccess resumes them), where they went on refreshing
    // for an account the server had refused.
    if (user->m_RegistrationLost) {
      user->m_RegistrationLost = false;
      for (SipClientSubHelper* helper : std::initializer_list<SipClientSubHelper*>{
               &m_MwiHandler, &m_RegInfoHandler, &m_DialogHandler, &m_PresenceWatcher, &m_FeatureSync})
        helper->HoldAccount(id);
    }
    m_ContactHandler.AccountDown(id, &response);
  }
  if (IsNoRetryCode(status) && user->CanRetryRegistration()) {
    SCM_LOG(kInfo, "onFailure: no automatic retry for this code= " << status);
    user->SetState(USER_FAILURE);
    return;
  }
  // RFC 3261 §21.4.4: a 403 is not to be repeated. Credentials refused twice are not tried
  // again either, by this or any other request of the account: each answer counts at the
  // server, whose lockout would trip and could stay after the password is mended. New
  // credentials or the person's "Register" try again.
  if (status == 403 || (refused && !firstRefusal)) {
    SCM_LOG(kInfo, "onFailure: no automatic retry after a refusal, code= " << status);
    user->SetState(USER_FAILURE);
    user->WithholdCredentials();
    return;
  }
  user->SetState(USER_LOCALRETRY);
  const int64_t interval = user->GetRetryInterval();
  const int64_t ms = RegistrationRetryWaitMs(interval, response);
  const int64_t seconds = ms / 1000;
  SCM_LOG(kInfo, "onFailure: will retry automatically after " << ms << " ms");
  Post(new CRegistrationRetrying(id, kRegistering, static_cast<int32_t>(seconds)));
  user->IncreaseRetryInterval();
  if (status == kStatusOutboundMissing) Post(new CUserSipOutboundMissing(id));
  ScheduleRegistrationRetry(id, ms);
}

// The task runs on the timer thread, where the manager may be going away meanwhile; the
// REGISTER itself is built on the SIP thread, which owns the stack's per-thread state (a
// request built on the timer thread left OpenSSL's random state of that thread behind).
void SipCallManager::ScheduleRegistrationRetry(uint64_t userId, int64_t ms) {
  std::weak_ptr<Liveness> liveness = m_Liveness;
  utils::TimerQueue::GetInstance().Schedule(
      [liveness, userId] {
        std::shared_ptr<Liveness> alive = liveness.lock();
        if (!alive) return;
        std::lock_guard lock(alive->mutex);
        SipCallManager* manager = alive->manager;
        if (manager == nullptr) return;
        SCM_LOG(kDebug, "Retrying registration for user " << userId);
        manager->m_Dum.post(std::make_unique<RegistrationRetry>(*manager, userId));
      },
      m_TimerOwnerId, static_cast<uint64_t>(ms));
}

void SipCallManager::onRemoved(sip::ClientRegistrationHandle h, const sip::SipMessage& response) {
  if (RegAppDialogSet* set = FindRegAppDialogSet(m_Dum, h)) {
    set->onRemoved(h, response);
    return;
  }
  std::shared_ptr<SipUser> user = FindUserByRegistration(h);
  if (!user) return;
  const uint64_t id = user->GetId();
  SCM_LOG(kInfo, "onRemoved: user id= " << id << " response= " << response.brief());
  user->SetGrantedExpiry(0);
  const UserState_tag state = user->GetState();
  if (state != USER_REGISTERED && state != USER_UNREGISTERING && state != USER_RPORTDEL && state != USER_REPLACEDEL &&
      state != USER_FAILURE) {
    SCM_LOG(kWarning, "onRemoved: ignoring for state " << static_cast<int>(state));
    return;
  }
  user->onUnregistrationSuccess(state != USER_RPORTDEL);
  ForgetRegistration(*user);
  user->m_RegDialogSet = sip::AppDialogSetHandle();
  if (state != USER_RPORTDEL) user->SetReceivedAddress(sip::Data(), 0);
  if (state != USER_RPORTDEL && state != USER_REPLACEDEL) {
    user->SetState(USER_UNREGISTERED);
    return;
  }
  // The old bindings of a re-binding or replacement are gone; for a re-binding the new
  // REGISTER carries the address the registrar saw.
  SCM_LOG(kInfo, "onRemoved: binding dropped; fixing (rport/replace)");
  user->Register(2);
}

int SipCallManager::onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::SipMessage& response) {
  if (RegAppDialogSet* set = FindRegAppDialogSet(m_Dum, h)) return set->onRequestRetry(h, retrySeconds, response);
  (void)retrySeconds;  // only for registrations of no account, which the engine has none of yet
  std::shared_ptr<SipUser> user = FindUserByRegistration(h);
  if (!user) user = FindUserByCallId(response);
  if (!user) return -1;
  if (!HaveConnectivity()) {
    SCM_LOG(kInfo, "onRequestRetry: giving up on retry as there is no connectivity at all");
    if (m_CallManager != nullptr) m_CallManager->NetworkChanged(false, false);
    return -1;
  }
  const int status = response.getResponseCode();
  // A new connection for the next attempt (nothing to close over UDP).
  if (status == 408 || status == 923 || status == 503) TerminateUserConnection(user);
  const UserState_tag state = user->GetState();
  if (state == USER_UNREGISTERING || state == USER_REGCANCEL) return -1;
  if (user->m_Registration.getId() == 0) RecordRegistration(*user, h);
  if (state == USER_REGISTERED) user->SetState(USER_REREGISTERING);
  user->HandleRegistrationFailure(response);
  if (state != USER_REGISTERING && state != USER_REREGISTERING && state != USER_RPORTREG &&
      state != USER_REPLACEREG) {
    // A registered account whose refresh timed out goes on through onFailure.
    SCM_LOG(kInfo, "onRequestRetry: giving up in state= " << static_cast<int>(state));
    return -1;
  }
  // The back-off lies in the REGISTER transaction time-out, not in a timer of ours; drawn
  // within its step, as the timer's wait is.
  m_Stack.setRegisterTimeoutMs(SpreadRetryMs(user->GetRetryInterval()));
  if (!user->CanRetryRegistration()) {
    SCM_LOG(kInfo, "onRequestRetry: User rejected register retry in state= " << static_cast<int>(state));
    return -1;
  }
  user->UpdateContact();
  user->IncreaseRetryInterval();
  const uint64_t id = user->GetId();
  const int code = ReportFailure(response, id, "onRequestRetry");
  SCM_LOG(kInfo, "Notifying onUserRegistrationFailure( " << id << ", " << 1 << " , " << code << ")");
  Post(new CUserRegistrationFailure(id, kRegistering, code));
  Post(new CRegistrationRetrying(id, kRegistering, 0));
  // Its texts would each wait out a time-out behind the first one.
  m_ContactHandler.AccountDown(id, &response);
  // Calls waiting for the registration ask their peers now rather than after the next try.
  RefreshCallsAfterRegistration(*user, false);
  return 0;
}

void SipCallManager::onRegistrationRefresh(sip::ClientRegistrationHandle h, bool userRefresh) {
  std::shared_ptr<SipUser> user = FindUserByRegistration(h);
  if (user && !userRefresh) Post(new CRegistrationStarting(user->GetId(), kRegistering, kRegStartStackRefresh));
}

void SipCallManager::onRegistrationRetry(sip::ClientRegistrationHandle h, bool firstRegistration) {
  (void)firstRegistration;
  std::shared_ptr<SipUser> user = FindUserByRegistration(h);
  if (user) Post(new CRegistrationStarting(user->GetId(), kRegistering, kRegStartRetry));
}

}  // namespace qtx
