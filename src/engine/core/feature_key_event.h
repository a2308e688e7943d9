// The feature keys of an account's line (do not disturb, call forwarding) as the server's
// feature synchronisation reported them in one notification: created on the SIP thread,
// invoked on the host's polling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/callback_slots.h"
#include "engine/core/event.h"

namespace qtx {

// Slot 146: user id, the records in the notification's order, their number.
class CUserBroadSoftDeviceFeatureKeyState : public IEvent {
 public:
  struct Key {
    int32_t feature = 0;
    int32_t enabled = 0;
    int32_t forwardingType = 0;
    std::string forwardTo;
  };
  CUserBroadSoftDeviceFeatureKeyState(qtx_id userId, std::vector<Key> keys);
  // The records point into keys_.
  CUserBroadSoftDeviceFeatureKeyState(const CUserBroadSoftDeviceFeatureKeyState&) = delete;
  CUserBroadSoftDeviceFeatureKeyState& operator=(const CUserBroadSoftDeviceFeatureKeyState&) = delete;
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userId_;
  std::vector<Key> keys_;  // owns the texts the records point at
  std::vector<qtx_feature_key> records_;
};

}  // namespace qtx
