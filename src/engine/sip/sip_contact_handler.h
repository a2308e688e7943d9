// qtx::SipContactHandler: the engine's watched SIP contacts. One record (SipContact) per
// contact the application adds to an account and, when it asked for presence, one "presence"
// subscription to the contact's address (RFC 3856, PIDF bodies), reported as CContactStatus
// (53), CContactRetrying (55) and CContactTerminated (54). A failed or ended subscription is
// retried locally after 10, 20, 40, 80, 120 s (30 s after a working one, one that held past
// its first NOTIFY); the handler never
// gives up on a contact by itself, but holds its subscription while the account's server
// refuses its credentials, until it registers again. Starts go through the SIP call
// manager's request queue.
//
// Threads: the operations run on host threads under the SIP call manager's mutex, the DUM
// callbacks and queued starts on the SIP thread with it held; a retry timer on the timer
// queue only queues the start again (no DUM access there). The handler's lock guards the
// records and is taken after the manager's.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/core/event.h"
#include "engine/sip/sip_inversion_interfaces.h"
#include "engine/sip/sip_request.h"
#include "engine/sip/sip_request_queue.h"
#include "engine/sip/sip_timer_scheduler.h"
#include "sip/base/Data.h"
#include "sip/dum/Handle.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/message/Contents.h"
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
  // The contact's address of record as written, read only when a request is built or a
  // sender matched: a record lives as long as the contact is watched.
  sip::Data address;
  sip::NameAddr Address() const { return sip::NameAddr(address); }
  int64_t expires = 0;    // subscription time; 0 or less: no presence subscription
  int64_t retryDelay = 10;
  int32_t notifies = 0;  // active NOTIFYs of the current subscription
  sip::ClientSubscriptionHandle subscription;
  int32_t state = kInitial;
  bool held = false;                         // kLocalRetry, no timer: credentials refused
  uint64_t subscriptionKey = 0;              // the dialog set of the current SUBSCRIBE; 0 none
  sip::Data note;                            // of the last presence document
  std::shared_ptr<SipRequest> pendingStart;  // the start waiting in, or taken from, the queue

  // One MESSAGE sent and not answered yet. Is-composing notices wait here too, so that each
  // answer is matched to what it answers; only a text's answer reaches the application.
  struct Pending {
    uint64_t messageId = 0;  // 0 for a notice
    std::string body;        // the text as sent (may hold NUL bytes)
    sip::Data mediaType;     // "type/subtype" as the application gave it
    bool notice = false;
    // The stack's own failure of its first send, whose connection dropped before an answer
    // came: it goes once more, and is told this failure should it not get that far.
    std::shared_ptr<const sip::SipMessage> lostConnection;
  };
  int32_t pagerState = 0;  // 0 none yet, 1 open, 2 dropped
  sip::ClientPagerMessageHandle pager;
  // A list, not a deque: a deque takes half a kilobyte even empty, and most contacts never
  // have a message waiting.
  std::list<Pending> pending;
  // The texts wait for the account's next registration, none on a pager (a connection
  // dropped under one of them); a text sent meanwhile waits behind them.
  bool textsWait = false;
  uint64_t registration = 0;  // the account's registrations so far when the contact was added
  bool remoteComposing = false;
  uint64_t idleTimer = 0;  // generation of the running idle timer; 0 none
  bool localComposing = false;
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
    // A pager usage towards the contact; false when its account is gone. sameRequestAs (the
    // stack's failure of a text's first send): its first page goes as that request again.
    virtual bool OpenPager(const SipContact& contact, sip::ClientPagerMessageHandle& pager,
                           const sip::SipMessage* sameRequestAs) = 0;
    // Queues the body on the pager (sent on the SIP thread); false for a dead pager.
    virtual bool Page(const sip::ClientPagerMessageHandle& pager, std::shared_ptr<const sip::Contents> body) = 0;
    virtual void EndPager(const sip::ClientPagerMessageHandle& pager) = 0;
    // Whether a page of the pager is on the wire, its answer not come yet.
    virtual bool PageInFlight(const sip::ClientPagerMessageHandle& pager) = 0;
    // The error value of a failure response for CMessageFailed.
    virtual int FailureCode(const sip::SipMessage& response, uint64_t messageId) = 0;
  };
  static constexpr uint64_t kComposingIdleMs = 120000;
  // How long a text set aside for its contact's return waits for it: 64*T1, the time its own
  // MESSAGE would take to time out unanswered (RFC 3261 §17.1.2.2), so that it is told no
  // later than a text the peer never answered.
  static constexpr uint64_t kSetAsideMs = 32000;
  static constexpr int32_t kResendFailure = 127;
  // The detail of the texts that fail while the account's registration has failed.
  static constexpr char kAccountDownText[] = "not sent: the account is not registered";
  using Scheduler = SipTimerScheduler;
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
  // The account registered again: its subscriptions held while its server refused its
  // credentials are queued now.
  void ResumeHeld(uint64_t userId);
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

  // ---- messages (sip_contact_messages.cpp) ----
  // A MESSAGE with the bytes as a body of the media type ("text" or no "/": text/plain).
  // 0 with a new message id; -2 unknown contact or no usable pager.
  int SendPlainMessage(uint64_t contactId, const char* mediaType, size_t length, const void* data, uint64_t& messageId);
  // An is-composing notice for the new local state. 0; -2 unknown contact, unchanged state or
  // no usable pager.
  int SetMessageComposingState(uint64_t contactId, bool active);
  // After a registration: the account's texts that lost their pager without an answer go out
  // again, each with the media type it came with, those of a contact the application made
  // anew first; those still waiting on their pager stay there, since its transaction tells
  // their answer (kNoId: every account's). The account takes texts again. SIP thread.
  void ResendPendingMessages(uint64_t userId);
  // The account's registration failed: the texts queued behind the one on the wire, waiting
  // for a connection or set aside for the contact's return, fail at once ("not sent: the
  // account is not registered", also one whose connection dropped under it), and new
  // texts are refused, until it registers again; the one on the wire is told its own answer.
  // failure: the registration's; one that lost its connection (the server dropped it) is
  // tried again at once, and the texts wait for that attempt, as for a registration: only a
  // second such loss before the account registers takes it down. SIP thread.
  void AccountDown(uint64_t userId, const sip::SipMessage* failure = nullptr);
  // The text's MESSAGE has been sent and its answer has not come: it is the one on its
  // pager's wire, or one whose contact was let go of while it was. False for a text queued
  // or waiting for a connection, answered or unknown.
  bool MessageOnTheWire(uint64_t messageId);
  // The answer to a MESSAGE of a pager; false when the pager is none of the contacts'.
  bool OnPagerResult(const sip::ClientPagerMessageHandle& pager, const sip::SipMessage& status, bool success);
  // A MESSAGE outside a dialog to the account (kNoId: none matched); the caller answers it.
  void OnMessageArrived(uint64_t userId, const sip::SipMessage& message);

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
  // True when the record was deleted (lock held). setAside: the application let the contact
  // go (SetsTextsAside may keep its texts), not the account's removal.
  bool RemoveRecord(SipContact& contact, bool setAside);
  void Post(IEvent* event);
  // The body of a text as the application gave it (sip_contact_messages.cpp).
  static std::shared_ptr<const sip::Contents> BodyOf(const SipContact::Pending& entry);
  // The body on the contact's pager, one opened when it has none; sameRequestAs as OpenPager's.
  int PagerSend(SipContact& contact, std::shared_ptr<const sip::Contents> body,
                const sip::SipMessage* sameRequestAs = nullptr);
  void RemovePager(SipContact& contact);
  // The texts of contact still awaiting an answer are told as failed ("Message cancelled"):
  // their pager goes with the contact, so no answer of theirs would reach the application.
  // The one on the wire is none of them: it is kept in m_LetGo and told its own answer.
  void CancelPending(SipContact& contact);
  // The pending texts of contact but the one on the wire fail as "Message cancelled" (text:
  // the error's own, null for that one; a text whose connection dropped under it is told
  // that failure), and the pager goes; lock held.
  void FailQueued(SipContact& contact, const char* function, const char* text);
  // One text told failed: the local error "Message cancelled" with text as its detail, or,
  // without a text, its connection's loss when it had one (lock held).
  void FailText(uint64_t userId, uint64_t contactId, const SipContact::Pending& entry, const char* function,
                const char* text);
  // When contact's first pending entry is the text on its pager's wire: taken out of the
  // record into m_LetGo, where its answer still finds it.
  void KeepTextOnTheWire(SipContact& contact);
  // ---- texts that wait (sip_contact_text_waits.cpp) ----
  // The account has a registration that holds (not starting over, not failed): its texts go
  // out now. True without an account to ask (the tests' handler).
  bool AccountSettled(uint64_t userId);
  // The failure is the stack's own for a connection that dropped (no answer came over it).
  static bool LostConnection(const sip::SipMessage& status);
  // The peer's 482 to a text sent again as the same request: it took the first (RFC 3261
  // §8.2.2.2 answers a merged request so), whose answer the dropped connection lost.
  static bool TakenBefore(const SipContact::Pending& entry, const sip::SipMessage& status);
  // The texts of contact waiting for the account go out on a new pager, in their order (lock
  // held); one that cannot fails with kResendFailure.
  void SendWaiting(SipContact& contact);
  // The first send of entry lost its connection: it waits with the texts of its contact for
  // the account's next registration, or goes at once while the registration holds (lock held).
  void AwaitConnection(SipContact& contact, SipContact::Pending entry);
  // Whether the application's removal of contact sets its texts aside for the contact's
  // return rather than cancelling them: the account is starting over, or has registered anew
  // since the contact was added, so the application makes its contacts anew (lock held).
  bool SetsTextsAside(const SipContact& contact);
  // Its texts but the one on the wire wait in m_SetAside, in their order.
  void SetTextsAside(SipContact& contact);
  // The texts set aside for contact's address on its account join its pending ones, first,
  // and wait for the account with them.
  void TakeSetAside(SipContact& contact);
  // The texts set aside for the account (kNoId: all) fail: text as in FailText.
  void FailSetAside(uint64_t userId, const char* function, const char* text);
  void onIsComposingRecvTimeout(uint64_t contactId, uint64_t generation);
  // The contact of the account with the sender's address of record (lock held); null none.
  SipContact* MatchSender(uint64_t userId, const sip::Uri& sender);

  SipInversionInterfaces* m_Owner;
  Dum* m_Dum = nullptr;                       // not owned
  SipRequestQueue* m_RequestQueue = nullptr;  // not owned; null: starts go out at once
  std::mutex m_Lock;
  std::map<uint64_t, std::unique_ptr<SipContact>> m_Contacts;  // by contact id
  std::map<uint64_t, uint64_t> m_Subscriptions;                // dialog-set key → contact id
  std::map<uint64_t, uint64_t> m_Pagers;                       // pager handle id → contact id
  // Texts on the wire of a pager their contact let go of, by pager handle id: the answer of
  // their transaction is still told, under the account and contact they were sent for.
  struct LetGoText {
    uint64_t userId = 0;
    uint64_t contactId = 0;
    sip::Data address;  // the contact's, for a text that goes again after its connection dropped
    SipContact::Pending entry;
  };
  std::map<uint64_t, LetGoText> m_LetGo;
  // Texts whose contact the application let go of while the account started over: they wait,
  // in their order, for the account's contact of that address to be made anew.
  struct SetAsideText {
    uint64_t userId = 0;
    uint64_t contactId = 0;  // the contact they were sent for, until one takes them
    sip::Data address;
    SipContact::Pending entry;
    uint64_t wait = 0;  // this setting aside's own, which its bound's timer names
  };
  std::list<SetAsideText> m_SetAside;
  // A text of a contact let go of lost its connection: it waits for the contact of its
  // address (at once with a live one, going now while the registration holds).
  void WaitForContact(SetAsideText text);
  // text waits in m_SetAside, for kSetAsideMs at most (lock held).
  void SetAside(SetAsideText text);
  // The text set aside by wait, still set aside after kSetAsideMs, fails as cancelled (timer
  // queue).
  void ExpireSetAside(uint64_t wait);
  std::map<uint64_t, uint64_t> m_Registrations;  // account → its registrations so far
  std::set<uint64_t> m_DownAccounts;  // accounts whose registration failed, until one succeeds
  // Accounts whose REGISTER lost its connection, until a registration succeeds.
  std::set<uint64_t> m_LostRegistrations;
  uint64_t m_NextIdleTimer = 0;
  uint64_t m_NextKey = 0;
  uint64_t m_TimerOwner = 0;
  Scheduler m_Scheduler;
  EventSink m_Events;
  std::shared_ptr<SipContactHandler*> m_Alive;  // lets late timers and requests do nothing
};

}  // namespace qtx
