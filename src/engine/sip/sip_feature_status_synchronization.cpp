// The account's feature-key synchronisation (sip_feature_status_synchronization.h).
#include "engine/sip/sip_feature_status_synchronization.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/feature_key_event.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"

namespace qtx {

SipFeatureStatusSynchronization::SipFeatureStatusSynchronization(SipInversionInterfaces* owner)
    : SipClientSubHelper(owner, false) {
  m_AcceptedTypes.push_back(FeatureEventContents::getStaticType());
  m_Events = [](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); };
}

SipFeatureStatusSynchronization::~SipFeatureStatusSynchronization() = default;

const sip::Data& SipFeatureStatusSynchronization::GetEventType() const {
  static const sip::Data kEvent("as-feature-event");
  return kEvent;
}

int SipFeatureStatusSynchronization::Add(uint64_t userId, int64_t expires) {
  std::shared_ptr<SipUser> user = GetOwner() != nullptr ? GetOwner()->GetSipUser(userId) : nullptr;
  if (!user) return -2;
  auto sub = std::make_shared<FeatureSyncSubscription>(userId, user->GetAor(),
                                                       static_cast<uint64_t>(expires > 0 ? expires : 0), GetOwner());
  std::lock_guard lock(m_MapLock);
  if (m_Subscriptions.count(userId) != 0) return -2;
  m_Subscriptions[userId] = sub;
  StartSubscription(sub);
  return 0;
}

int SipFeatureStatusSynchronization::RemoveUser(uint64_t userId) {
  std::lock_guard helper(Lock());
  std::lock_guard lock(m_MapLock);
  auto it = m_Subscriptions.find(userId);
  if (it == m_Subscriptions.end()) return -2;
  std::shared_ptr<FeatureSyncSubscription> sub = it->second;
  m_Subscriptions.erase(it);
  StopSubscription(sub);
  return 0;
}

int SipFeatureStatusSynchronization::RemoveAll() {
  std::lock_guard helper(Lock());
  std::lock_guard lock(m_MapLock);
  for (const auto& [id, sub] : m_Subscriptions) StopSubscription(sub);
  m_Subscriptions.clear();
  return 0;
}

bool SipFeatureStatusSynchronization::IsSynchronised(uint64_t userId) {
  std::lock_guard lock(m_MapLock);
  return m_Subscriptions.count(userId) != 0;
}

int SipFeatureStatusSynchronization::UpdateStatus(uint64_t userId, const FeatureEventContents::Record& record) {
  std::lock_guard lock(m_MapLock);
  auto it = m_Subscriptions.find(userId);
  if (it == m_Subscriptions.end()) {
    SCM_LOG(kError, "UpdateStatus: No subscription, cannot update");
    return -4;
  }
  auto body = std::make_unique<FeatureEventContents>();
  FeatureEventContents::Record& copy = body->Records().emplace_back(record);
  if (copy.kind != FeatureEventContents::kForwarding) {
    copy.forwardingType = 0;
    copy.destination.clear();
  }
  // The SUBSCRIBE StartSubscription sends now takes it; nothing else runs in between, as
  // every start holds the SIP call manager's mutex.
  m_OneShotBody = std::move(body);
  StartSubscription(it->second);
  return 0;
}

void SipFeatureStatusSynchronization::OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify,
                                                   bool) {
  if (!std::dynamic_pointer_cast<FeatureSyncSubscription>(sub)) {
    SCM_LOG(kWarning, "OnRealUpdate: Incompatible subscription");
    if (GetDialogUsageManager() != nullptr) GetDialogUsageManager()->End(sub->GetHandle());
    return;
  }
  std::vector<CUserBroadSoftDeviceFeatureKeyState::Key> keys;
  try {
    const sip::Contents* body = notify.getContents();
    if (body == nullptr) {
      SCM_LOG(kWarning, "OnRealUpdate: Empty contents");
      return;
    }
    const auto* features = dynamic_cast<const FeatureEventContents*>(body);
    if (features == nullptr) {
      SCM_LOG(kWarning, "OnRealUpdate: Incompatible contents");
      return;
    }
    for (const FeatureEventContents::Record& r : features->Records()) {
      keys.push_back({r.kind, r.enabled, r.forwardingType, r.destination});
    }
  } catch (const std::exception& e) {
    // A body that does not parse tells nothing; the NOTIFY was answered 200 already.
    SCM_LOG(kWarning, "OnRealUpdate: Incompatible contents (" << e.what() << ")");
    return;
  }
  m_Events(new CUserBroadSoftDeviceFeatureKeyState(sub->GetUserId(), std::move(keys)));
}

}  // namespace qtx
