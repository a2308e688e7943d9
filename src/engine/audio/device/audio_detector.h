// Audio device change detector: installs the device layer's three hooks while the device
// layer is initialised, runs the hot-plug watcher that raises them, and forwards each
// notification to the process-wide device change handler. The forwarders run on the
// watcher's thread; Start and Stop on the device manager's initialisation and termination path.
#pragma once

#include <memory>

namespace qtx::platform {
class AudioHotplugWatcher;
}

namespace qtx::audio {

class IAudioDetector {
 public:
  virtual ~IAudioDetector() = default;
  virtual int Start() = 0;
  virtual void Stop() = 0;
};

class AudioDetectorStub : public IAudioDetector {
 public:
  ~AudioDetectorStub() override;
  int Start() override;
  void Stop() override;
  // The hook's raw kind as the handler sees it: 0..3 unchanged, anything else 5.
  static int MapKind(unsigned kind);

 private:
  std::unique_ptr<platform::AudioHotplugWatcher> watcher_;
};

std::unique_ptr<IAudioDetector> CreateAudioDetector();

}  // namespace qtx::audio
