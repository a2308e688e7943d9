// The audio manager's start-up component; see audio_component.h.
#include "engine/audio/device/audio_component.h"

#include <portaudio.h>

#include <string>
#include <vector>

#include "engine/audio/audio_builder.h"
#include "engine/audio/audio_log.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/device/audio_detector.h"
#include "engine/audio/device/device_change_handler.h"
#include "engine/audio/latency_test.h"
#include "engine/audio/pa_manager.h"
#include "engine/audio/processing/voice_processor.h"
#include "engine/core/log_manager.h"

namespace qtx::audio {
namespace {

std::vector<std::string> DeviceNames() {
  std::vector<std::string> names;
  // A device plugged in before the first use of sound brings nothing up: the first use lists
  // the devices as they are then.
  if (!PaManager::Exists()) return names;
  PaManager& pa = PaManager::GetInstance();
  if (pa.GetState() != PaManager::Initialized) return names;
  const int n = pa.GetCount();
  for (int i = 0; i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    names.emplace_back(info != nullptr && info->name != nullptr ? info->name : "");
  }
  return names;
}

class AudioComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams&) override {
    // The builders create their voice processors through this hook (the processing library
    // sits above the chain code).
    InstallVoiceProcessorFactory();
    // Debug dumps only ever go under the log folder (empty: no dumps).
    const std::string logFolder = LogManager::CurrentLogFolder();
    Builder::SetDumpFolder(logFolder);
    LatencyTest::SetDumpFolder(logFolder);
    Manager& manager = Manager::GetInstance();
    DeviceChangeHandler::Hooks hooks;
    hooks.deviceNames = &DeviceNames;
    hooks.restart = [&manager] {
      if (PaManager::Exists()) manager.Restart();
    };
    handler_ = std::make_unique<DeviceChangeHandler>(std::move(hooks));
    DeviceChangeHandler::SetInstance(handler_.get());
    detector_ = CreateAudioDetector();
    if (detector_ && detector_->Start() != 0) {
      AUDIO_LOG_ERROR("AudioComponent: device change detector did not start; device changes are not followed");
    }
    return 0;
  }

  void Stop() override {
    if (detector_) detector_->Stop();
    detector_.reset();
    DeviceChangeHandler::SetInstance(nullptr);
    handler_.reset();
    Manager::GetInstance().Shutdown();
  }

 private:
  std::unique_ptr<DeviceChangeHandler> handler_;
  std::unique_ptr<IAudioDetector> detector_;
};

}  // namespace

std::unique_ptr<EngineComponent> CreateAudioComponent() { return std::make_unique<AudioComponent>(); }

}  // namespace qtx::audio
