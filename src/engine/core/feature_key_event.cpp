// Invoke of the feature-key state (feature_key_event.h); host's polling thread.
#include "engine/core/feature_key_event.h"

#include <utility>

namespace qtx {

CUserBroadSoftDeviceFeatureKeyState::CUserBroadSoftDeviceFeatureKeyState(qtx_id userId, std::vector<Key> keys)
    : userId_(userId), keys_(std::move(keys)) {
  records_.reserve(keys_.size());
  for (const Key& key : keys_) {
    records_.push_back({key.feature, key.enabled, key.forwardingType, key.forwardTo.c_str()});
  }
}

void CUserBroadSoftDeviceFeatureKeyState::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotUserFeatureKeyState>(table, userId_, records_.empty() ? nullptr : records_.data(),
                                      static_cast<int32_t>(records_.size()));
}

}  // namespace qtx
