// qtx::SipFeatureStatusSynchronization: do not disturb and call forwarding of an account's
// line kept in step with a BroadSoft server's feature synchronisation ("as-feature-event").
// One persistent subscription per account to its own address of record: every NOTIFY body
// becomes CUserBroadSoftDeviceFeatureKeyState (slot 146); a change made here goes out as a
// new SUBSCRIBE carrying a CSTA SetDoNotDisturb or SetForwarding body. SUBSCRIBEs go out at
// once (no request queue); states and retries are the helper's, never given up.
//
// Threads: Add, RemoveUser, RemoveAll and UpdateStatus run on host threads under the SIP call
// manager's mutex; the callbacks on the SIP thread with it held. Locks: the helper's before
// the handler's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/event.h"
#include "engine/sip/contents/feature_event_contents.h"
#include "engine/sip/sip_client_sub_helper.h"

namespace qtx {

class SipFeatureStatusSynchronization : public SipClientSubHelper {
 public:
  // The account's subscription; its target is the address of record when it was made.
  class FeatureSyncSubscription : public ClientSub {
   public:
    using ClientSub::ClientSub;
  };
  using EventSink = std::function<void(IEvent*)>;
  static constexpr int64_t kExpires = 600;  // seconds

  explicit SipFeatureStatusSynchronization(SipInversionInterfaces* owner);
  ~SipFeatureStatusSynchronization() override;

  // Tests: the application event queue replaced.
  void SetEventSink(EventSink sink) { m_Events = std::move(sink); }

  // Subscribes for the account. 0; -2 unknown account or already synchronised.
  int Add(uint64_t userId, int64_t expires);
  // Ends the account's subscription. 0; -2 none.
  int RemoveUser(uint64_t userId);
  int RemoveAll();
  // Sends the change as a new SUBSCRIBE with one record. 0; -4 the account has no subscription.
  int UpdateStatus(uint64_t userId, const FeatureEventContents::Record& record);
  bool IsSynchronised(uint64_t userId);

  const sip::Data& GetEventType() const override;

 protected:
  void OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool outOfOrder) override;
  void OnRealRetry(const std::shared_ptr<ClientSub>&) override {}
  void OnRealTerminated(const std::shared_ptr<ClientSub>&, bool) override {}

 private:
  std::mutex m_MapLock;
  std::map<uint64_t, std::shared_ptr<FeatureSyncSubscription>> m_Subscriptions;  // by account id
  EventSink m_Events;
};

}  // namespace qtx
