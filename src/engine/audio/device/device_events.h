// Engine events of audio device changes: a device appeared or went (slot 134), a device
// failed (slot 142) and the system default device changed (slot 134 with state 4), with the
// device states shared with the application. Made on the timer-queue thread, delivered on
// the host's polling thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/core/event.h"

namespace qtx {

enum eAudioDeviceStates_tag : int32_t {
  E_AUDIO_DEVICE_STATE_ACTIVE = 0,
  E_AUDIO_DEVICE_STATE_DISABLED = 1,
  E_AUDIO_DEVICE_STATE_NOTPRESENT = 2,
  E_AUDIO_DEVICE_STATE_UNPLUGGED = 3,
  E_AUDIO_DEVICE_STATE_DEFAULT_CHANGED = 4,
  E_AUDIO_DEVICE_STATE_UNKNOWN = 5,
};
// The state's name; empty for values outside 0..5.
const char* AudioDeviceStateName(int32_t state);


class AudioDeviceStateChange : public IEvent {
 public:
  AudioDeviceStateChange(std::string deviceId, std::string deviceName, int32_t state)
      : id_(std::move(deviceId)), name_(std::move(deviceName)), state_(state) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
  const std::string& DeviceId() const { return id_; }
  const std::string& DeviceName() const { return name_; }
  int32_t State() const { return state_; }

 protected:
  std::string id_;
  std::string name_;
  int32_t state_;
};

class AudioDeviceError : public AudioDeviceStateChange {
 public:
  using AudioDeviceStateChange::AudioDeviceStateChange;
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
};

class AudioDeviceDefaultChanged : public IEvent {
 public:
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
};

}  // namespace qtx
