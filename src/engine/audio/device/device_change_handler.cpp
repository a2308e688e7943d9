// Device change handling: debounce timers, the before/after comparison of device names, the
// error restart limit and the events posted to the application. Entries on any thread,
// actions on the timer-queue thread.
#include "engine/audio/device/device_change_handler.h"

#include <mutex>
#include <set>
#include <shared_mutex>

#include "engine/audio/audio_log.h"
#include "engine/audio/device/device_events.h"
#include "engine/core/appl_event_queue.h"

namespace qtx::audio {
namespace {

std::shared_mutex gInstanceMutex;
DeviceChangeHandler* gInstance = nullptr;

std::set<std::string> NameSet(const std::function<std::vector<std::string>()>& list) {
  std::set<std::string> names;
  if (!list) return names;
  for (auto& n : list())
    if (!n.empty()) names.insert(n);
  return names;
}

}  // namespace

DeviceChangeHandler::DeviceChangeHandler(Hooks hooks, uint64_t notifyDelayMs, uint64_t clearRestartsMs)
    : hooks_(std::move(hooks)),
      notifyDelayMs_(notifyDelayMs),
      clearRestartsMs_(clearRestartsMs),
      changeNotificationTimer_([this] { OnAudioDeviceCallback(0); }),
      errorReportTimer_([this] { OnAudioDeviceCallback(1); }),
      defaultDeviceChangedTimer_([this] { DefaultChangedAction(); }),
      clearRestartsAfterFailureTimer_([this] { errorRestarts_.exchange(0); }) {}

DeviceChangeHandler::~DeviceChangeHandler() {
  // A forwarder must not reach a handler that is going away.
  {
    std::unique_lock<std::shared_mutex> lock(gInstanceMutex);
    if (gInstance == this) gInstance = nullptr;
  }
  changeNotificationTimer_.Stop();
  errorReportTimer_.Stop();
  defaultDeviceChangedTimer_.Stop();
  clearRestartsAfterFailureTimer_.Stop();
}

void DeviceChangeHandler::SetInstance(DeviceChangeHandler* handler) {
  std::unique_lock<std::shared_mutex> lock(gInstanceMutex);
  gInstance = handler;
}

bool DeviceChangeHandler::WithInstance(const std::function<void(DeviceChangeHandler&)>& fn) {
  std::shared_lock<std::shared_mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) return false;
  fn(*gInstance);
  return true;
}

void DeviceChangeHandler::OnAudioDeviceChanged(const std::string& deviceId, const std::string& deviceName,
                                               int state) {
  AUDIO_LOG_INFO("OnAudioDeviceChanged: deviceId=" << deviceId << ", deviceName=" << deviceName
                                                   << ", with state=" << AudioDeviceStateName(state));
  if (state <= E_AUDIO_DEVICE_STATE_DEFAULT_CHANGED) changeNotificationTimer_.StartIn(notifyDelayMs_);
}

void DeviceChangeHandler::OnAudioDeviceError(const std::string& deviceId, const std::string& deviceName, int state) {
  AUDIO_LOG_INFO("OnAudioDeviceError: deviceId=" << deviceId << ", deviceName=" << deviceName
                                                 << ", with state=" << AudioDeviceStateName(state));
  if (state <= E_AUDIO_DEVICE_STATE_DEFAULT_CHANGED) errorReportTimer_.StartIn(notifyDelayMs_);
}

void DeviceChangeHandler::OnAudioDeviceDefaultChanged() {
  AUDIO_LOG_INFO("OnAudioDeviceDefaultChanged");
  defaultDeviceChangedTimer_.StartIn(notifyDelayMs_);
}

void DeviceChangeHandler::DefaultChangedAction() {
  if (hooks_.restart) hooks_.restart();
  ApplEventQueue::GetInstance().Notify(new AudioDeviceDefaultChanged);
}

void DeviceChangeHandler::OnAudioDeviceCallback(int kind) {
  if (kind == 1) {
    const int32_t count = errorRestarts_.load();
    AUDIO_LOG_DEBUG("OnAudioDeviceCallback: Restart due to ErrorReport= " << count);
    if (count >= kMaxErrorRestarts) return;
    errorRestarts_.fetch_add(1);
    clearRestartsAfterFailureTimer_.StartIn(clearRestartsMs_);
  }
  const std::set<std::string> before = NameSet(hooks_.deviceNames);
  if (hooks_.restart) hooks_.restart();
  const std::set<std::string> after = NameSet(hooks_.deviceNames);

  auto post = [kind](const std::string& name, int32_t state) {
    IEvent* e = kind == 1 ? static_cast<IEvent*>(new AudioDeviceError("", name, state))
                          : static_cast<IEvent*>(new AudioDeviceStateChange("", name, state));
    ApplEventQueue::GetInstance().Notify(e);
  };
  // std::set orders by raw bytes, which is the order the events go out in.
  for (const auto& name : after)
    if (before.count(name) == 0) post(name, E_AUDIO_DEVICE_STATE_ACTIVE);
  for (const auto& name : before)
    if (after.count(name) == 0) post(name, E_AUDIO_DEVICE_STATE_UNPLUGGED);
}

}  // namespace qtx::audio
