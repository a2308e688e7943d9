// Incoming presence subscriptions (sip_subscriber.h).
#include "engine/sip/sip_subscriber.h"

#include <exception>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/sip_events.h"
#include "engine/sip/dum_commands.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/Subscription.h"
#include "sip/message/Pidf.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {

namespace {

constexpr int kNotFound = 404;
constexpr int kBadEvent = 489;

void Refuse(sip::ServerSubscriptionHandle& h, int code) {
  try {
    h->reject(code);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "onNewSubscription: refusal failed: " << e.what());
  }
}

// The watcher's place as its From writes it: the host, with the port after it when one is
// named (an IPv6 host then in brackets). The port is part of whom the address names: a watcher
// at the account's host but another port is another party.
std::string PlaceOf(const sip::Uri& uri) {
  const std::string host = uri.host().c_str();
  if (uri.port() <= 0) return host;
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(uri.port());
}

}  // namespace

void SipSubscriberTable::Configure(sip::DialogUsageManager* dum, Matcher matcher) {
  m_Dum = dum;
  m_Matcher = std::move(matcher);
}

void SipSubscriberTable::onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) {
  std::shared_ptr<SipUser> user = m_Matcher ? m_Matcher(subscribe) : nullptr;
  if (!user) {
    SCM_LOG(kError, "onNewSubscription: Can't match user for subscription");
    Refuse(h, kNotFound);
    return;
  }
  const sip::Data event = subscribe.exists(sip::h_Event) ? subscribe.header(sip::h_Event).value() : sip::Data();
  SCM_LOG(kDebug, "onNewSubscription: Got a subscription request to " << user->GetName() << " for " << event
                                                                       << " from " << subscribe.header(sip::h_From));
  if (!event.isEqualNoCase("presence")) {
    // The DUM hands this handler "presence" only; anything else is refused as RFC 6665 §8.2.1 says.
    Refuse(h, kBadEvent);
    return;
  }
  try {
    // Accepted at once with state pending: the watcher learns nothing until the user decides.
    h->accept(202);
    h->send(nullptr, true);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "onNewSubscription: accept failed: " << e.what());
    return;
  }
  auto entry = std::make_shared<SipSubscriber>();
  entry->handle = h;
  entry->id = static_cast<int64_t>(utils::GetObjectIdCounter().NextId());
  entry->userId = user->GetId();
  entry->subscriber = subscribe.header(sip::h_From);
  entry->watched = user->GetAor();
  m_Subscribers[entry->id] = entry;
  m_SubscribersByHandle[h.getId()] = entry;
  const sip::Uri& from = entry->subscriber.uri();
  ApplEventQueue::GetInstance().Notify(new CSubscriptionRequest(entry->userId, static_cast<qtx_id>(entry->id),
                                                                from.user().c_str(),
                                                                entry->subscriber.displayName().c_str(),
                                                                PlaceOf(from)));
}

void SipSubscriberTable::onTerminated(sip::ServerSubscriptionHandle h) {
  auto it = m_SubscribersByHandle.find(h.getId());
  if (it == m_SubscribersByHandle.end()) return;
  std::shared_ptr<SipSubscriber> entry = it->second;
  SCM_LOG(kDebug, "Terminated server subscription from " << entry->subscriber);
  m_SubscribersByHandle.erase(it);
  m_Subscribers.erase(entry->id);
  if (entry->status == SipSubscriber::Accepted) {
    ApplEventQueue::GetInstance().Notify(
        new CSubscriptionTerminated(entry->userId, static_cast<qtx_id>(entry->id), std::string()));
  }
}

const SipSubscriber* SipSubscriberTable::Find(int64_t subscriberId) const {
  auto it = m_Subscribers.find(subscriberId);
  return it == m_Subscribers.end() ? nullptr : it->second.get();
}

int SipSubscriberTable::Accept(int64_t subscriberId, int status, const char* note) {
  auto it = m_Subscribers.find(subscriberId);
  if (it == m_Subscribers.end() || m_Dum == nullptr) return -2;
  SipSubscriber& entry = *it->second;
  if (entry.status == SipSubscriber::Ended) {
    SCM_LOG(kError, "SubscriptionAccept: invalid state");
    return -2;
  }
  if (status != 0 && status != 1) {
    SCM_LOG(kError, "SubscriptionAccept: unhandled status");
    return -2;
  }
  // The SUBSCRIBE itself was answered on arrival; the decision is the first active NOTIFY.
  entry.status = SipSubscriber::Accepted;
  auto pidf = std::make_shared<sip::Pidf>();
  // The presentity is the address of record itself, without the account's URI parameters.
  sip::Uri entity;
  entity.scheme() = entry.watched.uri().scheme();
  entity.user() = entry.watched.uri().user();
  entity.host() = entry.watched.uri().host();
  pidf->setEntity(entity);
  pidf->setSimpleId(entry.watched.uri().user());
  pidf->setSimpleStatus(status == 1, note != nullptr ? sip::Data(note) : sip::Data());
  m_Dum->post(std::make_unique<ServerSubscriptionUpdateCommand>(entry.handle, pidf));
  return 0;
}

int SipSubscriberTable::Reject(int64_t subscriberId, int deactivate) {
  auto it = m_Subscribers.find(subscriberId);
  if (it == m_Subscribers.end() || it->second->status == SipSubscriber::Ended || m_Dum == nullptr) return -2;
  it->second->status = SipSubscriber::Ended;
  const auto reason = deactivate == 0 ? sip::SubscriptionEndReason::Rejected : sip::SubscriptionEndReason::Deactivated;
  m_Dum->post(std::make_unique<ServerSubscriptionEndCommand>(it->second->handle, static_cast<int32_t>(reason)));
  return 0;
}

void SipSubscriberTable::EndAll() {
  // Runs in the manager's shutdown under its mutex, right before the DUM's own shutdown
  // (which ends whatever is left with "noresource"): a command posted now would run after
  // that, so the subscriptions end here, directly.
  std::vector<sip::ServerSubscriptionHandle> live;
  for (const auto& [id, entry] : m_Subscribers) {
    if (entry->status != SipSubscriber::Ended && entry->handle.isValid()) live.push_back(entry->handle);
  }
  for (sip::ServerSubscriptionHandle& h : live) {
    if (!h.isValid()) continue;
    try {
      h->end(sip::SubscriptionEndReason::Deactivated);
    } catch (const std::exception& e) {
      SCM_LOG(kError, "Shutdown: subscription end failed: " << e.what());
    }
  }
}

}  // namespace qtx
