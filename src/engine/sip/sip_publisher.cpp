// Presence publication per SIP account (sip_publisher.h).
#include "engine/sip/sip_publisher.h"

#include <algorithm>
#include <utility>

#include "engine/core/appl_event_queue.h"
#include "engine/core/publication_events.h"
#include "engine/sip/sip_log.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {

const char* SipPublisher::StateName(int32_t state) {
  switch (state) {
    case kCreated: return "Created";
    case kPublishing: return "Publishing";
    case kPublished: return "Published";
    case kUpdating: return "Updating";
    case kRetryingTimeout: return "RetryingTimeout";
    case kRetryingLocal: return "RetryingLocal";
    case kRetryingRemove: return "RetryingRemove";
    case kMarkedForRemoval: return "MarkedForRemoval";
    case kRemoving: return "Removing";
    default: return "unknown";
  }
}

SipPublisher::SipPublisher() : m_Alive(std::make_shared<SipPublisher*>(this)) {
  m_Scheduler = TimerQueueScheduler(m_TimerOwner);
  m_Events = [](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); };
}

// The owner withdraws the publications (RemoveAll) while its DUM still runs; by now the DUM
// may be gone, so nothing is sent from here.
SipPublisher::~SipPublisher() {
  m_Alive.reset();
  utils::TimerQueue::ReleaseOwner(&m_TimerOwner);
}

int64_t SipPublisher::NextDelay(Publication& pub) {
  const int64_t delay = pub.retryDelay;
  pub.retryDelay = delay * 2 < kMaxRetryDelay + 1 ? delay * 2 : kMaxRetryDelay;
  return delay;
}

int SipPublisher::Add(uint64_t userId, int status, const sip::Data& note, int64_t expires) {
  std::lock_guard lock(m_Lock);
  if (m_Refused.count(userId) != 0) {
    SCM_LOG(kError, "Add: Failed - publishing already rejected by server for userId= " << userId);
    return -2;
  }
  SCM_LOG(kDebug, "Add: userId= " << userId);
  auto it = m_Publications.find(userId);
  if (it == m_Publications.end()) {
    SCM_LOG(kDebug, "Add: creating new publication");
    auto pub = std::make_shared<Publication>();
    pub->userId = userId;
    pub->status = status;
    pub->note = note;
    pub->expires = expires;
    const int result = PublishInternal(pub, false);
    if (result == 0) m_Publications[userId] = pub;
    return result;
  }
  Publication& pub = *it->second;
  SCM_LOG(kDebug, "Add: updating user status");
  if (pub.status == status && pub.note == note) {
    SCM_LOG(kDebug, "Add: status has not changed; relying on internal refresh -- publish not sent");
    return 1;
  }
  pub.status = status;
  pub.note = note;
  pub.expires = expires;
  switch (pub.state) {
    case kCreated:
    case kPublishing:
    case kUpdating:
    case kRetryingTimeout:
      // Collapsed: the answer to the request out sends one update with the latest values.
      SCM_LOG(kDebug, "Add: scheduling update");
      pub.updatePending = true;
      return 1;
    case kRetryingLocal: SCM_LOG(kDebug, "Add: updating status for the next local retry"); return 1;
    case kPublished:
      SCM_LOG(kDebug, "Add: updating now");
      if (pub.handle.getId() == 0 || m_Dum == nullptr) {
        SCM_LOG(kError, "Add: publication in inconsistent state (published without a handle)");
        return -2;
      }
      pub.state = kUpdating;
      m_Dum->Update(pub.handle, m_Dum->MakePidf(userId, pub.status, pub.note));
      return 1;
    default: SCM_LOG(kError, "Add: publication is in invalid state " << pub.state); return -2;
  }
}

int SipPublisher::PublishInternal(const std::shared_ptr<Publication>& pub, bool onSipThread) {
  if (m_Dum == nullptr) return -2;
  std::unique_ptr<sip::Contents> body = m_Dum->MakePidf(pub->userId, pub->status, pub->note);
  if (!body) {
    SCM_LOG(kError, "PublishInternal: stale userId=" << pub->userId);
    return -2;
  }
  pub->state = kPublishing;
  if (onSipThread) return SendPublish(pub, std::move(body)) ? 0 : -2;
  // A host thread (the application's, right after a registration and before its event) does
  // not wait for the PUBLISH to be built and handed to the stack: the SIP thread does both.
  // Until then the publication is "publishing" without a handle, which every operation
  // takes as a request still out: a change waits for its answer, a removal marks it.
  std::weak_ptr<SipPublisher*> alive = m_Alive;
  auto held = std::make_shared<std::unique_ptr<sip::Contents>>(std::move(body));
  m_Dum->Post([alive, pub, held] {
    if (auto self = alive.lock()) (*self)->SendPosted(pub, std::move(*held));
  });
  return 0;
}

bool SipPublisher::SendPublish(const std::shared_ptr<Publication>& pub, std::unique_ptr<sip::Contents> body) {
  sip::ClientPublicationHandle handle;
  if (m_Dum == nullptr || !m_Dum->Publish(pub->userId, std::move(body), static_cast<uint32_t>(pub->expires), handle)) {
    SCM_LOG(kError, "SendPublish: stale userId=" << pub->userId);
    return false;
  }
  pub->handle = handle;
  m_ByHandle[handle.getId()] = pub;
  return true;
}

void SipPublisher::SendPosted(const std::shared_ptr<Publication>& pub, std::unique_ptr<sip::Contents> body) {
  std::lock_guard lock(m_Lock);
  // Removed before it went out: nothing reached the server, so nothing is to be ended.
  if (pub->state == kMarkedForRemoval) {
    SCM_LOG(kDebug, "SendPosted: removed before sending; dropped");
    return;
  }
  if (pub->state != kPublishing) {
    SCM_LOG(kError, "SendPosted: invalid state " << pub->state);
    return;
  }
  if (SendPublish(pub, std::move(body))) return;
  // The account went meanwhile: retried later, as a failed local retry is.
  pub->state = kRetryingLocal;
  ScheduleRetry(pub, NextDelay(*pub));
  Post(new CPublicationRetrying(pub->userId));
}

int SipPublisher::RemovePublication(Publication& pub) {
  SCM_LOG(kDebug, "Remove: userId" << pub.userId);
  switch (pub.state) {
    case kPublished:
      SCM_LOG(kDebug, "Remove: expiring publication");
      pub.state = kRemoving;
      if (m_Dum != nullptr) m_Dum->End(pub.handle);
      return 0;
    case kPublishing:
    case kUpdating:
    case kRetryingTimeout:
      SCM_LOG(kDebug, "Remove: marking publication-in-process for removal");
      pub.state = kMarkedForRemoval;
      return 0;
    case kRetryingLocal:
      SCM_LOG(kDebug, "Remove: marking local retry for removal");
      pub.state = kMarkedForRemoval;
      return 0;
    default: SCM_LOG(kError, "Remove: invalid state " << pub.state); return -2;
  }
}

int SipPublisher::Remove(uint64_t userId) {
  std::lock_guard lock(m_Lock);
  auto it = m_Publications.find(userId);
  if (it == m_Publications.end()) {
    SCM_LOG(kError, "Remove: not found for userId=" << userId);
    return -2;
  }
  const int result = RemovePublication(*it->second);
  m_Publications.erase(it);
  return result;
}

int SipPublisher::RemoveAll() {
  std::lock_guard lock(m_Lock);
  SCM_LOG(kDebug, "RemoveAll: size= " << m_Publications.size());
  for (auto& [id, pub] : m_Publications) RemovePublication(*pub);
  m_Publications.clear();
  return 0;
}

void SipPublisher::AllowPublishing(uint64_t userId) {
  std::lock_guard lock(m_Lock);
  m_Refused.erase(userId);
}

int32_t SipPublisher::StateOf(uint64_t userId) {
  std::lock_guard lock(m_Lock);
  auto it = m_Publications.find(userId);
  return it == m_Publications.end() ? -1 : it->second->state;
}

std::shared_ptr<SipPublisher::Publication> SipPublisher::Find(const sip::ClientPublicationHandle& h) {
  auto it = m_ByHandle.find(h.getId());
  return it == m_ByHandle.end() ? nullptr : it->second;
}

void SipPublisher::onSuccess(sip::ClientPublicationHandle h, const sip::SipMessage&) {
  std::lock_guard lock(m_Lock);
  std::shared_ptr<Publication> pub = Find(h);
  if (!pub) {
    SCM_LOG(kError, "onSuccess: invalid dialog set; terminating");
    if (m_Dum != nullptr) m_Dum->End(h);
    return;
  }
  SCM_LOG(kDebug, "onSuccess: Publication user= " << pub->userId << " state= " << StateName(pub->state));
  switch (pub->state) {
    case kPublishing:
    case kRetryingTimeout:
      pub->handle = h;
      Post(new CPublicationSucceeded(pub->userId));
      break;
    case kPublished: break;  // the stack's own refresh
    case kUpdating: Post(new CPublicationSucceeded(pub->userId)); break;
    case kMarkedForRemoval:
      SCM_LOG(kDebug, "onSuccess: publication marked for removal");
      pub->handle = h;
      pub->state = kRemoving;
      if (m_Dum != nullptr) m_Dum->End(h);
      return;
    default: SCM_LOG(kError, "onSuccess: invalid state " << pub->state); return;
  }
  pub->retryDelay = kInitialRetryDelay;
  pub->failureLogged = false;
  if (pub->updatePending && m_Dum != nullptr) {
    SCM_LOG(kDebug, "onSuccess: executing scheduled update");
    pub->updatePending = false;
    pub->state = kUpdating;
    m_Dum->Update(h, m_Dum->MakePidf(pub->userId, pub->status, pub->note));
  } else {
    pub->state = kPublished;
  }
}

void SipPublisher::onRemove(sip::ClientPublicationHandle h, const sip::SipMessage&) {
  std::lock_guard lock(m_Lock);
  std::shared_ptr<Publication> pub = Find(h);
  if (!pub) {
    SCM_LOG(kError, "onRemove: invalid dialog set");
    return;
  }
  SCM_LOG(kDebug, "onRemoved: Publication user= " << pub->userId);
  if (pub->state != kRetryingRemove && pub->state != kMarkedForRemoval && pub->state != kRemoving) {
    SCM_LOG(kError, "onRemoved: invalid state " << pub->state);
    return;
  }
  m_ByHandle.erase(h.getId());
  auto listed = m_Publications.find(pub->userId);
  // A later Add for the same account made a new entry: it stays.
  if (listed != m_Publications.end() && listed->second == pub) m_Publications.erase(listed);
}

void SipPublisher::onFailure(sip::ClientPublicationHandle h, const sip::SipMessage& status) {
  const int code = status.isResponse() ? status.getResponseCode() : 0;
  std::lock_guard lock(m_Lock);
  std::shared_ptr<Publication> pub = Find(h);
  if (!pub) {
    SCM_LOG(kError, "onFailure: invalid dialog set; ignoring");
    return;
  }
  // The stack's publication ends with this call.
  m_ByHandle.erase(h.getId());
  pub->handle = sip::ClientPublicationHandle();
  SCM_LOG(kDebug, "onFailure: user= " << pub->userId << " status= " << code);
  switch (pub->state) {
    case kPublishing:
    case kPublished:
    case kUpdating:
    case kRetryingTimeout: break;
    case kRetryingLocal: SCM_LOG(kDebug, "onFailure: already in RetryingLocal; ignoring"); return;
    default: SCM_LOG(kDebug, "onFailure: was removing; ignoring"); return;
  }
  if (code == 401 || code == 403 || code == 405 || code == 407 || code == 489 || code == 501) {
    SCM_LOG(kDebug, "onFailure: giving up; Disabling any publishes for user " << pub->userId);
    WarnOnce(*pub, status, "not published again until the account registers again");
    pub->state = kMarkedForRemoval;
    auto listed = m_Publications.find(pub->userId);
    if (listed != m_Publications.end() && listed->second == pub) m_Publications.erase(listed);
    m_Refused.insert(pub->userId);
    Post(new CPublicationFailed(pub->userId));
    return;
  }
  const int64_t delay = NextDelay(*pub);
  SCM_LOG(kDebug, "onFailure: will retry publication in " << delay << " seconds");
  WarnOnce(*pub, status, "tried again on the back-off");
  pub->state = kRetryingLocal;
  ScheduleRetry(pub, delay);
  Post(new CPublicationRetrying(pub->userId));
}

int SipPublisher::onRequestRetry(sip::ClientPublicationHandle h, int retrySeconds, const sip::SipMessage& status) {
  std::lock_guard lock(m_Lock);
  std::shared_ptr<Publication> pub = Find(h);
  if (!pub) {
    SCM_LOG(kError, "onRequestRetry: invalid dialog set; giving up on this publication");
    return -1;
  }
  SCM_LOG(kDebug, "onRequestRetry: user= " << pub->userId << " retrySeconds= " << retrySeconds);
  switch (pub->state) {
    case kPublishing:
    case kPublished:
    case kUpdating:
    case kRetryingTimeout: pub->state = kRetryingTimeout; break;
    case kRetryingRemove:
    case kRemoving:
      // A removal is sent again once at most.
      if (pub->removalRetries-- < 2) {
        SCM_LOG(kError, "onRequestRetry: too many expire retries; giving up");
        return -1;
      }
      pub->state = kRetryingRemove;
      break;
    case kMarkedForRemoval: SCM_LOG(kError, "onRequestRetry: retries cancelled by Remove"); return -1;
    default: SCM_LOG(kError, "onRequestRetry: invalid state " << pub->state); return -1;
  }
  const int result = static_cast<int>(std::max<int64_t>(NextDelay(*pub), retrySeconds));
  SCM_LOG(kDebug, "onRequestRetry: will retry in " << result << " seconds");
  if (pub->state == kRetryingTimeout) WarnOnce(*pub, status, "tried again on the back-off");
  Post(new CPublicationRetrying(pub->userId));
  return result;
}

void SipPublisher::WarnOnce(Publication& pub, const sip::SipMessage& status, const char* what) {
  const std::string answer = status.isResponse() ? std::to_string(status.getResponseCode()) + " " +
                                                       status.header(sip::h_StatusLine).reason().str()
                                                 : std::string("no answer");
  if (pub.failureLogged) {
    SCM_LOG(kDebug, "the presence publication of user " << pub.userId << " failed again: " << answer);
    return;
  }
  pub.failureLogged = true;
  SCM_LOG(kWarning, "the presence publication of user " << pub.userId << " failed: " << answer << "; " << what);
}

void SipPublisher::ScheduleRetry(const std::shared_ptr<Publication>& pub, int64_t delaySeconds) {
  std::weak_ptr<SipPublisher*> alive = m_Alive;
  Dum* dum = m_Dum;
  // The new PUBLISH goes out on the SIP thread, which owns the DUM.
  m_Scheduler(static_cast<uint64_t>(delaySeconds) * 1000, [alive, dum, pub] {
    if (alive.expired() || dum == nullptr) return;
    dum->Post([alive, pub] {
      if (auto self = alive.lock()) (*self)->onLocalRetry(pub);
    });
  });
}

void SipPublisher::onLocalRetry(const std::shared_ptr<Publication>& pub) {
  std::lock_guard lock(m_Lock);
  SCM_LOG(kDebug, "onLocalRetry for user= " << pub->userId);
  auto listed = m_Publications.find(pub->userId);
  if (listed == m_Publications.end() || listed->second != pub) {
    SCM_LOG(kDebug, "onLocalRetry: dropping unlisted publication");
    return;
  }
  if (pub->state != kRetryingLocal) {
    SCM_LOG(kError, "onLocalRetry: invalid state " << pub->state);
    return;
  }
  pub->updatePending = false;
  if (PublishInternal(pub, true) == 0) return;
  SCM_LOG(kDebug, "onLocalRetry: failed to re-publish (will retry)");
  pub->state = kRetryingLocal;
  ScheduleRetry(pub, NextDelay(*pub));
  Post(new CPublicationRetrying(pub->userId));
}

}  // namespace qtx
