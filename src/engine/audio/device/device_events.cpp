// Audio device events: slot calls with UTF-8 C strings and the state, and their log forms.
// Host's polling thread.
#include "engine/audio/device/device_events.h"

namespace qtx {

const char* AudioDeviceStateName(int32_t state) {
  switch (state) {
    case E_AUDIO_DEVICE_STATE_ACTIVE: return "E_AUDIO_DEVICE_STATE_ACTIVE";
    case E_AUDIO_DEVICE_STATE_DISABLED: return "E_AUDIO_DEVICE_STATE_DISABLED";
    case E_AUDIO_DEVICE_STATE_NOTPRESENT: return "E_AUDIO_DEVICE_STATE_NOTPRESENT";
    case E_AUDIO_DEVICE_STATE_UNPLUGGED: return "E_AUDIO_DEVICE_STATE_UNPLUGGED";
    case E_AUDIO_DEVICE_STATE_DEFAULT_CHANGED: return "E_AUDIO_DEVICE_STATE_DEFAULT_CHANGED";
    case E_AUDIO_DEVICE_STATE_UNKNOWN: return "E_AUDIO_DEVICE_STATE_UNKNOWN";
    default: return "";
  }
}

void AudioDeviceStateChange::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotAudioDeviceStateChange>(table, id_.c_str(), name_.c_str(),
                                                      state_);
}

void AudioDeviceStateChange::Print(std::ostream& out) const {
  out << "[AudioDeviceStateChange name= " << name_ << ", state= " << AudioDeviceStateName(state_) << "]";
}

void AudioDeviceError::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotAudioDeviceError>(table, id_.c_str(), name_.c_str(), state_);
}

void AudioDeviceError::Print(std::ostream& out) const {
  out << "[AudioDeviceError name= " << name_ << ", state= " << AudioDeviceStateName(state_) << "]";
}

void AudioDeviceDefaultChanged::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotAudioDeviceStateChange>(table, "", "",
                                                      static_cast<int32_t>(E_AUDIO_DEVICE_STATE_DEFAULT_CHANGED));
}

void AudioDeviceDefaultChanged::Print(std::ostream& out) const { out << "[AudioDeviceDefaultChanged]"; }

}  // namespace qtx
