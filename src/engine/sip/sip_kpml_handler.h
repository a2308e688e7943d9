// The "kpml" notifier (RFC 4730): the DUM's server-subscription handler for the event, the
// registry of the calls that serve KPML (by engine call id and by INVITE dialog), and one
// KpmlReq per live subscription that runs the subscriber's digit maps over the user's keys
// and reports each match or inter-digit timeout in a NOTIFY, one outstanding at a time.
//
// A subscription binds to a call only through the call's whole dialog id (Call-ID and both
// tags, in either order): a Call-ID alone is no proof of being a party to the call, and the
// keys reported carry PINs. A SUBSCRIBE that names no registered dialog is answered 202 and
// ended with a KPML 481.
//
// Threads: every caller holds the SIP call manager's mutex; the DUM callbacks and Poll run
// on the SIP thread, AddCall also on a host thread creating a call, KeyPress on the host
// thread sending a key. Lock order: the manager's mutex, m_Mutex, a call's mutex, a
// request's queue, the DUM's message queue. The DUM's end operation reports back into
// onTerminated, so it is never called with m_Mutex held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/sip/kpml/kpml_process.h"
#include "sip/base/Fifo.h"
#include "sip/dum/DialogId.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Handle.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/message/KpmlRequestContents.h"
#include "sip/message/KpmlResponseContents.h"

namespace qtx {

// The KPML key of an engine DTMF key code: "0".."9", "*" (10), "#" (11), "A".."D" (12..15),
// backspace 8 (16); any other code is logged and becomes "*".
char DtmfKeyToKpmlKey(int key);

class SipKpmlHandler : public sip::ServerSubscriptionHandler {
 public:
  using CallId = int64_t;

  // One subscription: the subscriber's request, its digit collection and its report queue.
  class KpmlReq : public KpmlHandler {
   public:
    KpmlReq(sip::DialogUsageManager* dum, sip::ServerSubscriptionHandle subscription,
            const sip::KpmlRequestContents& request, int64_t nowMs);
    ~KpmlReq() override;

    void KeyDown(char key, int64_t nowMs) { m_Process.KeyDown(key, true, nowMs); }
    void Poll(int64_t nowMs) { m_Process.Poll(nowMs); }
    int64_t NextDueMs() const { return m_Process.NextDueMs(); }
    void OnMatch(const char* digits, const char* tag, bool flag) override;
    void OnTimeout(const char* tag) override;
    // Posts the report now when none is outstanding, else queues it (ownership passes).
    void Post(std::unique_ptr<sip::Message> message);
    void onUpdateAccepted();
    void onUpdateRejected();

    bool IsActive() const { return m_State == State::Active; }
    size_t QueuedReports() const { return m_Queue.size(); }
    const sip::KpmlRequestContents& Request() const { return m_Request; }

   private:
    enum class State { Inactive = 0, Active = 1 };
    void PostToStack(std::unique_ptr<sip::Message> message);
    sip::Data CallIdText() const;

    sip::DialogUsageManager* m_Dum;  // not owned
    sip::ServerSubscriptionHandle m_Subscription;
    sip::KpmlRequestContents m_Request;
    KpmlProcess m_Process;
    sip::Fifo<sip::Message> m_Queue;  // reports waiting for the outstanding one's answer
    State m_State = State::Inactive;
  };

  class KpmlCall {
   public:
    KpmlCall(CallId callId, const sip::DialogId& dialogId) : m_CallId(callId), m_DialogId(dialogId) {}
    virtual ~KpmlCall() = default;

    // Moves the keys pressed while nothing watched the call into out; false when none.
    bool TakeBufferedDigits(std::vector<char>& out);
    // True when a subscription took the key (its timers changed).
    bool KeyPress(char key, int64_t nowMs);
    void Poll(int64_t nowMs);
    int64_t NextDueMs() const;

    CallId m_CallId;
    sip::DialogId m_DialogId;
    std::map<sip::ServerSubscriptionHandle, std::shared_ptr<KpmlReq>> m_Requests;
    std::vector<char> m_Digits;  // non-empty only while m_Requests is
    std::mutex m_Mutex;          // guards m_Digits and the delivery of keys
  };

  SipKpmlHandler() = default;
  ~SipKpmlHandler() override = default;
  SipKpmlHandler(const SipKpmlHandler&) = delete;
  SipKpmlHandler& operator=(const SipKpmlHandler&) = delete;

  // Set once the DUM exists, before any SIP traffic.
  void SetDum(sip::DialogUsageManager* dum) { m_Dum = dum; }
  // Called when a key from another thread brings a subscription's next step sooner, so a
  // thread sleeping until NextDueMs looks again. Set before any SIP traffic.
  void SetWakeUp(std::function<void()> wakeUp) { m_WakeUp = std::move(wakeUp); }

  // Registers a call, or gives a registered one its new INVITE dialog.
  void AddCall(CallId callId, const sip::DialogId& dialogId);
  // Unregisters the call and posts the end of each of its subscriptions.
  void RemoveCall(CallId callId);
  void KeyPress(CallId callId, char key);
  void KeyRelease(CallId callId, char key);
  // Runs the digit timers and the matching of every registered call's subscriptions.
  void Poll(int64_t nowMs);
  // The steady-clock millisecond at which Poll next has work (KpmlProcess::NextDueMs over
  // every subscription), KpmlProcess::kNothingDue when none has.
  int64_t NextDueMs();

  void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
  void onNotifyAccepted(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;
  void onNotifyRejected(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;
  void onTerminated(sip::ServerSubscriptionHandle h) override;

  // For tests and diagnostics.
  size_t SubscriptionCount();
  bool HasCall(CallId callId);
  std::shared_ptr<KpmlReq> FindRequest(sip::ServerSubscriptionHandle h);

 private:
  // The call whose dialog is (callId, localTag, remoteTag) or (callId, remoteTag, localTag);
  // empty when any part is empty or no dialog matches whole.
  std::shared_ptr<KpmlCall> FindDialog(const sip::Data& callId, const sip::Data& localTag, const sip::Data& remoteTag);
  std::shared_ptr<KpmlCall> FindDialog(const sip::DialogId& id) {
    return FindDialog(id.getCallId(), id.getLocalTag(), id.getRemoteTag());
  }
  // The request serving a subscription, or null after logging unknownLine or its own line.
  KpmlReq* RequestOf(sip::ServerSubscriptionHandle h, const char* unknownLine);
  std::shared_ptr<KpmlCall> FindCallForSubscribe(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe);

  sip::DialogUsageManager* m_Dum = nullptr;  // not owned
  std::function<void()> m_WakeUp;
  std::map<CallId, std::shared_ptr<KpmlCall>> m_Calls;
  std::map<sip::ServerSubscriptionHandle, std::shared_ptr<KpmlCall>> m_Subscriptions;
  std::map<sip::DialogId, std::shared_ptr<KpmlCall>> m_Dialogs;
  std::mutex m_Mutex;
};

}  // namespace qtx
