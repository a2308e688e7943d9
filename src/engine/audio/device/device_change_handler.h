// Device change handling of the device manager: the three entries the device layer's hooks
// reach (device list changed, device error, default device changed) only log and start a
// 500 ms timer, so a burst of notifications makes one restart; the timer actions, on the
// timer-queue thread, restart the audio manager and tell the application which devices
// appeared or went. Device errors restart at most three times until ten quiet seconds pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utils/base/timer_helper.h"

namespace qtx::audio {

class DeviceChangeHandler {
 public:
  struct Hooks {
    // Names of the current device list, one per device index (read under the device
    // manager's lock; an empty text stands for an index without a record).
    std::function<std::vector<std::string>()> deviceNames;
    // Restarts the audio manager on a fresh device list.
    std::function<void()> restart;
  };
  static constexpr uint64_t kNotifyDelayMs = 500;
  static constexpr uint64_t kClearRestartsMs = 10000;
  static constexpr int kMaxErrorRestarts = 3;

  explicit DeviceChangeHandler(Hooks hooks, uint64_t notifyDelayMs = kNotifyDelayMs,
                               uint64_t clearRestartsMs = kClearRestartsMs);
  // Cancels pending timers and waits for a running action.
  ~DeviceChangeHandler();
  DeviceChangeHandler(const DeviceChangeHandler&) = delete;
  DeviceChangeHandler& operator=(const DeviceChangeHandler&) = delete;

  // Any thread (the device layer's notification threads).
  void OnAudioDeviceChanged(const std::string& deviceId, const std::string& deviceName, int state);
  void OnAudioDeviceError(const std::string& deviceId, const std::string& deviceName, int state);
  void OnAudioDeviceDefaultChanged();
  // Timer-queue thread: kind 0 for a device-list change, 1 for a device error.
  void OnAudioDeviceCallback(int kind);

  int ErrorRestartCount() const { return errorRestarts_.load(); }

  // The process-wide target of the device layer's hooks. Setting null waits until no
  // forwarder is inside the previous target, so its owner may then destroy it.
  static void SetInstance(DeviceChangeHandler* handler);
  // Runs `fn` on the current target under the instance lock; false when there is none.
  static bool WithInstance(const std::function<void(DeviceChangeHandler&)>& fn);

 private:
  void DefaultChangedAction();

  Hooks hooks_;
  uint64_t notifyDelayMs_;
  uint64_t clearRestartsMs_;
  std::atomic<int32_t> errorRestarts_{0};
  // Timers last: they are destroyed first, so no action runs on a half-destroyed handler.
  utils::TimerHelper changeNotificationTimer_;
  utils::TimerHelper errorReportTimer_;
  utils::TimerHelper defaultDeviceChangedTimer_;
  utils::TimerHelper clearRestartsAfterFailureTimer_;
};

}  // namespace qtx::audio
