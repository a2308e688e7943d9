// The common client-subscription logic of the engine's event-package handlers
// (sip_client_sub_helper.h).
#include "engine/sip/sip_client_sub_helper.h"

#include <algorithm>
#include <utility>

#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {

// The state is kept as a plain int32_t, so a value outside the enum can reach this switch; it
// prints as "unknown".
const char* SipClientSubHelper::ClientSub::StateName(int32_t state) {
  switch (state) {
    case kIdle: return "idle";
    case kQueued: return "queued";
    case kSubscribing: return "subscribing";
    case kSubscribed: return "subscribed";
    case kStackRetry: return "stack-retry";
    case kLocalRetry: return "local-retry";
    case kTerminating: return "terminating";
    default: return "unknown";
  }
}

// An empty URI is stored as empty text, which GetTarget turns back into a default NameAddr instead
// of parsing it.
SipClientSubHelper::ClientSub::ClientSub(uint64_t userId, const sip::NameAddr& target, uint64_t subscriptionTime,
                                         SipInversionInterfaces* owner)
    : m_UserId(userId), m_SubscriptionTime(subscriptionTime),
      m_Target(target.uri().empty() ? sip::Data() : target.valueText()), m_Owner(owner) {}

sip::NameAddr SipClientSubHelper::ClientSub::GetTarget() const {
  return m_Target.empty() ? sip::NameAddr() : sip::NameAddr(m_Target);
}

// Returns the stored delay, then stores the next one. With 40 stored it returns 40 and stores
// min(80, 60) = 60; from then on it returns 60 and stores min(120, 60) = 60, until
// ResetRetryDelay.
int64_t SipClientSubHelper::ClientSub::NextRetryDelay() {
  const int64_t delay = m_RetryDelay;
  m_RetryDelay = std::min(delay * 2, kMaxRetryDelay);
  return delay;
}

// Looks the account up on each call, so a change of profile is picked up. Null when there is no
// owner, no such account or no profile on it; callers must test for it.
std::shared_ptr<sip::UserProfile> SipClientSubHelper::ClientSub::GetUserProfile() const {
  if (m_Owner == nullptr) return nullptr;
  std::shared_ptr<SipUser> user = m_Owner->GetSipUser(m_UserId);
  if (!user || !user->GetProfile()) return nullptr;
  return user->GetProfile();
}

sip::NameAddr SipClientSubHelper::OwnAddressSub::GetTarget() const {
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(GetUserId()) : nullptr;
  return user ? user->GetAor() : sip::NameAddr();
}

// GetTarget is virtual, so logging an OwnAddressSub looks its account up through the owner.
std::ostream& operator<<(std::ostream& out, const SipClientSubHelper::ClientSub& sub) {
  return out << "ClientSub " << static_cast<const void*>(&sub) << " user=" << sub.GetUserId()
             << " state=" << SipClientSubHelper::ClientSub::StateName(sub.GetState()) << " target=" << sub.GetTarget();
}

void SipClientSubHelper::DelayedStartRequest::Execute() {
  std::shared_ptr<ClientSub> sub = m_Sub.lock();
  if (!sub) return;  // the handler dropped the record meanwhile
  std::lock_guard lock(m_Helper.m_Lock);
  // The state is read under the helper's lock because HoldAccount may have moved the record to
  // kLocalRetry after the queue took this request; such a start must send nothing.
  if (sub->GetState() == ClientSub::kQueued) m_Helper.StartSubscription(sub);
}

SipClientSubHelper::SipClientSubHelper(SipInversionInterfaces* owner, bool acceptTermination)
    : m_AcceptTermination(acceptTermination), m_Owner(owner), m_Alive(std::make_shared<SipClientSubHelper*>(this)) {
  m_Scheduler = TimerQueueScheduler(m_TimerOwner);
}

SipClientSubHelper::~SipClientSubHelper() {
  // Dropped before the timers are released: a timer or posted task that looks from here on finds
  // its weak pointer expired and returns without touching the helper.
  m_Alive.reset();
  utils::TimerQueue::ReleaseOwner(&m_TimerOwner);
}

// The callbacks log this before they test m_Dum, so it has to cope with a null one.
sip::Data SipClientSubHelper::From(const sip::ClientSubscriptionHandle& h) {
  return m_Dum != nullptr ? m_Dum->FromOf(h) : sip::Data();
}

// Sends only when the account exists and its credentials are not withheld. On that path a pending
// request stays active until onUpdateActive, onRequestRetry or onTerminated releases it; the two
// early exits after the account checks release it themselves, since no answer will come.
void SipClientSubHelper::StartSubscription(const std::shared_ptr<ClientSub>& sub) {
  if (!sub || m_Dum == nullptr) {
    SCM_LOG(kDebug, "StartSubscription: missing initialization");
    return;
  }
  SCM_LOG(kDebug, "StartSubscription: sub= " << *sub);
  if (m_Owner != nullptr && !m_Owner->GetSipUser(sub->GetUserId())) {
    // Nothing to subscribe from: the record stays idle; its queued start, if any, frees its
    // slot so the account's other subscriptions go on.
    SCM_LOG(kDebug, "StartSubscription: no account, staying idle");
    sub->SetState(ClientSub::kIdle);
    ReleasePendingRequest(*sub);
    return;
  }
  if (HoldWhileWithheld(sub)) {
    ReleasePendingRequest(*sub);
    return;
  }
  {
    std::lock_guard held(m_HeldLock);
    // Removes dead entries and this record's earlier one before adding it again. A record
    // restarted five times still has one entry, so HoldAccount handles it once and the list does
    // not grow with retries.
    m_Started.erase(std::remove_if(m_Started.begin(), m_Started.end(),
                                   [&](const std::weak_ptr<ClientSub>& w) { return w.expired() || w.lock() == sub; }),
                    m_Started.end());
    m_Started.push_back(sub);
  }
  sub->SetState(ClientSub::kSubscribing);
  sub->StartCounting();
  // The move leaves m_OneShotBody null, so the following SUBSCRIBE carries no body unless the
  // subclass sets a new one. The early returns above leave the body in place for whichever record
  // starts next.
  m_Dum->Subscribe(*this, sub, std::move(m_OneShotBody));
}

// Describes the failure by what arrived: a response gives its code and reason, such as "503
// Service Unavailable", a NOTIFY its Subscription-State value, and a null message "no answer".
void SipClientSubHelper::WarnOnce(ClientSub& sub, const sip::SipMessage* msg, const char* what) {
  std::string answer = "no answer";
  if (msg != nullptr && msg->isResponse()) {
    answer = std::to_string(msg->getResponseCode()) + " " + msg->header(sip::h_StatusLine).reason().str();
  } else if (msg != nullptr && msg->exists(sip::h_SubscriptionState)) {
    answer = "a NOTIFY \"" + msg->header(sip::h_SubscriptionState).valueText().str() + "\"";
  }
  // The flag is cleared in onUpdateActive once a second active NOTIFY arrives, so a server that
  // accepts and ends each subscription at once causes one warning, not one per attempt.
  if (sub.FailureLogged()) {
    SCM_LOG(kDebug, "the \"" << GetEventType() << "\" subscription of user " << sub.GetUserId() << " failed again: "
                              << answer);
    return;
  }
  sub.SetFailureLogged(true);
  SCM_LOG(kWarning, "the \"" << GetEventType() << "\" subscription of user " << sub.GetUserId() << " to "
                              << sub.GetTarget() << " failed: " << answer << "; " << what);
}

bool SipClientSubHelper::HoldWhileWithheld(const std::shared_ptr<ClientSub>& sub) {
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(sub->GetUserId()) : nullptr;
  if (!user || !user->AreCredentialsWithheld()) return false;
  SCM_LOG(kDebug, "StartSubscription: the account's credentials are refused, waiting for its registration: " << *sub);
  MarkHeld(sub);
  return true;
}

// A held record shares kLocalRetry with records waiting on a timer; only its entry in m_Held tells
// them apart, which is why the callbacks ask IsHeld besides the state.
void SipClientSubHelper::MarkHeld(const std::shared_ptr<ClientSub>& sub) {
  sub->SetState(ClientSub::kLocalRetry);
  // Must come before m_HeldLock is taken here: IsHeld locks the same non-recursive mutex. The
  // caller's outer lock keeps a second MarkHeld from adding the record between the test and the
  // push.
  if (IsHeld(sub)) return;
  std::lock_guard held(m_HeldLock);
  m_Held.push_back(sub);
}

bool SipClientSubHelper::IsHeld(const std::shared_ptr<ClientSub>& sub) {
  std::lock_guard held(m_HeldLock);
  return std::any_of(m_Held.begin(), m_Held.end(), [&](const std::weak_ptr<ClientSub>& w) { return w.lock() == sub; });
}

// Works in two passes. Strong references are collected under m_HeldLock, which is released before
// m_Lock is taken; StartSubscription and MarkHeld take m_HeldLock with m_Lock already held, so
// nesting them the other way round here could deadlock.
void SipClientSubHelper::HoldAccount(uint64_t userId) {
  std::vector<std::shared_ptr<ClientSub>> subs;
  {
    std::lock_guard held(m_HeldLock);
    for (const auto& w : m_Started)
      if (std::shared_ptr<ClientSub> sub = w.lock(); sub && sub->GetUserId() == userId) subs.push_back(std::move(sub));
  }
  std::lock_guard lock(m_Lock);
  for (const auto& sub : subs) {
    switch (sub->GetState()) {
      case ClientSub::kIdle:
      case ClientSub::kTerminating: continue;  // nothing runs, or it ends anyway
      case ClientSub::kQueued:
        if (m_RequestQueue != nullptr && sub->GetPendingRequest())
          m_RequestQueue->RemoveQueued(sub->GetPendingRequest());
        sub->ClearPendingRequest();
        break;
      default:
        // Its refreshes would go on for a registration the server refused, and its
        // notifications keep coming to a phone that reads not registered.
        if (m_Dum != nullptr && sub->GetHandle().getId() != 0) m_Dum->End(sub->GetHandle());
        // A record still subscribing may have no handle yet, so there is nothing to end above. Its
        // late NOTIFY is then caught by the IsHeld tests in the update callbacks, which end the
        // subscription on arrival.
        sub->SetHandle(sip::ClientSubscriptionHandle());
        break;
    }
    SCM_LOG(kDebug, "HoldAccount: the registration was refused, waiting for the next one: " << *sub);
    // The record is now in kLocalRetry, so an onTerminated for the subscription just ended returns
    // early and starts no timer.
    MarkHeld(sub);
  }
}

// Takes the account's records out of m_Held before restarting them. Left in the list, a restarted
// record would still count as held and onUpdateActive would end its new subscription at the first
// NOTIFY.
void SipClientSubHelper::ResumeHeld(uint64_t userId) {
  std::vector<std::shared_ptr<ClientSub>> resumed;
  {
    std::lock_guard held(m_HeldLock);
    for (auto it = m_Held.begin(); it != m_Held.end();) {
      std::shared_ptr<ClientSub> sub = it->lock();
      if (sub && sub->GetUserId() != userId) {
        ++it;
        continue;
      }
      if (sub) resumed.push_back(std::move(sub));
      // Reached for this account's records and also for expired entries of any account, which are
      // dropped in passing.
      it = m_Held.erase(it);
    }
  }
  std::lock_guard lock(m_Lock);
  for (const auto& sub : resumed) {
    // Ended or restarted meanwhile: nothing waits any more.
    if (sub->GetState() != ClientSub::kLocalRetry) continue;
    SCM_LOG(kDebug, "ResumeHeld: " << *sub);
    // The delay reached before the hold says nothing about the new registration, so a failure
    // after this waits 10 s again.
    sub->ResetRetryDelay();
    DelayedStart(sub);
  }
}

void SipClientSubHelper::DelayedStart(const std::shared_ptr<ClientSub>& sub) {
  if (!sub) return;
  if (m_RequestQueue == nullptr) {
    StartSubscription(sub);
    return;
  }
  auto request = std::make_shared<DelayedStartRequest>(*this, sub);
  sub->SetPendingRequest(request);
  // The request and the state are set before Add, because Execute starts only a record it finds in
  // kQueued. Add must not run the request within this call: onLocalRetry and ResumeHeld come here
  // holding m_Lock, which Execute locks too.
  sub->SetState(ClientSub::kQueued);
  m_RequestQueue->Add(request);
}

void SipClientSubHelper::StopSubscription(const std::shared_ptr<ClientSub>& sub) {
  if (!sub || m_Dum == nullptr) {
    SCM_LOG(kDebug, "StopSubscription: missing initialization");
    return;
  }
  SCM_LOG(kDebug, "StopSubscription: " << *sub);
  switch (sub->GetState()) {
    case ClientSub::kQueued:
      SCM_LOG(kDebug, "StopSubscription: removing from queue");
      if (m_RequestQueue != nullptr && sub->GetPendingRequest()) {
        m_RequestQueue->RemoveQueued(sub->GetPendingRequest());
        sub->ClearPendingRequest();
      }
      break;
    case ClientSub::kSubscribed:
      SCM_LOG(kDebug, "StopSubscription: ending subscription ");
      // Set before End, so that the onTerminated that follows is read as the confirmation of this
      // stop and not as a failure to retry.
      sub->SetState(ClientSub::kTerminating);
      m_Dum->End(sub->GetHandle());
      break;
    // The timer is not cancelled. When it fires, onLocalRetry finds the state is no longer
    // kLocalRetry and does nothing.
    case ClientSub::kLocalRetry:
      SCM_LOG(kDebug, "StopSubscription: ending local retries immediately");
      sub->SetState(ClientSub::kTerminating);
      break;
    case ClientSub::kTerminating: SCM_LOG(kDebug, "StopSubscription: already terminating"); break;
    // Idle, subscribing and stack-retry records have no established subscription to end here. The
    // mark takes effect at the next callback: onUpdateActive ends the subscription, and
    // onRequestRetry answers -1.
    default:
      SCM_LOG(kDebug, "StopSubscription: state=" << sub->GetState() << ", will cancel next retry/notify");
      sub->SetState(ClientSub::kTerminating);
      break;
  }
}

void SipClientSubHelper::LocalRetry(const std::shared_ptr<ClientSub>& sub) {
  sub->SetState(ClientSub::kLocalRetry);
  const uint64_t delayMs = static_cast<uint64_t>(sub->NextRetryDelay()) * 1000;
  // The timer gets its own copies, so it reads no member of the helper. It checks for life twice,
  // on firing and again in the posted task, as the helper may go in between. The record is
  // captured strongly and lives at least until the timer's work is dropped.
  std::weak_ptr<SipClientSubHelper*> alive = m_Alive;
  Dum* dum = m_Dum;
  // The DUM belongs to the SIP thread: the timer only posts the restart there.
  m_Scheduler(delayMs, [alive, dum, sub] {
    if (alive.expired() || dum == nullptr) return;
    dum->Post([alive, sub] {
      if (auto self = alive.lock()) (*self)->onLocalRetry(sub);
    });
  });
}

void SipClientSubHelper::onLocalRetry(const std::shared_ptr<ClientSub>& sub) {
  std::lock_guard lock(m_Lock);
  // A held record waits for its account's registration, not for its timer.
  if (sub->GetState() != ClientSub::kLocalRetry || IsHeld(sub)) return;
  SCM_LOG(kDebug, "onLocalRetry: retrying " << *sub << ", target aor= " << sub->GetTarget());
  DelayedStart(sub);
}

// Uses RemoveActive, for a request the queue has already handed out; one still waiting is taken
// out with RemoveQueued instead. It returns true once per queued start, by which onRequestRetry
// tells a paced start from a later refresh.
bool SipClientSubHelper::ReleasePendingRequest(ClientSub& sub) {
  if (m_RequestQueue == nullptr || !sub.GetPendingRequest()) return false;
  m_RequestQueue->RemoveActive(sub.GetPendingRequest());
  sub.ClearPendingRequest();
  return true;
}

// Marks the record subscribed but neither releases its pending request, counts towards
// NoteActiveNotify nor calls OnRealUpdate: the queue slot and the back-off wait for an active
// NOTIFY.
void SipClientSubHelper::OnUpdateWithoutContent(const char* name, const sip::ClientSubscriptionHandle& h) {
  SCM_LOG(kDebug, name << " for " << h.getId() << ", " << From(h));
  if (m_Dum == nullptr) return;
  std::shared_ptr<ClientSub> sub;
  if (!m_Dum->FindRecord(*this, h, sub)) {
    SCM_LOG(kDebug, name << ": unrecognized dialog set (ending)");
    m_Dum->End(h);
    return;
  }
  std::lock_guard lock(m_Lock);
  if (!sub) {
    SCM_LOG(kDebug, name << ": lost the sub (ending)");
    m_Dum->End(h);
    return;
  }
  SCM_LOG(kDebug, name << ": sub= " << *sub);
  sub->SetHandle(h);
  if (sub->GetState() == ClientSub::kTerminating || IsHeld(sub)) {
    SCM_LOG(kDebug, name << ": terminating now");
    m_Dum->End(h);
    return;
  }
  SCM_LOG(kDebug, name << ": state -> subscribed (no notification)");
  sub->SetState(ClientSub::kSubscribed);
}

void SipClientSubHelper::onUpdatePending(sip::ClientSubscriptionHandle h, const sip::SipMessage&, bool) {
  OnUpdateWithoutContent("onUpdatePending", h);
}

void SipClientSubHelper::onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::SipMessage&, bool) {
  OnUpdateWithoutContent("onUpdateExtension", h);
}

void SipClientSubHelper::onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify,
                                        bool outOfOrder) {
  SCM_LOG(kDebug, "onUpdateActive for " << h.getId() << ", " << From(h));
  if (m_Dum == nullptr) return;
  std::shared_ptr<ClientSub> sub;
  if (!m_Dum->FindRecord(*this, h, sub)) {
    SCM_LOG(kDebug, "onUpdateActive: unrecognized dialog set (ending)");
    m_Dum->End(h);
    return;
  }
  std::lock_guard lock(m_Lock);
  if (!sub) {
    SCM_LOG(kDebug, "onUpdateActive: lost the sub (ending)");
    m_Dum->End(h);
    return;
  }
  SCM_LOG(kDebug, "onUpdateActive: sub= " << *sub);
  // Comes before the terminating test so that the queue slot is freed even when the record is
  // being stopped or held.
  ReleasePendingRequest(*sub);
  // Answered after its account's registration was refused: it waits for the next one.
  if (sub->GetState() == ClientSub::kTerminating || IsHeld(sub)) {
    SCM_LOG(kDebug, "onUpdateActive: terminating now");
    m_Dum->End(h);
    return;
  }
  if (sub->GetState() == ClientSub::kLocalRetry) SCM_LOG(kDebug, "onUpdateActive: waking from local retry");
  // Leaving kLocalRetry also disarms a retry timer still running, since onLocalRetry acts only in
  // that state.
  sub->SetState(ClientSub::kSubscribed);
  sub->SetHandle(h);
  // The back-off starts over once the subscription holds: a server that accepts each one and
  // ends it at once would otherwise be asked again every 10 s for ever.
  if (sub->NoteActiveNotify()) {
    sub->ResetRetryDelay();
    sub->SetFailureLogged(false);
  }
  // Runs with m_Lock held, like the other OnReal calls: the subclass must not lock it again, but
  // may call StopSubscription, which takes no lock.
  OnRealUpdate(sub, notify, outOfOrder);
}

// Returns the seconds after which the stack retries, or -1 when it must not: the record is
// unknown, is being stopped, or is restarted by this class through its own timer or queue.
int SipClientSubHelper::onRequestRetry(sip::ClientSubscriptionHandle h, int retrySeconds, const sip::SipMessage& msg) {
  SCM_LOG(kDebug, "onRequestRetry for " << h.getId() << ", " << From(h));
  if (m_Dum == nullptr) return -1;
  std::shared_ptr<ClientSub> sub;
  if (!m_Dum->FindRecord(*this, h, sub)) {
    SCM_LOG(kDebug, "onRequestRetry: unrecognized dialog set (ending)");
    return -1;
  }
  std::lock_guard lock(m_Lock);
  if (!sub) {
    SCM_LOG(kDebug, "onRequestRetry: lost the sub (ending)");
    return -1;
  }
  SCM_LOG(kDebug, "onRequestRetry: sub= " << *sub);
  // Done before the switch so that each outcome frees the queue slot; the result is kept because
  // releasing clears the request that the later test depends on.
  const bool wasQueued = ReleasePendingRequest(*sub);
  switch (sub->GetState()) {
    case ClientSub::kIdle:
      SCM_LOG(kDebug, "onRequestRetry: will retry locally aor= " << sub->GetTarget());
      WarnOnce(*sub, &msg, "tried again on the back-off");
      LocalRetry(sub);
      OnRealRetry(sub);
      return -1;
    case ClientSub::kQueued: SCM_LOG(kDebug, "onRequestRetry: already in queue"); return -1;
    case ClientSub::kLocalRetry: SCM_LOG(kDebug, "onRequestRetry: already in a local retry"); return -1;
    case ClientSub::kTerminating:
      SCM_LOG(kDebug, "onRequestRetry: timeout unsubscribing, giving up on aor= " << sub->GetTarget());
      return -1;
    default: break;
  }
  WarnOnce(*sub, &msg, "tried again on the back-off");
  if (wasQueued) {
    // A start the queue paced: its retry goes back through the queue too.
    SCM_LOG(kDebug,
            "onRequestRetry: will retry locally for normal retry (using request queue) aor= " << sub->GetTarget());
    LocalRetry(sub);
    OnRealRetry(sub);
    return -1;
  }
  SCM_LOG(kDebug, "onRequestRetry: (re-)subscription failed, retrying, aor= " << sub->GetTarget());
  sub->SetState(ClientSub::kStackRetry);
  sub->SetHandle(sip::ClientSubscriptionHandle());
  const int64_t delay = sub->NextRetryDelay();
  OnRealRetry(sub);
  // The longer wait wins: with a back-off of 20 s, a retrySeconds of 5 gives 20 and one of 120
  // gives 120.
  return static_cast<int>(std::max<int64_t>(delay, retrySeconds));
}

void SipClientSubHelper::onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg) {
  SCM_LOG(kDebug, "onTerminated: for " << h.getId() << ", " << From(h));
  if (m_Dum == nullptr) return;
  std::shared_ptr<ClientSub> sub;
  if (!m_Dum->FindRecord(*this, h, sub)) {
    SCM_LOG(kDebug, "onTerminated: unrecognized dialog");
    return;
  }
  std::lock_guard lock(m_Lock);
  if (!sub) {
    SCM_LOG(kDebug, "onTerminated: lost the sub");
    return;
  }
  SCM_LOG(kDebug, "onTerminated: sub= " << *sub);
  sub->SetHandle(sip::ClientSubscriptionHandle());
  const int32_t state = sub->GetState();
  // The subscription that ended is an earlier one, while a new start already waits. Returning
  // before ReleasePendingRequest keeps that start's request in place.
  if (state == ClientSub::kQueued) {
    SCM_LOG(kDebug, "onTerminated: already in queue");
    return;
  }
  ReleasePendingRequest(*sub);
  // Another path has already arranged the restart, for example onRequestRetry, which armed a timer
  // and returned -1. A second LocalRetry here would double the delay once more and add another
  // timer.
  if (state == ClientSub::kLocalRetry) {
    SCM_LOG(kDebug, "onTerminated: will retry on local timer");
    return;
  }
  if (state == ClientSub::kTerminating) {
    SCM_LOG(kDebug, "onTerminated: confirming termination");
    OnRealTerminated(sub, true);
    return;
  }
  // Must stay ahead of the code below, which dereferences msg.
  if (msg == nullptr) {
    SCM_LOG(kDebug, "onTerminated: local timeout");
    LocalRetry(sub);
    OnRealRetry(sub);
    return;
  }
  const int code = msg->isResponse() ? msg->getResponseCode() : 0;
  // A 503 is retried here whatever m_AcceptTermination says. 403, 404, 489, codes below 400 and a
  // NOTIFY (code 0) go on to the final handling: with m_AcceptTermination set, 404 is reported as
  // a normal end and 403 as a rejection.
  if (code >= 400 && code != 403 && code != 404 && code != 489) {
    SCM_LOG(kDebug, "onTerminated: reason unclear (retrying)");
    WarnOnce(*sub, msg, "tried again on the back-off");
    LocalRetry(sub);
    OnRealRetry(sub);
    return;
  }
  bool normal = true;
  if (code == 403) {
    SCM_LOG(kDebug, "onTerminated: contact rejected us with 403");
    normal = false;
  } else if (msg->exists(sip::h_SubscriptionState) && msg->header(sip::h_SubscriptionState).exists(sip::p_reason) &&
             msg->header(sip::h_SubscriptionState).param(sip::p_reason).isEqualNoCase("rejected")) {
    normal = false;
  }
  // A refusal, or an end the server's NOTIFY gave: the subscription is not kept.
  if (code == 0 || code >= 300)
    WarnOnce(*sub, msg, m_AcceptTermination ? "not subscribed again" : "tried again on the back-off");
  if (m_AcceptTermination) {
    SCM_LOG(kDebug, "onTerminated: normal rej= " << (normal ? 1 : 0));
    // Set before the subclass is told, so that it finds the record idle if it looks at it or
    // starts it again.
    sub->SetState(ClientSub::kIdle);
    OnRealTerminated(sub, normal);
  } else {
    SCM_LOG(kDebug, "onTerminated: will retry local for final termination");
    LocalRetry(sub);
    OnRealRetry(sub);
  }
}

// Stores the new handle and waits for a NOTIFY to decide. Unlike the update callbacks, it does not
// end a subscription it cannot match to a record.
void SipClientSubHelper::onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage&) {
  SCM_LOG(kDebug, "onNewSubscription for " << h.getId() << ", " << From(h));
  if (m_Dum == nullptr) return;
  std::shared_ptr<ClientSub> sub;
  if (!m_Dum->FindRecord(*this, h, sub)) {
    SCM_LOG(kDebug, "onNewSubscription: unrecognized dialog (ignoring for now)");
    return;
  }
  std::lock_guard lock(m_Lock);
  if (!sub) {
    SCM_LOG(kDebug, "onNewSubscription: lost the sub (ignoring for now)");
    return;
  }
  SCM_LOG(kDebug, "onNewSubscription: sub= " << *sub);
  // The comparison below relies on the enum's order: idle, queued and subscribing (0 to 2) count
  // as a first start, while 3 to 5 mean that a new subscription replaces the one the record had.
  const int32_t state = sub->GetState();
  if (state == ClientSub::kTerminating || IsHeld(sub)) {
    SCM_LOG(kDebug, "onNewSubscription: waiting for notify to terminate");
  } else if (state <= ClientSub::kSubscribing) {
    SCM_LOG(kDebug, "onNewSubscription: waiting for the first notify");
    sub->SetState(ClientSub::kSubscribing);
  } else {
    SCM_LOG(kDebug, "onNewSubscription: subscription override " << sub->GetHandle().getId() << " => " << h.getId());
    // The record goes back to waiting for a first NOTIFY; if it was in kLocalRetry, this also
    // makes its timer do nothing.
    sub->SetState(ClientSub::kSubscribing);
  }
  sub->SetHandle(h);
}

}  // namespace qtx
