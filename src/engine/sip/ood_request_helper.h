// Keeps one out-of-dialog request of an account alive: sends it from the account's profile,
// lets the owner fill it in, sends it again after the refresh interval the owner takes from
// each success, and retries failures with a doubling back-off (1 to 32 s). A new
// configuration given while a request is in flight goes out once that request completes.
// Each request goes out in a fresh OodAppDialogSet, through which the stack reports its
// outcome. The push-token handler and its providers own helpers (sip_push_handler.h).
//
// No lock of its own: the owner calls it with the SIP call manager's mutex held, the stack's
// callbacks arrive on the SIP thread, and the refresh and retry timers hand their work to the
// SIP thread (OodTimers) instead of running it on the timer thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sip/dum/AppDialogSet.h"
#include "sip/dum/Handle.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/message/MethodTypes.h"
#include "sip/message/NameAddr.h"

namespace sip {
class DialogUsageManager;
class SipMessage;
}  // namespace sip

namespace qtx {

class OodAppDialogSet;
class SipInversionInterfaces;

// What an OodAppDialogSet reports to the helper that made it.
class OodAppDialogSetHandler {
 public:
  virtual ~OodAppDialogSetHandler() = default;
  virtual void onSuccess(OodAppDialogSet& set, sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) = 0;
  virtual void onFailure(OodAppDialogSet& set, sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) = 0;
  virtual void onReceivedRequest(OodAppDialogSet& set, sip::ServerOutOfDialogReqHandle h,
                                 const sip::SipMessage& request) = 0;
  // The stack destroys the set (its dialog set ended, or the stack shuts down).
  virtual void onDialogSetDestroyed(OodAppDialogSet& set) = 0;
};

// The dialog set of one request of a helper; owned by the stack. Forwards the outcome to its
// helper while it has one; a detached set (handler cleared) drops it.
class OodAppDialogSet : public sip::AppDialogSet, public sip::OutOfDialogHandler {
 public:
  OodAppDialogSet(sip::DialogUsageManager& dum, OodAppDialogSetHandler* handler);
  ~OodAppDialogSet() override;

  void SetHandler(OodAppDialogSetHandler* handler) { m_Handler = handler; }
  OodAppDialogSetHandler* GetHandler() const { return m_Handler; }

  void onSuccess(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) override;
  void onFailure(sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) override;
  void onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::SipMessage& request) override;

 private:
  OodAppDialogSetHandler* m_Handler;  // not owned; null once detached
};

class OodRequestHelper;

// The helper's owner.
class OodRequestHelperHandler {
 public:
  virtual ~OodRequestHelperHandler() = default;
  // Completes the new request; 0 sends it, any other value cancels this send.
  virtual int onRequestCreated(OodRequestHelper& helper, sip::SipMessage& request) = 0;
  // The refresh interval in seconds from now on (the current one passed in); 0 or less: none.
  virtual int64_t onSuccess(OodRequestHelper& helper, const sip::SipMessage& response, int64_t refresh) = 0;
  // response null: the request could not be built or sent. 0 retries after the helper's
  // back-off (passed in), -1 gives up, a positive value retries after that many seconds.
  virtual int64_t onRequestRetry(OodRequestHelper& helper, const sip::SipMessage* response, int64_t backoff) = 0;
};

// Where the helper's refresh and retry timers run. The task must run serialised with the SIP
// thread; the production form (SipThreadOodTimers) posts it to the SIP thread.
class OodTimers {
 public:
  virtual ~OodTimers() = default;
  // A timer id other than 0.
  virtual uint64_t Schedule(uint64_t owner, std::function<void()> task, uint64_t delayMs) = 0;
  virtual void Cancel(uint64_t timerId) = 0;
};

// The timer queue's thread hands each due task to the SIP thread through the DUM's post,
// while the SIP call manager lives (liveness: SipCallManager::LivenessToken).
class SipThreadOodTimers : public OodTimers {
 public:
  SipThreadOodTimers(std::weak_ptr<void> liveness, sip::DialogUsageManager& dum)
      : m_Liveness(std::move(liveness)), m_Dum(dum) {}
  uint64_t Schedule(uint64_t owner, std::function<void()> task, uint64_t delayMs) override;
  void Cancel(uint64_t timerId) override;

 private:
  std::weak_ptr<void> m_Liveness;
  sip::DialogUsageManager& m_Dum;
};

class OodRequestHelper : public OodAppDialogSetHandler {
 public:
  enum State : int32_t { Init = 0, Sending = 1, SendingOverride = 2, WaitRefresh = 3, WaitRetry = 4, Done = 5 };
  static constexpr int64_t kMaxBackoff = 32;

  // timers: not owned, outlives the helper.
  OodRequestHelper(sip::DialogUsageManager& dum, OodRequestHelperHandler* handler, SipInversionInterfaces* interfaces,
                   OodTimers& timers);
  ~OodRequestHelper() override;
  OodRequestHelper(const OodRequestHelper&) = delete;
  OodRequestHelper& operator=(const OodRequestHelper&) = delete;

  void SetHandler(OodRequestHelperHandler* handler) { m_Handler = handler; }
  // Configures and sends (or queues behind the request in flight). 0; -2 no such account.
  int Start(uint64_t userId, const sip::NameAddr& target, sip::MethodTypes method, int64_t refresh);
  // Sends now, or only updates the interval of the request in flight.
  int Refresh(int64_t refresh);
  int Stop();
  void Disable();

  State GetState() const { return m_State; }
  int64_t GetRefresh() const { return m_Refresh; }
  int64_t GetBackoff() const { return m_Backoff; }
  bool HasTimer() const { return m_TimerId != 0; }
  uint64_t GetUserId() const { return m_UserId; }
  OodAppDialogSet* GetAppDialogSet() const { return m_AppDialogSet; }
  static const char* ToString(int32_t state);

  // OodAppDialogSetHandler (SIP thread)
  void onSuccess(OodAppDialogSet& set, sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) override;
  void onFailure(OodAppDialogSet& set, sip::ClientOutOfDialogReqHandle h, const sip::SipMessage& response) override;
  void onReceivedRequest(OodAppDialogSet& set, sip::ServerOutOfDialogReqHandle h,
                         const sip::SipMessage& request) override;
  void onDialogSetDestroyed(OodAppDialogSet& set) override;

 private:
  int Apply(uint64_t userId, const sip::NameAddr& target, sip::MethodTypes method, int64_t refresh);
  int DoSend();
  void DoRetry(int64_t seconds);
  void Transition(State state);
  void Detach();
  void CancelTimer();
  void ScheduleTimer(int64_t seconds, bool refresh);
  void onRefresh();
  void onRetry();

  sip::DialogUsageManager& m_Dum;
  uint64_t m_TimerOwnerId = 0;
  OodRequestHelperHandler* m_Handler;
  State m_State = Init;
  OodAppDialogSet* m_AppDialogSet = nullptr;  // owned by the stack; cleared when it goes
  int64_t m_Refresh = 0;
  uint64_t m_TimerId = 0;  // 0: none pending
  uint64_t m_TimerGeneration = 0;  // bumped by every schedule and cancel
  sip::NameAddr m_Target;
  sip::MethodTypes m_Method = sip::NOTIFY;
  int64_t m_Backoff = 1;
  uint64_t m_UserId = ~uint64_t{0};  // matches no account until the first Start
  SipInversionInterfaces* m_SipInterfaces;
  OodTimers& m_Timers;
  // Timer work queued for the SIP thread finds the helper gone through this.
  std::shared_ptr<OodRequestHelper*> m_Self;
};

}  // namespace qtx
