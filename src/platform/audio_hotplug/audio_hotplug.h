// Audio hot-plug on Linux: the three device-change hooks of the device layer (device list
// changed, device error, default device changed) and the watcher that raises them from udev
// sound-subsystem events, or from periodic re-enumeration where udev is not available. The
// device manager installs the hooks; the watcher's own thread "AudioHotplug" raises them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qtx::platform {

// Hook kinds, as the device states the device manager understands.
inline constexpr unsigned kHotplugActive = 0;
inline constexpr unsigned kHotplugUnplugged = 3;
inline constexpr unsigned kHotplugUnknown = 5;

using AudioDeviceChangedHook = void (*)(const char* deviceId, const char* deviceName, unsigned kind);
using AudioDeviceErrorHook = void (*)(const char* deviceId, const char* deviceName, unsigned kind);
using AudioDefaultDeviceChangedHook = void (*)();

// Null clears a hook. Safe from any thread; a hook raised while being replaced goes to one of
// the two.
void SetAudioDeviceChangedHook(AudioDeviceChangedHook hook);
void SetAudioDeviceErrorHook(AudioDeviceErrorHook hook);
void SetAudioDefaultDeviceChangedHook(AudioDefaultDeviceChangedHook hook);

// Raise a hook if one is set; null texts travel as empty texts.
void RaiseAudioDeviceChanged(const char* deviceId, const char* deviceName, unsigned kind);
void RaiseAudioDeviceError(const char* deviceId, const char* deviceName, unsigned kind);
void RaiseAudioDefaultDeviceChanged();

// The sound cards ALSA sees now, as "hw:N name" texts in card order (empty without cards).
std::vector<std::string> EnumerateAlsaCards();

class AudioHotplugWatcher {
 public:
  struct Options {
    bool useUdev = true;                                  // try udev first
    int pollIntervalMs = 2000;                            // re-enumeration period without udev
    std::function<std::vector<std::string>()> enumerate;  // empty: EnumerateAlsaCards
    std::function<std::string()> defaultDevice;           // empty: no default-device watch
  };

  explicit AudioHotplugWatcher(Options options);
  ~AudioHotplugWatcher();
  AudioHotplugWatcher(const AudioHotplugWatcher&) = delete;
  AudioHotplugWatcher& operator=(const AudioHotplugWatcher&) = delete;

  // Takes the first device list and default device, then starts the thread. False when it
  // already runs.
  bool Start();
  // Ends and joins the thread; nothing is raised after it returns.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // Whether the running watcher listens to udev (false: re-enumeration only).
  bool UsingUdev() const { return usingUdev_.load(); }

 private:
  void Run();
  void ReceiveUdev(void* handles);
  void CheckLists();
  bool WaitStop(int ms);
  void* OpenUdev();  // udev monitor or null; kept as void* so the header needs no udev

  Options options_;
  std::thread thread_;
  std::mutex mutex_;  // stop flag against the thread's waits
  std::condition_variable wake_;
  bool stop_ = false;
  int stopFd_ = -1;  // wakes the thread out of its poll on the udev socket
  std::atomic<bool> running_{false};
  std::atomic<bool> usingUdev_{false};
  std::vector<std::string> lastDevices_;  // thread only after Start
  std::string lastDefault_;
};

}  // namespace qtx::platform
