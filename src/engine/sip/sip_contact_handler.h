// qtx::SipContactHandler: the engine's watched SIP contacts. One record (SipContact) per
// contact the application adds to an account and, when it asked for presence, one "presence"
// subscription to the contact's address (RFC 3856, PIDF bodies), reported as CContactStatus
// (53), CContactRetrying (55) and CContactTerminated (54). A failed or ended subscription is
// retried locally after 10, 20, 40, 80, 120 s (30 s after a working one); the handler never
// gives up on a contact by itself. Starts go through the SIP call manager's request queue.
//
// Threads: the operations run on host threads under the SIP call manager's mutex, the DUM
// callbacks and queued starts on the SIP thread with it held; a retry timer on the timer
// queue only queues the start again (no DUM access there). The handler's lock guards the
// records and is taken after the manager's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/event.h"
#include "engine/sip/sip_inversion_interfaces.h"
#include "engine/sip/sip_request.h"
#include "engine/sip/sip_request_queue.h"
#include "sip/base/Data.h"
#include "sip/dum/Handle.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/message/NameAddr.h"

namespace qtx {

// One watched contact.
struct SipContact {
  enum State : int32_t {
    kInitial = 0,
    kQueued = 1,       // a start waits in the request queue (or no presence is wanted)
    kSubscribing = 2,  // SUBSCRIBE sent, no NOTIFY yet
    kSubscribed = 3,
    kLocalRetry = 4,   // a retry timer is pending
    kTerminating = 5,  // removed by the application; waiting for the subscription's end
  };
  static const char* StateName(int32_t state);

  uint64_t userId = 0;
  uint64_t contactId = 0;
  sip::NameAddr address;  // the contact's address of record
  int64_t expires = 0;    // subscription time; 0 or less: no presence subscription
  int64_t retryDelay = 10;
  sip::ClientSubscriptionHandle subscription;
  int32_t state = kInitial;
  uint64_t subscriptionKey = 0;              // the dialog set of the current SUBSCRIBE; 0 none
  sip::Data note;                            // of the last presence document
  std::shared_ptr<SipRequest> pendingStart;  // the start waiting in, or taken from, the queue
};

class SipContactHandler : public sip::ClientSubscriptionHandler {
 public:
  static constexpr int64_t kInitialRetryDelay = 10;  // seconds
  static constexpr int64_t kMaxRetryDelay = 120;     // seconds
  static constexpr int64_t kDelayAfterActive = 30;   // seconds

  // What the handler asks of the dialog usage manager: the engine's is DumContactSubscriptions
  // (sip_contact_dum.h); tests give one that records.
  class Dum {
   public:
    virtual ~Dum() = default;
    // Builds and sends the SUBSCRIBE for "presence" accepting PIDF, in a dialog set that
    // carries `key`. False when the account is gone.
    virtual bool Subscribe(const SipContact& contact, uint64_t key) = 0;
    // The key of the subscription's dialog set; false when the set is not the handler's.
    virtual bool KeyOf(const sip::ClientSubscriptionHandle& h, uint64_t& key) = 0;
    virtual void End(const sip::ClientSubscriptionHandle& h) = 0;
    virtual void Refresh(const sip::ClientSubscriptionHandle& h) = 0;
  };
  using Scheduler = std::function<void(uint64_t delayMs, std::function<void()> task)>;
  using EventSink = std::function<void(IEvent*)>;

  explicit SipContactHandler(SipInversionInterfaces* owner);
  ~SipContactHandler() override;
  SipContactHandler(const SipContactHandler&) = delete;
  SipContactHandler& operator=(const SipContactHandler&) = delete;

  void SetDialogUsageManager(Dum* dum) { m_Dum = dum; }
  void SetRequestQueue(SipRequestQueue* queue) { m_RequestQueue = queue; }
  // Tests: the timer queue and the application event queue replaced.
  void SetScheduler(Scheduler scheduler) { m_Scheduler = std::move(scheduler); }
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }

  // The new contact's id in contactId (from the shared id counter). expires 0 or less: no
  // presence subscription. 0.
  int AddContact(uint64_t userId, const sip::NameAddr& address, uint64_t& contactId, int64_t expires);
  // 0; -2 unknown contact.
  int RemoveContact(uint64_t contactId);
  // 0; -2 unknown or being removed.
  int RefreshContact(uint64_t contactId);
  // Every contact of the account (kNoId: all). 0.
  int RemoveContacts(uint64_t userId);
  // The contact's account, or kNoId.
  uint64_t GetContactUserId(uint64_t contactId);
  // 0 with the address; -2 unknown.
  int GetContactAor(uint64_t contactId, sip::NameAddr& address);
  // The first contact of the account with that address of record: the user part byte for
  // byte, the host without regard to case (alice at another domain is another person).
  // 0; -2 none.
  int FindContactByAor(uint64_t userId, const sip::Uri& aor, uint64_t& contactId, sip::NameAddr& address);
  size_t ContactCount();

  // The queue starts a contact's subscription (SIP thread).
  void DelayedStart(uint64_t contactId);

  // sip::ClientSubscriptionHandler, SIP thread.
  void onUpdatePending(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  void onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  void onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  int onRequestRetry(sip::ClientSubscriptionHandle h, int retrySeconds, const sip::SipMessage& msg) override;
  void onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg) override;
  void onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify) override;

 private:
  class StartRequest;
  // The record of the subscription's dialog set; null when the set is not ours (ended) or
  // stale. Lock held.
  SipContact* RecordOf(const char* name, const sip::ClientSubscriptionHandle& h);
  void StartSubscription(SipContact& contact);
  void QueueStart(SipContact& contact);
  void ReleaseStart(SipContact& contact);
  int64_t NextRetryDelay(SipContact& contact);
  void ScheduleRetry(uint64_t contactId, int64_t delaySeconds);
  void onLocalRetry(uint64_t contactId);
  // True when the record was deleted (lock held).
  bool RemoveRecord(SipContact& contact);
  void Post(IEvent* event);

  SipInversionInterfaces* m_Owner;
  Dum* m_Dum = nullptr;                       // not owned
  SipRequestQueue* m_RequestQueue = nullptr;  // not owned; null: starts go out at once
  std::mutex m_Lock;
  std::map<uint64_t, std::unique_ptr<SipContact>> m_Contacts;  // by contact id
  std::map<uint64_t, uint64_t> m_Subscriptions;                // dialog-set key → contact id
  uint64_t m_NextKey = 0;
  uint64_t m_TimerOwner = 0;
  Scheduler m_Scheduler;
  EventSink m_Events;
  std::shared_ptr<SipContactHandler*> m_Alive;  // lets late timers and requests do nothing
};

}  // namespace qtx
