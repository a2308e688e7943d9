// Audio device change detector: the hook forwarders and their installation. Forwarders on
// the device layer's notification threads.
#include "engine/audio/device/audio_detector.h"

#include <string>

#include "engine/audio/audio_log.h"
#include "engine/audio/device/device_change_handler.h"
#include "platform/audio_hotplug/audio_hotplug.h"

namespace qtx::audio {
namespace {

void ForwardChanged(const char* id, const char* name, unsigned kind) {
  const std::string deviceId = id != nullptr ? id : "";
  const std::string deviceName = name != nullptr ? name : "";
  DeviceChangeHandler::WithInstance([&](DeviceChangeHandler& h) {
    h.OnAudioDeviceChanged(deviceId, deviceName, AudioDetectorStub::MapKind(kind));
  });
}

void ForwardError(const char* id, const char* name, unsigned kind) {
  const std::string deviceId = id != nullptr ? id : "";
  const std::string deviceName = name != nullptr ? name : "";
  DeviceChangeHandler::WithInstance([&](DeviceChangeHandler& h) {
    h.OnAudioDeviceError(deviceId, deviceName, AudioDetectorStub::MapKind(kind));
  });
}

void ForwardDefault() {
  DeviceChangeHandler::WithInstance([](DeviceChangeHandler& h) { h.OnAudioDeviceDefaultChanged(); });
}

}  // namespace

int AudioDetectorStub::MapKind(unsigned kind) { return kind <= 3 ? static_cast<int>(kind) : 5; }

AudioDetectorStub::~AudioDetectorStub() {
  AUDIO_LOG_DEBUG("~AudioDetectorStub");
  Stop();
}

int AudioDetectorStub::Start() {
  AUDIO_LOG_DEBUG("Start");
  platform::SetAudioDeviceChangedHook(&ForwardChanged);
  platform::SetAudioDeviceErrorHook(&ForwardError);
  platform::SetAudioDefaultDeviceChangedHook(&ForwardDefault);
  if (!watcher_) watcher_ = std::make_unique<platform::AudioHotplugWatcher>(platform::AudioHotplugWatcher::Options{});
  if (!watcher_->IsRunning()) watcher_->Start();
  return 0;
}

void AudioDetectorStub::Stop() {
  AUDIO_LOG_DEBUG("Stop");
  // The watcher first: nothing is raised once it has stopped.
  if (watcher_) watcher_->Stop();
  platform::SetAudioDeviceChangedHook(nullptr);
  platform::SetAudioDeviceErrorHook(nullptr);
  platform::SetAudioDefaultDeviceChangedHook(nullptr);
}

std::unique_ptr<IAudioDetector> CreateAudioDetector() { return std::make_unique<AudioDetectorStub>(); }

}  // namespace qtx::audio
