// The watched SIP contacts and their presence subscriptions (sip_contact_handler.h).
#include "engine/sip/sip_contact_handler.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/contact_presence_events.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/Pidf.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/timer_queue.h"

namespace qtx {

// Runs the contacts' presence subscriptions as a state machine. AddContact, ResumeHeld and
// onLocalRetry go through QueueStart to StartSubscription, which sends the SUBSCRIBE under a new
// key; the stack's callbacks find the record again by that key in m_Subscriptions. A failed or
// ended subscription moves its contact to kLocalRetry and sets a timer, which queues the next
// start. When a dialog may be live, removal takes two steps: the record stays in kTerminating
// until onTerminated erases it. m_Lock guards the records, and the private helpers that take a
// SipContact expect it held.
const char* SipContact::StateName(int32_t state) {
  switch (state) {
    case kInitial: return "Initial";
    case kQueued: return "Queued";
    case kSubscribing: return "Subscribing";
    case kSubscribed: return "Subscribed";
    case kLocalRetry: return "LocalRetry";
    case kTerminating: return "Terminating";
    default: return "unknown";
  }
}

// The queued start of one contact's subscription; does nothing once the handler is gone.
class SipContactHandler::StartRequest : public SipRequest {
 public:
  StartRequest(std::weak_ptr<SipContactHandler*> handler, uint64_t userId, uint64_t contactId)
      : m_Handler(std::move(handler)), m_UserId(userId), m_ContactId(contactId) {}
  void Execute() override {
    // The request holds ids and no pointer to the record, since the contact may be removed while
    // the request waits; DelayedStart looks it up again.
    if (auto h = m_Handler.lock()) (*h)->DelayedStart(m_ContactId);
  }
  uint64_t GetUserId() const override { return m_UserId; }

 private:
  std::weak_ptr<SipContactHandler*> m_Handler;
  uint64_t m_UserId;
  uint64_t m_ContactId;
};

// m_Alive holds a pointer to the handler, and timers and queued starts keep weak copies of it:
// once it is reset, their lock() gives null and they return without touching the handler.
SipContactHandler::SipContactHandler(SipInversionInterfaces* owner)
    : m_Owner(owner), m_Alive(std::make_shared<SipContactHandler*>(this)) {
  m_Scheduler = TimerQueueScheduler(m_TimerOwner);
  m_Events = [](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); };
}

SipContactHandler::~SipContactHandler() {
  // Reset before the timers are released, so a timer that fires in between already finds the
  // handler gone.
  m_Alive.reset();
  utils::TimerQueue::ReleaseOwner(&m_TimerOwner);
}

void SipContactHandler::Post(IEvent* event) { m_Events(event); }

int SipContactHandler::AddContact(uint64_t userId, const sip::NameAddr& address, uint64_t& contactId, int64_t expires) {
  auto contact = std::make_unique<SipContact>();
  contact->userId = userId;
  contact->contactId = utils::GetObjectIdCounter().NextId();
  contact->address = address.valueText();
  contact->expires = expires;
  contact->state = SipContact::kQueued;
  contactId = contact->contactId;
  {
    std::lock_guard lock(m_Lock);
    // The reference stays good after the move below: the map takes over the pointer, while the
    // record itself stays where it is.
    SipContact& record = *contact;
    // An account not seen before gets an entry of 0 here. SetsTextsAside can later tell from this
    // number whether the account has registered anew since.
    record.registration = m_Registrations[userId];
    m_Contacts[contactId] = std::move(contact);
    // With expires 0 or less the record rests in kQueued without a request, and still serves
    // messages and the matching of senders.
    if (expires > 0) QueueStart(record);
    // The texts of the contact the application let go of while the account started over.
    TakeSetAside(record);
    if (record.textsWait && AccountSettled(userId)) SendWaiting(record);
  }
  SCM_LOG(kDebug, "AddContact: succcess, aor= " << address << " id= " << contactId << " userId= " << userId);
  return 0;
}

// Sets kQueued before handing over, since DelayedStart starts nothing in another state. The
// request is kept in pendingStart so that it can be withdrawn while it waits, or its slot freed
// once it runs. Without a queue the start happens here, on the caller's thread.
void SipContactHandler::QueueStart(SipContact& contact) {
  contact.state = SipContact::kQueued;
  if (m_RequestQueue == nullptr) {
    StartSubscription(contact);
    return;
  }
  contact.pendingStart = std::make_shared<StartRequest>(m_Alive, contact.userId, contact.contactId);
  m_RequestQueue->Add(contact.pendingStart);
}

// Frees the queue's slot once the start is answered or given up, which lets the next start go.
// Callbacks may call it repeatedly: pendingStart is cleared the first time, so later calls do
// nothing.
void SipContactHandler::ReleaseStart(SipContact& contact) {
  if (m_RequestQueue != nullptr && contact.pendingStart) m_RequestQueue->RemoveActive(contact.pendingStart);
  contact.pendingStart.reset();
}

void SipContactHandler::DelayedStart(uint64_t contactId) {
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  if (it == m_Contacts.end()) return;
  SipContact& contact = *it->second;
  SCM_LOG(kDebug, "DelayedStart: " << contactId << ", " << contact.address);
  // RefreshContact may have started the contact while this request was on its way; a second
  // SUBSCRIBE must not follow.
  if (contact.state != SipContact::kQueued) {
    SCM_LOG(kDebug, "DelayedStart: contact already in state " << contact.state);
    return;
  }
  StartSubscription(contact);
}

void SipContactHandler::StartSubscription(SipContact& contact) {
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(contact.userId) : nullptr;
  if (user && user->AreCredentialsWithheld()) {
    // A SUBSCRIBE now would meet the refusal again, and the server's lockout counts it.
    SCM_LOG(kDebug, "StartSubscription: contact " << contact.contactId << " waits for its account's registration");
    contact.state = SipContact::kLocalRetry;
    // No timer is set for a held contact: ResumeHeld looks for this flag together with kLocalRetry
    // and queues the start after the next registration. The slot is freed meanwhile, so the wait
    // does not block other starts.
    contact.held = true;
    ReleaseStart(contact);
    return;
  }
  contact.held = false;
  contact.state = SipContact::kSubscribing;
  if (m_Dum == nullptr) return;
  // Counting up first makes the first key 1, which leaves 0 to mean no subscription. A new key for
  // each attempt tells a late callback of an earlier dialog set from one of the current set.
  const uint64_t key = ++m_NextKey;
  if (!m_Dum->Subscribe(contact, key)) {
    SCM_LOG(kDebug, "StartSubscription: invalid userId= " << contact.userId
                                                          << " associated with the contact= " << contact.contactId);
    // Without an account nothing will answer: the slot goes to the account's next start,
    // so its other subscriptions are not held up behind this one.
    ReleaseStart(contact);
    return;
  }
  contact.subscriptionKey = key;
  contact.notifies = 0;
  // Entered only after Subscribe succeeded. The callbacks look keys up under m_Lock, which is
  // still held, so none can miss the entry.
  m_Subscriptions[key] = contact.contactId;
}

// Returns the delay to use now and stores the doubled one for next time, capped at kMaxRetryDelay.
// After a working subscription the field is 30: the calls return 30, 60, 120 and then 120 again,
// since 240 is cut.
int64_t SipContactHandler::NextRetryDelay(SipContact& contact) {
  const int64_t delay = contact.retryDelay;
  contact.retryDelay = std::min(delay * 2, kMaxRetryDelay);
  return delay;
}

// Takes seconds and gives the scheduler milliseconds, so 10 becomes 10000. The callback carries
// the contact's id, as the record may be gone by then. Both callers let go of m_Lock first:
// onLocalRetry takes it, and a scheduler that ran the callback at once would lock it twice.
void SipContactHandler::ScheduleRetry(uint64_t contactId, int64_t delaySeconds) {
  std::weak_ptr<SipContactHandler*> alive = m_Alive;
  m_Scheduler(static_cast<uint64_t>(delaySeconds) * 1000, [alive, contactId] {
    if (auto h = alive.lock()) (*h)->onLocalRetry(contactId);
  });
}

void SipContactHandler::ResumeHeld(uint64_t userId) {
  std::lock_guard lock(m_Lock);
  for (auto& [id, contact] : m_Contacts) {
    // Contacts in kLocalRetry with held unset are waiting on their own timer and are left to it.
    if (contact->userId != userId || !contact->held || contact->state != SipContact::kLocalRetry) continue;
    SCM_LOG(kDebug, "ResumeHeld: contact id= " << id << " aor= " << contact->address);
    contact->held = false;
    // The back-off starts over, since the registration removed the cause of the wait: a contact
    // that had reached 80 s is back at 10 s.
    contact->retryDelay = kInitialRetryDelay;
    QueueStart(*contact);
  }
}

void SipContactHandler::onLocalRetry(uint64_t contactId) {
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  // A timer is not cancelled when its contact is removed or refreshed; it finds the record gone or
  // in another state here and ends.
  if (it == m_Contacts.end() || it->second->state != SipContact::kLocalRetry) return;
  SCM_LOG(kDebug, "onLocalRetry: retrying contact id= " << contactId << " aor= " << it->second->address);
  // Only queued here: the queue starts it on the SIP thread, which owns the DUM.
  if (m_RequestQueue == nullptr) {
    SCM_LOG(kError, "onLocalRetry: no request queue; contact " << contactId << " waits for a refresh");
    return;
  }
  QueueStart(*it->second);
}

// Goes from the handle to its key, from the key to the contact id and from there to the record. A
// dialog that leads to no record is ended, as nobody would handle its notifications. The pointer
// returned holds only as long as the caller keeps m_Lock. onTerminated does its own lookup,
// because its dialog is already over.
SipContact* SipContactHandler::RecordOf(const char* name, const sip::ClientSubscriptionHandle& h) {
  uint64_t key = 0;
  if (m_Dum == nullptr || !m_Dum->KeyOf(h, key)) {
    SCM_LOG(kDebug, name << ": unrecognized dialog set (ending)");
    if (m_Dum != nullptr) m_Dum->End(h);
    return nullptr;
  }
  auto sub = m_Subscriptions.find(key);
  auto contact = sub == m_Subscriptions.end() ? m_Contacts.end() : m_Contacts.find(sub->second);
  if (contact == m_Contacts.end()) {
    SCM_LOG(kDebug, name << ": stale dialog (ending)");
    m_Dum->End(h);
    return nullptr;
  }
  SCM_LOG(kDebug, name << ": contactId= " << contact->first);
  return contact->second.get();
}

void SipContactHandler::onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage&) {
  std::lock_guard lock(m_Lock);
  SipContact* c = RecordOf("onNewSubscription", h);
  if (c == nullptr) return;
  c->subscription = h;
  // The contact was removed before the SUBSCRIBE was answered, when there was no handle to end
  // yet. The record stays until onTerminated.
  if (c->state == SipContact::kTerminating) {
    SCM_LOG(kDebug, "onNewSubscription: terminating now");
    m_Dum->End(h);
    return;
  }
  SCM_LOG(kDebug, (c->state == SipContact::kInitial || c->state == SipContact::kSubscribing
                       ? "onNewSubscription: waiting for the first notify"
                       : "onNewSubscription: subscription override"));
  c->state = SipContact::kSubscribing;
}

// The subscription stands but waits for approval, so the application is told offline with an empty
// note. The start's slot is freed here too, because approval may take any length of time. This
// NOTIFY does not count in notifies, so the back-off stays as it is.
void SipContactHandler::onUpdatePending(sip::ClientSubscriptionHandle h, const sip::SipMessage&, bool) {
  std::lock_guard lock(m_Lock);
  SipContact* c = RecordOf("onUpdatePending", h);
  if (c == nullptr) return;
  if (c->state == SipContact::kTerminating) {
    m_Dum->End(h);
    return;
  }
  SCM_LOG(kDebug, "onUpdatePending: state -> subscribed (no notification)");
  c->state = SipContact::kSubscribed;
  c->subscription = h;
  ReleaseStart(*c);
  SCM_LOG(kDebug, "onUpdatePending: sending offline notification");
  Post(new CContactStatus(c->userId, c->contactId, 0, ""));
}

void SipContactHandler::onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::SipMessage&, bool) {
  SCM_LOG(kDebug, "onUpdateExtension: id= " << h.getId());
}

void SipContactHandler::onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool) {
  std::lock_guard lock(m_Lock);
  SipContact* c = RecordOf("onUpdateActive", h);
  if (c == nullptr) return;
  if (c->state == SipContact::kTerminating) {
    SCM_LOG(kDebug, "onUpdateActive: terminating now");
    m_Dum->End(h);
    return;
  }
  if (c->state == SipContact::kLocalRetry) SCM_LOG(kDebug, "onUpdateActive: waking from local retry");
  // Leaving kLocalRetry also disarms a timer still running, since onLocalRetry acts in that state
  // only.
  c->state = SipContact::kSubscribed;
  c->subscription = h;
  // A subscription that held past its first NOTIFY was a working one; a server that accepts
  // each and ends it at once stays on the growing back-off instead of being asked every 30 s.
  if (++c->notifies >= 2) c->retryDelay = kDelayAfterActive;
  // Done before the body is read, so that the early returns below for a missing, unreadable or
  // foreign body cannot keep the slot. In those cases the contact stays subscribed and no status
  // is posted.
  ReleaseStart(*c);
  const sip::Contents* body = nullptr;
  try {
    body = notify.getContents();
  } catch (const std::exception& e) {
    SCM_LOG(kDebug, "onUpdateActive: contact " << c->address << " sent an unreadable body: " << e.what());
    return;
  }
  if (body == nullptr) {
    SCM_LOG(kDebug, "onUpdateActive: contact " << c->address << " sent empty update");
    return;
  }
  const auto* pidf = dynamic_cast<const sip::Pidf*>(body);
  if (pidf == nullptr) {
    SCM_LOG(kDebug, "onUpdateActive: contact " << c->address << " sent unsupported type " << body->getType());
    return;
  }
  sip::Data note;
  bool open = false;
  try {
    open = pidf->getSimpleStatus(&note);
  } catch (const std::exception& e) {
    SCM_LOG(kDebug, "onUpdateActive: contact " << c->address << " sent a broken presence document: " << e.what());
    return;
  }
  SCM_LOG(kDebug, "onUpdateActive: contact " << c->address << " state= " << open << " note length= " << note.size());
  c->note = note;
  Post(new CContactStatus(c->userId, c->contactId, open ? 1 : 0, c->note.c_str()));
}

// Each path returns -1 and leaves the retry to the handler's own timer. A contact already queued,
// in a local retry or terminating gets no second timer and no event.
int SipContactHandler::onRequestRetry(sip::ClientSubscriptionHandle h, int, const sip::SipMessage&) {
  uint64_t contactId;
  int64_t delay;
  {
    std::lock_guard lock(m_Lock);
    SipContact* c = RecordOf("onRequestRetry", h);
    if (c == nullptr) return -1;
    ReleaseStart(*c);
    delay = NextRetryDelay(*c);
    switch (c->state) {
      case SipContact::kQueued: SCM_LOG(kDebug, "onRequestRetry: already queued"); return -1;
      case SipContact::kLocalRetry: SCM_LOG(kDebug, "onRequestRetry: already in a local retry"); return -1;
      case SipContact::kTerminating:
        SCM_LOG(kDebug, "onRequestRetry: timeout unsubscribing, giving up on aor= " << c->address);
        return -1;
      default: break;
    }
    SCM_LOG(kDebug, "onRequestRetry: (re-)subscription failed, retrying, aor= " << c->address);
    c->state = SipContact::kLocalRetry;
    // The failed usage's handle is dropped, so that nothing refreshes or ends it later. The key
    // stays in m_Subscriptions until onTerminated or RemoveRecord takes it out.
    c->subscription = sip::ClientSubscriptionHandle();
    contactId = c->contactId;
    Post(new CContactRetrying(c->userId, c->contactId));
  }
  ScheduleRetry(contactId, delay);
  return -1;
}

void SipContactHandler::onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg) {
  uint64_t userId;
  uint64_t contactId;
  int64_t delay;
  {
    std::lock_guard lock(m_Lock);
    uint64_t key = 0;
    if (m_Dum == nullptr || !m_Dum->KeyOf(h, key)) {
      SCM_LOG(kDebug, "onTerminated: unrecognized dialog");
      return;
    }
    auto sub = m_Subscriptions.find(key);
    auto it = sub == m_Subscriptions.end() ? m_Contacts.end() : m_Contacts.find(sub->second);
    if (it == m_Contacts.end()) {
      SCM_LOG(kDebug, "onTerminated: stale dialog");
      // The contact is gone but its key was still mapped; erasing it here keeps m_Subscriptions
      // from growing with dead entries.
      if (sub != m_Subscriptions.end()) m_Subscriptions.erase(sub);
      return;
    }
    SipContact& c = *it->second;
    ReleaseStart(c);
    c.subscription = sip::ClientSubscriptionHandle();
    delay = NextRetryDelay(c);
    m_Subscriptions.erase(sub);
    // Cleared only when the ended dialog set is the current one: if key 7 ends after key 8 was
    // given out, the field keeps 8, which RemoveRecord needs to erase the right entry.
    if (c.subscriptionKey == key) c.subscriptionKey = 0;
    if (c.state == SipContact::kTerminating) {
      SCM_LOG(kDebug, "onTerminated: confirming termination");
      // Posted before the erase, which destroys the record that c refers to.
      Post(new CContactTerminated(c.userId, c.contactId, 1, ""));
      m_Contacts.erase(it);
      return;
    }
    // onRequestRetry has already set the timer and told the application; going on would do both
    // twice.
    if (c.state == SipContact::kLocalRetry) {
      SCM_LOG(kDebug, "onTerminated: will retry on local timer");
      return;
    }
    const int code = msg != nullptr && msg->isResponse() ? msg->getResponseCode() : 0;
    if (msg == nullptr) {
      SCM_LOG(kDebug, "onTerminated: local timeout");
    } else if (code >= 400 && code != 403 && code != 404 && code != 489) {
      SCM_LOG(kDebug, "onTerminated: reason unclear");
    } else {
      bool rejected = code == 403;
      if (rejected) SCM_LOG(kDebug, "onTerminated: contact rejected us with 403");
      try {
        rejected = rejected || (msg->exists(sip::h_SubscriptionState) &&
                                msg->header(sip::h_SubscriptionState).exists(sip::p_reason) &&
                                msg->header(sip::h_SubscriptionState).param(sip::p_reason).isEqualNoCase("rejected"));
      } catch (const std::exception&) {
      }
      SCM_LOG(kDebug, "onTerminated: normal rej= " << (rejected ? 0 : 1));
    }
    // Every end the application did not ask for is retried; the cause only changes the log.
    c.state = SipContact::kLocalRetry;
    // Copied while the lock is held: after the block a host thread may remove the record, so c
    // must not be used there.
    userId = c.userId;
    contactId = c.contactId;
  }
  SCM_LOG(kDebug, "onTerminated: retrying local");
  ScheduleRetry(contactId, delay);
  Post(new CContactRetrying(userId, contactId));
}

bool SipContactHandler::RemoveRecord(SipContact& c, bool setAside) {
  // The application makes its contacts anew around the account's new registration: their
  // texts wait for the new contact of the address, as they wait for a registration.
  if (setAside && SetsTextsAside(c)) SetTextsAside(c);
  // Comes after the setting aside, so that texts moved to m_SetAside are not told as cancelled,
  // and before the switch, so that messages stop even for a record that lives on in kTerminating.
  CancelPending(c);
  RemovePager(c);
  switch (c.state) {
    case SipContact::kQueued:
      SCM_LOG(kDebug, "RemoveContact: removing from queue");
      // Withdraws a start that still waits. One the queue has already taken is covered by
      // ReleaseStart below, and its DelayedStart will find no contact.
      if (m_RequestQueue != nullptr && c.pendingStart) m_RequestQueue->RemoveQueued(c.pendingStart);
      break;
    case SipContact::kSubscribing:
      SCM_LOG(kDebug, "RemoveContact: will cancel next retry/notify");
      // There may be no handle to end yet. The update callbacks end the dialog when they meet
      // kTerminating, and onTerminated then posts the event and erases the record.
      c.state = SipContact::kTerminating;
      return false;
    case SipContact::kSubscribed:
      SCM_LOG(kDebug, "RemoveContact: ending subscription");
      c.state = SipContact::kTerminating;
      if (m_Dum != nullptr) m_Dum->End(c.subscription);
      return false;
    case SipContact::kTerminating: SCM_LOG(kDebug, "RemoveContact: already terminating"); return false;
    default: SCM_LOG(kDebug, "RemoveContact: immediate deletion"); break;
  }
  // The request may still be in flight (a start whose answer never came): free its slot.
  ReleaseStart(c);
  // A key can be left over in kLocalRetry, when onRequestRetry came without its onTerminated yet.
  // Without the entry, a late callback of that dialog set counts as stale.
  if (c.subscriptionKey != 0) m_Subscriptions.erase(c.subscriptionKey);
  Post(new CContactTerminated(c.userId, c.contactId, 1, ""));
  return true;
}

int SipContactHandler::RemoveContact(uint64_t contactId) {
  SCM_LOG(kDebug, "RemoveContact: id= " << contactId);
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  if (it == m_Contacts.end()) return -2;
  // Returns 0 also when the record stays in kTerminating; the application learns of the real end
  // from CContactTerminated.
  if (RemoveRecord(*it->second, true)) m_Contacts.erase(it);
  return 0;
}

int SipContactHandler::RemoveContacts(uint64_t userId) {
  std::lock_guard lock(m_Lock);
  for (auto it = m_Contacts.begin(); it != m_Contacts.end();) {
    if (userId != kNoId && it->second->userId != userId) {
      ++it;
      continue;
    }
    // erase hands back the next iterator, as the erased one is no longer valid; a record still
    // waiting for its dialog's end is stepped over and stays in the map.
    it = RemoveRecord(*it->second, false) ? m_Contacts.erase(it) : std::next(it);
  }
  // The account goes: no contact of it will take them.
  FailSetAside(userId, "RemoveContacts", nullptr);
  return 0;
}

int SipContactHandler::RefreshContact(uint64_t contactId) {
  SCM_LOG(kDebug, "RefreshContact: id= " << contactId);
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  if (it == m_Contacts.end()) return -2;
  SipContact& c = *it->second;
  switch (c.state) {
    case SipContact::kSubscribing: SCM_LOG(kDebug, "RefreshContact: subscribe in progress"); return 0;
    case SipContact::kSubscribed:
      SCM_LOG(kDebug, "RefreshContact: forcing refresh");
      if (m_Dum != nullptr) m_Dum->Refresh(c.subscription);
      return 0;
    case SipContact::kTerminating: SCM_LOG(kDebug, "RefreshContact: already terminating"); return -2;
    default:
      SCM_LOG(kDebug, "RefreshContact: local retry/queued; forcing");
      // A queued start still waiting is dropped: it would find the state changed anyway.
      if (m_RequestQueue != nullptr && c.pendingStart) m_RequestQueue->RemoveQueued(c.pendingStart);
      // Goes out at once, past the queue and without waiting for the retry timer. retryDelay is
      // not reset, so a failure of this attempt goes on with the back-off reached so far.
      StartSubscription(c);
      return 0;
  }
}

uint64_t SipContactHandler::GetContactUserId(uint64_t contactId) {
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  return it == m_Contacts.end() ? kNoId : it->second->userId;
}

int SipContactHandler::GetContactAor(uint64_t contactId, sip::NameAddr& address) {
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  if (it == m_Contacts.end()) return -2;
  address = it->second->Address();
  return 0;
}

int SipContactHandler::FindContactByAor(uint64_t userId, const sip::Uri& aor, uint64_t& contactId,
                                        sip::NameAddr& address) {
  std::lock_guard lock(m_Lock);
  SipContact* c = MatchSender(userId, aor);
  if (c == nullptr) return -2;
  contactId = c->contactId;
  address = c->Address();
  return 0;
}

// Goes through the contacts in the order of their ids, so of two with the same address the one
// added first is found. Only user and host are compared: a different port or URI parameter still
// matches.
SipContact* SipContactHandler::MatchSender(uint64_t userId, const sip::Uri& sender) {
  for (const auto& [id, c] : m_Contacts) {
    if (c->userId != userId) continue;
    // Kept in a variable because uri refers into it and is used until the comparison is done.
    const sip::NameAddr address = c->Address();
    const sip::Uri& uri = address.uri();
    if (uri.user() == sender.user() && uri.host().isEqualNoCase(sender.host())) return c.get();
  }
  return nullptr;
}

size_t SipContactHandler::ContactCount() {
  std::lock_guard lock(m_Lock);
  // Counts records in kTerminating too, so the number may drop only some time after a removal.
  return m_Contacts.size();
}

}  // namespace qtx
