// The account's watcher-info subscription (sip_presence_watcher.h).
#include "engine/sip/sip_presence_watcher.h"

#include <exception>

#include "engine/core/appl_event_queue.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"
#include "sip/message/WatcherinfoContents.h"

namespace qtx {

namespace {

sip::Uri WithoutParameters(sip::Uri uri) {
  uri.params().clear();
  return uri;
}

// A presence server names the resource by user and domain (kamailio: sip:alice@example.com)
// even when the account's domain carries a port: without this an account whose domain has
// a port would never see its watchers.
bool SameDomainWithoutPort(const sip::Uri& resource, sip::Uri ours) {
  if (resource.port() != 0 || ours.port() == 0) return false;
  ours.port() = 0;
  return resource == ours;
}

}  // namespace

SipPresenceWatcher::SipPresenceWatcher(SipInversionInterfaces* owner) : SipClientSubHelper(owner, true) {
  m_AcceptedTypes.push_back(sip::WatcherinfoContents::getStaticType());
  m_Events = [](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); };
}

SipPresenceWatcher::~SipPresenceWatcher() = default;

const sip::Data& SipPresenceWatcher::GetEventType() const {
  static const sip::Data kEvent("presence.winfo");
  return kEvent;
}

int SipPresenceWatcher::AddPresence(uint64_t userId) {
  std::shared_ptr<SipUser> user = GetOwner() != nullptr ? GetOwner()->GetSipUser(userId) : nullptr;
  if (!user) {
    SCM_LOG(kError, "AddPresence: Failed - stale userId= " << userId);
    return -2;
  }
  SCM_LOG(kDebug, "AddPresence: user " << userId << " aor= " << user->GetAor());
  std::lock_guard lock(m_MapLock);
  if (m_Presences.count(userId) != 0) {
    SCM_LOG(kError, "AddPresence: user " << userId << " already added");
    return -2;
  }
  auto presence = std::make_shared<Presence>(userId, GetOwner());
  m_Presences[userId] = presence;
  // New and not shared yet: started without the helper's lock.
  StartSubscription(presence);
  return 0;
}

int SipPresenceWatcher::RemovePresence(uint64_t userId) {
  SCM_LOG(kDebug, "RemovePresence: userId= " << userId);
  // StopSubscription expects the helper's lock, which the retry timer's work also takes.
  std::lock_guard helper(Lock());
  std::lock_guard lock(m_MapLock);
  auto it = m_Presences.find(userId);
  if (it == m_Presences.end()) {
    SCM_LOG(kError, "RemovePresence: user " << userId << " not added");
    return -2;
  }
  std::shared_ptr<Presence> presence = it->second;
  m_Presences.erase(it);
  // The dialog set keeps the record until the un-SUBSCRIBE is over.
  StopSubscription(presence);
  return 0;
}

int SipPresenceWatcher::RemoveAll() {
  std::lock_guard helper(Lock());
  std::lock_guard lock(m_MapLock);
  SCM_LOG(kDebug, "RemoveAll: size= " << m_Presences.size());
  for (const auto& [id, presence] : m_Presences) StopSubscription(presence);
  m_Presences.clear();
  return 0;
}

bool SipPresenceWatcher::IsWatched(uint64_t userId) {
  std::lock_guard lock(m_MapLock);
  return m_Presences.count(userId) != 0;
}

void SipPresenceWatcher::RaiseRequest(const Presence& presence, const Presence::Watcher& watcher) {
  const std::string uri = watcher.uri.toString().c_str();
  SCM_LOG(kDebug, "OnRealUpdate: got a pending/waiting request from " << uri);
  m_Events(new CSubscriptionRequest(presence.GetUserId(), kNoId, watcher.uri.user().c_str(), "", uri));
}

void SipPresenceWatcher::OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool) {
  auto presence = std::dynamic_pointer_cast<Presence>(sub);
  if (!presence) {
    SCM_LOG(kError, "OnRealUpdate: incompatible subscription");
    if (GetDialogUsageManager() != nullptr) GetDialogUsageManager()->End(sub->GetHandle());
    return;
  }
  const sip::Contents* body = nullptr;
  try {
    body = notify.getContents();
  } catch (const std::exception&) {
    SCM_LOG(kError, "OnRealUpdate: invalid watcherinfo contents");
    return;
  }
  if (body == nullptr) {
    SCM_LOG(kError, "OnRealUpdate: empty update");
    return;
  }
  const auto* info = dynamic_cast<const sip::WatcherinfoContents*>(body);
  if (info == nullptr) {
    SCM_LOG(kError, "OnRealUpdate: incompatible contents");
    return;
  }
  int32_t version = 0;
  bool full = true;
  const std::vector<sip::WatcherinfoContents::WatcherList>* lists = nullptr;
  try {
    // The body is parsed on this first access.
    version = info->version();
    full = info->state() == sip::WatcherinfoContents::kFull;
    lists = &info->watcherLists();
  } catch (const std::exception&) {
    SCM_LOG(kError, "OnRealUpdate: invalid watcherinfo contents");
    return;
  }
  SCM_LOG(kDebug, "OnRealUpdate: state= " << (full ? 0 : 1) << " version= " << version);
  // RFC 3857 §5.5: a version not above the last one applied is stale. A document numbered 0
  // or below starts the count again.
  if (version > 0 && presence->version >= version) {
    SCM_LOG(kDebug, "OnRealUpdate: ignoring older version, ours= " << presence->version);
    return;
  }
  presence->version = version;

  const sip::Uri ours = WithoutParameters(presence->GetTarget().uri());
  const sip::WatcherinfoContents::WatcherList* found = nullptr;
  for (const sip::WatcherinfoContents::WatcherList& list : *lists) {
    const sip::Uri resource = WithoutParameters(list.resource);
    SCM_LOG(kDebug, "OnRealUpdate: checking package= " << list.package << " resource= " << resource);
    if (list.package == "presence" && (resource == ours || SameDomainWithoutPort(resource, ours))) {
      SCM_LOG(kDebug,
              "OnRealUpdate: found watcher list for us: package= " << list.package << " resource= " << resource);
      found = &list;
      break;
    }
  }
  if (found == nullptr) {
    SCM_LOG(kError, "OnRealUpdate: can't find update for us (" << ours << ")");
    return;
  }

  std::map<sip::Data, Presence::Watcher> incoming;
  for (const sip::WatcherinfoContents::Watcher& w : found->watchers) {
    // A repeated id: the first occurrence counts.
    incoming.emplace(w.id, Presence::Watcher{w.uri, w.status, w.event});
  }
  if (full) {
    for (auto it = presence->watchers.begin(); it != presence->watchers.end();) {
      if (incoming.count(it->first) == 0) {
        SCM_LOG(kDebug, "OnRealUpdate: watcher " << it->second.uri << " status= " << it->second.status << " event= "
                                                 << it->second.event << " id= " << it->first << " went away");
        it = presence->watchers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [id, watcher] : incoming) {
    auto stored = presence->watchers.find(id);
    if (stored == presence->watchers.end()) {
      SCM_LOG(kDebug, "OnRealUpdate: new id= " << id << " uri= " << watcher.uri << " event= " << watcher.event
                                               << " status= " << watcher.status);
      presence->watchers.emplace(id, watcher);
      if (watcher.status == sip::WatcherinfoContents::kPending ||
          watcher.status == sip::WatcherinfoContents::kWaiting) {
        RaiseRequest(*presence, watcher);
      }
      continue;
    }
    const Presence::Watcher& old = stored->second;
    if (old.uri == watcher.uri && old.status == watcher.status && old.event == watcher.event) {
      SCM_LOG(kDebug, "OnRealUpdate: unmodified id= " << id << " uri= " << watcher.uri);
      continue;
    }
    SCM_LOG(kDebug, "OnRealUpdate: updating id= " << id << " old=( " << old.uri << " event= " << old.event
                                                  << " status= " << old.status << " ) new=( " << watcher.uri
                                                  << " event= " << watcher.event << " status= " << watcher.status
                                                  << " )");
    stored->second = watcher;
    // A known watcher turning to waiting asks nothing new: it waited for us before.
    if (watcher.status == sip::WatcherinfoContents::kPending) RaiseRequest(*presence, watcher);
  }
}

void SipPresenceWatcher::OnRealRetry(const std::shared_ptr<ClientSub>& sub) {
  SCM_LOG(kDebug, "OnRealRetry: subscription for user " << sub->GetUserId());
  std::lock_guard lock(m_MapLock);
  if (m_Presences.count(sub->GetUserId()) == 0) {
    SCM_LOG(kError, "OnRealRetry: unhandled subscription, giving up");
    StopSubscription(sub);
  }
}

void SipPresenceWatcher::OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool) {
  SCM_LOG(kDebug, "OnRealTerminated: subscription terminated for user " << sub->GetUserId());
  std::lock_guard lock(m_MapLock);
  auto it = m_Presences.find(sub->GetUserId());
  if (it == m_Presences.end()) {
    SCM_LOG(kDebug, "OnRealTerminated: already given up on " << sub->GetTarget());
  } else if (it->second == sub) {
    m_Presences.erase(it);
  } else {
    // A later AddPresence of the same account is left alone.
    SCM_LOG(kDebug, "OnRealTerminated: completed termination");
  }
}

}  // namespace qtx
