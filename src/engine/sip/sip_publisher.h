// SipPublisher: the local user's presence per SIP account, published with PUBLISH (RFC 3903,
// event "presence", a PIDF document). One publication per account: the stack refreshes it, a
// change while a request is out is collapsed into one update, failures are retried on a local
// timer (2, 4, 8, 16, 30 s), and the answers that say the server will not take a publication
// stop publishing for the account until it registers again. CPublicationSucceeded (56),
// CPublicationRetrying (57) and CPublicationFailed (58) tell the application; the API has no
// place for them, so a failure also goes to the log once, as a warning with the server's code.
//
// Threads: the operations run on host threads under the SIP call manager's mutex, the DUM
// callbacks on the SIP thread with it held; a new publication's PUBLISH, and a retry timer's,
// are built and sent by a task posted to the SIP thread. The publisher's lock guards the
// publications and comes after the manager's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "engine/core/event.h"
#include "engine/sip/sip_timer_scheduler.h"
#include "sip/base/Data.h"
#include "sip/dum/Handle.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/message/Contents.h"

namespace qtx {

class SipPublisher : public sip::ClientPublicationHandler {
 public:
  enum State : int32_t {
    kCreated = 0,
    kPublishing = 1,       // initial PUBLISH out
    kPublished = 2,        // accepted; the stack refreshes it
    kUpdating = 3,         // a PUBLISH with a new document out
    kRetryingTimeout = 4,  // the stack sends again after a time-out or Retry-After
    kRetryingLocal = 5,    // a local retry timer is pending
    kRetryingRemove = 6,   // the stack sends the removal again
    kMarkedForRemoval = 7,
    kRemoving = 8,  // PUBLISH with Expires 0 out
  };
  static const char* StateName(int32_t state);
  static constexpr int64_t kInitialRetryDelay = 2;  // seconds
  static constexpr int64_t kMaxRetryDelay = 30;     // seconds

  struct Publication {
    uint64_t userId = 0;
    int32_t state = kCreated;
    int status = 0;  // 1 open, anything else closed
    sip::Data note;
    int64_t expires = 0;
    bool updatePending = false;
    sip::ClientPublicationHandle handle;
    int64_t retryDelay = kInitialRetryDelay;
    int removalRetries = 2;
    bool failureLogged = false;  // its failure went to the log as a warning since it last succeeded
  };

  // What the publisher asks of the dialog usage manager: the engine's is in
  // sip_publisher_dum.h; tests give one that records.
  class Dum {
   public:
    virtual ~Dum() = default;
    // The account's presence document; null when the account is gone.
    virtual std::unique_ptr<sip::Contents> MakePidf(uint64_t userId, int status, const sip::Data& note) = 0;
    // A new publication at the account's address of record; false when the account is gone.
    virtual bool Publish(uint64_t userId, std::unique_ptr<sip::Contents> body, uint32_t expires,
                         sip::ClientPublicationHandle& handle) = 0;
    virtual void Update(const sip::ClientPublicationHandle& handle, std::unique_ptr<sip::Contents> body) = 0;
    virtual void End(const sip::ClientPublicationHandle& handle) = 0;
    // Runs the task on the SIP thread with the SIP call manager's mutex held.
    virtual void Post(std::function<void()> task) = 0;
  };
  using Scheduler = SipTimerScheduler;
  using EventSink = std::function<void(IEvent*)>;

  SipPublisher();
  // Cancels the retry timers not yet run; sends nothing.
  ~SipPublisher() override;
  SipPublisher(const SipPublisher&) = delete;
  SipPublisher& operator=(const SipPublisher&) = delete;

  void SetDialogUsageManager(Dum* dum) { m_Dum = dum; }
  void SetScheduler(Scheduler scheduler) { m_Scheduler = std::move(scheduler); }
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }

  // 0 a new publication sent; 1 the existing one took the change (now, later or unchanged);
  // -2 no such account, publishing refused by the server, or a publication in a bad state.
  int Add(uint64_t userId, int status, const sip::Data& note, int64_t expires);
  // 0 marked or expired; -2 none, or one that cannot be removed (it is forgotten anyway).
  int Remove(uint64_t userId);
  int RemoveAll();
  // A registration of the account lets it publish again after a refusal.
  void AllowPublishing(uint64_t userId);
  // The publication's state, -1 for none (tests and diagnostics).
  int32_t StateOf(uint64_t userId);

  // sip::ClientPublicationHandler, SIP thread.
  void onSuccess(sip::ClientPublicationHandle h, const sip::SipMessage& status) override;
  void onRemove(sip::ClientPublicationHandle h, const sip::SipMessage& status) override;
  void onFailure(sip::ClientPublicationHandle h, const sip::SipMessage& status) override;
  int onRequestRetry(sip::ClientPublicationHandle h, int retrySeconds, const sip::SipMessage& status) override;

 private:
  // Starts the PUBLISH (state publishing); from a host thread it is built and sent by a task
  // posted to the SIP thread. -2 when the account is gone.
  int PublishInternal(const std::shared_ptr<Publication>& pub, bool onSipThread);
  // Hands the PUBLISH to the stack and lists its handle; false when the account is gone.
  bool SendPublish(const std::shared_ptr<Publication>& pub, std::unique_ptr<sip::Contents> body);
  // The posted part of PublishInternal, on the SIP thread.
  void SendPosted(const std::shared_ptr<Publication>& pub, std::unique_ptr<sip::Contents> body);
  int RemovePublication(Publication& pub);
  std::shared_ptr<Publication> Find(const sip::ClientPublicationHandle& h);
  int64_t NextDelay(Publication& pub);
  void ScheduleRetry(const std::shared_ptr<Publication>& pub, int64_t delaySeconds);
  void onLocalRetry(const std::shared_ptr<Publication>& pub);
  // No client is told of the publication: its first failure since it last succeeded goes to
  // the log as a warning with the server's answer, later ones at debug level.
  static void WarnOnce(Publication& pub, const sip::SipMessage& status, const char* what);
  void Post(IEvent* event) { m_Events(event); }

  Dum* m_Dum = nullptr;  // not owned
  std::mutex m_Lock;
  std::map<uint64_t, std::shared_ptr<Publication>> m_Publications;  // listed, by account
  // Every publication the stack still knows, by handle id: listed or on its way out.
  std::map<uint64_t, std::shared_ptr<Publication>> m_ByHandle;
  std::set<uint64_t> m_Refused;  // accounts whose server refused publishing
  uint64_t m_TimerOwner = 0;
  Scheduler m_Scheduler;
  EventSink m_Events;
  std::shared_ptr<SipPublisher*> m_Alive;
};

}  // namespace qtx
