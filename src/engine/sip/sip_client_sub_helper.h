// qtx::SipClientSubHelper: the common base of the engine's event-package clients (dialog,
// message-summary, presence.winfo, reg, as-feature-event). It implements the DUM's client
// subscription callbacks once: one record per subscription (ClientSub) follows a seven-state
// life, and each callback decides whether to accept, let the stack retry, retry locally on
// a back-off timer (10, 20, 40, 60 s, started over once a subscription has held past its first
// NOTIFY) or give up, handing only the outcomes to the subclass
// (OnRealUpdate, OnRealRetry, OnRealTerminated); while the account's server refuses its
// credentials a record waits instead, until the account registers again. Subclasses own the
// records in maps of their own and start and stop them.
//
// Threads: the DUM callbacks run on the SIP thread with the SIP call manager's mutex held;
// a retry timer fires on the timer queue and posts the restart to the SIP thread (the DUM
// belongs to that thread); a queued start runs where the request queue polls. Each takes the
// helper's lock, a plain mutex, for its record work and calls the subclass with it held.
// StartSubscription, StopSubscription and DelayedStart take no lock: their callers hold the
// SIP call manager's mutex and the helper's or the subclass's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "engine/sip/sip_inversion_interfaces.h"
#include "engine/sip/sip_request.h"
#include "engine/sip/sip_request_queue.h"
#include "engine/sip/sip_timer_scheduler.h"
#include "sip/base/Data.h"
#include "sip/dum/Handle.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/message/Contents.h"
#include "sip/message/Mime.h"
#include "sip/message/NameAddr.h"

namespace sip {
class UserProfile;
}

namespace qtx {

class SipClientSubHelper : public sip::ClientSubscriptionHandler {
 public:
  static constexpr int64_t kInitialRetryDelay = 10;  // seconds
  static constexpr int64_t kMaxRetryDelay = 60;      // seconds

  // The record of one subscription, always held by std::shared_ptr.
  class ClientSub {
   public:
    enum State : int32_t {
      kIdle = 0,         // created, or finally terminated
      kQueued = 1,       // a start waits in the request queue
      kSubscribing = 2,  // SUBSCRIBE sent, no NOTIFY yet
      kSubscribed = 3,   // a NOTIFY arrived
      kStackRetry = 4,   // failed; the stack retries
      kLocalRetry = 5,   // a retry timer is pending
      kTerminating = 6,  // the application asked to end it
    };
    static const char* StateName(int32_t state);

    ClientSub(uint64_t userId, const sip::NameAddr& target, uint64_t subscriptionTime, SipInversionInterfaces* owner);
    virtual ~ClientSub() = default;
    // Read from its text each time: a SUBSCRIBE is built now and then, while the record lives
    // as long as the peer is watched.
    virtual sip::NameAddr GetTarget() const;

    uint64_t GetUserId() const { return m_UserId; }
    const sip::ClientSubscriptionHandle& GetHandle() const { return m_Handle; }
    void SetHandle(const sip::ClientSubscriptionHandle& h) { m_Handle = h; }
    int32_t GetState() const { return m_State; }
    void SetState(int32_t state) { m_State = state; }
    // The current delay; the stored one doubles, at most kMaxRetryDelay.
    int64_t NextRetryDelay();
    void ResetRetryDelay() { m_RetryDelay = kInitialRetryDelay; }
    int64_t PeekRetryDelay() const { return m_RetryDelay; }
    // A new SUBSCRIBE goes out: its NOTIFYs are counted from none.
    void StartCounting() { m_Notifies = 0; }
    // An active NOTIFY of the current subscription; true from its second on (it has held
    // past its first answer: a server ending each subscription at once never gets there).
    bool NoteActiveNotify() { return ++m_Notifies >= 2; }
    // A failure told to the log as a warning until the subscription holds again.
    bool FailureLogged() const { return m_FailureLogged; }
    void SetFailureLogged(bool logged) { m_FailureLogged = logged; }
    const std::shared_ptr<SipRequest>& GetPendingRequest() const { return m_PendingRequest; }
    void SetPendingRequest(std::shared_ptr<SipRequest> r) { m_PendingRequest = std::move(r); }
    void ClearPendingRequest() { m_PendingRequest.reset(); }
    uint64_t GetSubscriptionTime() const { return m_SubscriptionTime; }
    // A copy of the account's profile; empty when the account is gone.
    std::shared_ptr<sip::UserProfile> GetUserProfile() const;

    // "ClientSub <address> user=<id> state=<name> target=<address>".
    friend std::ostream& operator<<(std::ostream& out, const ClientSub& sub);

   private:
    int32_t m_State = kIdle;
    uint64_t m_UserId;
    sip::ClientSubscriptionHandle m_Handle;  // invalid until the stack made the usage
    int64_t m_RetryDelay = kInitialRetryDelay;
    int m_Notifies = 0;            // active NOTIFYs of the current subscription
    bool m_FailureLogged = false;  // its failure went to the log as a warning
    uint64_t m_SubscriptionTime;  // seconds asked for in every SUBSCRIBE
    sip::Data m_Target;           // the address as written; empty for a computed one
    std::shared_ptr<SipRequest> m_PendingRequest;  // the start waiting in, or taken from, the queue
    SipInversionInterfaces* m_Owner;               // finds the record's account
  };

  // A record whose target is its account's own address of record, read each time a
  // SUBSCRIBE is built (empty once the account is gone).
  class OwnAddressSub : public ClientSub {
   public:
    OwnAddressSub(uint64_t userId, uint64_t subscriptionTime, SipInversionInterfaces* owner)
        : ClientSub(userId, sip::NameAddr(), subscriptionTime, owner), m_Owner(owner) {}
    sip::NameAddr GetTarget() const override;

   private:
    SipInversionInterfaces* m_Owner;
  };

  // What the helper asks of the dialog usage manager. The engine's is DumClientSubscriptions
  // (sip_client_sub_dum.h); the tests give one that records and lets them fire callbacks.
  class Dum {
   public:
    virtual ~Dum() = default;
    // Builds the record's SUBSCRIBE (the helper's event and accepted types, the one-shot body
    // when not null) in a new dialog set that holds the record, and sends it.
    virtual void Subscribe(SipClientSubHelper& helper, const std::shared_ptr<ClientSub>& sub,
                           std::unique_ptr<sip::Contents> body) = 0;
    // False when the subscription's dialog set is not one of this helper's; else true with
    // the record it holds (empty when it holds none any more).
    virtual bool FindRecord(const SipClientSubHelper& helper, const sip::ClientSubscriptionHandle& h,
                            std::shared_ptr<ClientSub>& record) = 0;
    // Un-subscribes (Expires: 0); nothing for a stale handle.
    virtual void End(const sip::ClientSubscriptionHandle& h) = 0;
    // Refreshes the subscription with its current expiry, from the SIP thread's next pass
    // (the server then sends its full state); nothing for a stale handle.
    virtual void Refresh(const sip::ClientSubscriptionHandle& h) = 0;
    // Runs the task on the SIP thread with the SIP call manager's mutex held.
    virtual void Post(std::function<void()> task) = 0;
    // The default From of the subscription's account, for the log.
    virtual sip::Data FromOf(const sip::ClientSubscriptionHandle& h) = 0;
  };

  // Starts a record where the request queue runs it: only while it still waits there. It
  // holds the record weakly: the record holds it as its pending request, and a strong pair
  // would keep both alive for good once the queue forgets the request unanswered (an
  // account removed, the manager's shutdown).
  class DelayedStartRequest : public SipRequest {
   public:
    DelayedStartRequest(SipClientSubHelper& helper, std::shared_ptr<ClientSub> sub)
        : m_UserId(sub->GetUserId()), m_Helper(helper), m_Sub(std::move(sub)) {}
    void Execute() override;
    uint64_t GetUserId() const override { return m_UserId; }

   private:
    uint64_t m_UserId;
    SipClientSubHelper& m_Helper;
    std::weak_ptr<ClientSub> m_Sub;
  };

  using Scheduler = SipTimerScheduler;

  // acceptTermination: a final termination from the server is reported (OnRealTerminated);
  // false keeps the subscription persistent through local retries.
  SipClientSubHelper(SipInversionInterfaces* owner, bool acceptTermination);
  // Cancels the retry timers not yet run.
  ~SipClientSubHelper() override;
  SipClientSubHelper(const SipClientSubHelper&) = delete;
  SipClientSubHelper& operator=(const SipClientSubHelper&) = delete;

  void SetDialogUsageManager(Dum* dum) { m_Dum = dum; }
  Dum* GetDialogUsageManager() const { return m_Dum; }
  void SetRequestQueue(SipRequestQueue* queue) { m_RequestQueue = queue; }
  // Tests replace the timer queue to drive the back-off without waiting.
  void SetScheduler(Scheduler scheduler) { m_Scheduler = std::move(scheduler); }

  // Sends a new SUBSCRIBE for the record (state 2).
  void StartSubscription(const std::shared_ptr<ClientSub>& sub);
  // Starts at once without a request queue, else queues the start (state 1).
  void DelayedStart(const std::shared_ptr<ClientSub>& sub);
  // Asks to end the record's subscription; the subclass drops the record afterwards.
  void StopSubscription(const std::shared_ptr<ClientSub>& sub);
  // The account registered again: its records held while its server refused its credentials
  // start now. Takes the helper's lock.
  void ResumeHeld(uint64_t userId);
  // The account's registration was refused after it had held: its subscriptions end (a
  // subscribed one is un-subscribed, a queued start leaves the queue) and wait, as those
  // held for refused credentials do, for its next registration (ResumeHeld). Takes the
  // helper's lock.
  void HoldAccount(uint64_t userId);

  virtual const sip::Data& GetEventType() const = 0;
  const std::vector<sip::Mime>& GetAcceptedTypes() const { return m_AcceptedTypes; }
  SipInversionInterfaces* GetOwner() const { return m_Owner; }
  std::mutex& Lock() { return m_Lock; }

  // sip::ClientSubscriptionHandler, SIP thread.
  void onUpdatePending(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  void onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  void onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  int onRequestRetry(sip::ClientSubscriptionHandle h, int retrySeconds, const sip::SipMessage& msg) override;
  void onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg) override;
  void onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify) override;

 protected:
  // A NOTIFY with content, the record subscribed (helper's lock held).
  virtual void OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool outOfOrder) = 0;
  // The subscription is being retried; the subclass may give up by stopping it.
  virtual void OnRealRetry(const std::shared_ptr<ClientSub>& sub) = 0;
  // The subscription ended for good; normal is false for a rejection.
  virtual void OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool normal) = 0;

  std::vector<sip::Mime> m_AcceptedTypes;        // the Accept of every SUBSCRIBE
  std::unique_ptr<sip::Contents> m_OneShotBody;  // the next SUBSCRIBE's body, used once

 private:
  // The retry timer's work, on the SIP thread: restarts the record while it still waits.
  void onLocalRetry(const std::shared_ptr<ClientSub>& sub);
  // A record whose account's credentials are withheld waits in state 5, with no timer, for
  // ResumeHeld (true); a SUBSCRIBE now would only meet the refusal again.
  bool HoldWhileWithheld(const std::shared_ptr<ClientSub>& sub);
  // The record waits for ResumeHeld (helper's lock or the SIP call manager's mutex held).
  void MarkHeld(const std::shared_ptr<ClientSub>& sub);
  bool IsHeld(const std::shared_ptr<ClientSub>& sub);
  // State 5 and a timer after the record's delay, which then doubles.
  void LocalRetry(const std::shared_ptr<ClientSub>& sub);
  // The queued start of the record got its first answer; true when there was one.
  bool ReleasePendingRequest(ClientSub& sub);
  // The shared steps of onUpdatePending and onUpdateExtension.
  void OnUpdateWithoutContent(const char* name, const sip::ClientSubscriptionHandle& h);
  // No client holds a subscription of the account's own: the first failure of a run goes to
  // the log as a warning with the server's answer (msg: a response or a NOTIFY), the
  // subscription's later ones at debug level until it holds again.
  void WarnOnce(ClientSub& sub, const sip::SipMessage* msg, const char* what);
  sip::Data From(const sip::ClientSubscriptionHandle& h);

  const bool m_AcceptTermination;
  Dum* m_Dum = nullptr;                       // not owned; null until the owner sets it
  SipRequestQueue* m_RequestQueue = nullptr;  // not owned; null: restarts go out at once
  std::mutex m_Lock;
  uint64_t m_TimerOwner = 0;
  Scheduler m_Scheduler;
  SipInversionInterfaces* m_Owner;  // the SIP call manager
  std::mutex m_HeldLock;            // guards m_Held and m_Started; taken with no other lock of ours after it
  std::vector<std::weak_ptr<ClientSub>> m_Held;  // records waiting for their account's credentials
  std::vector<std::weak_ptr<ClientSub>> m_Started;  // the live records started once, for HoldAccount
  // Lets a retry timer that fires after the helper is gone do nothing.
  std::shared_ptr<SipClientSubHelper*> m_Alive;
};

}  // namespace qtx
