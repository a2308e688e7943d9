// VoiceProcessor: the near-end processing stage of the audio graph. A sink between the capture
// side of the device endpoint and the calls' microphone point: for every captured frame it
// reads the matching far-end frame, runs both through the processing module (echo
// cancellation, noise suppression, gain control, high-pass filter, pre-amplifier) and writes
// the processed frame on. Write runs on the capture audio thread; the setters on the builder's
// caller; the debug sink is exchanged between two frames by a posted command.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/audio/processing/qtx_audio_processing.h"
#include "engine/audio/voice_processor_node.h"
#include "engine/audio/volume_control.h"

namespace qtx::audio {

class VoiceProcessor : public virtual VoiceProcessorNode, public BaseObject {
 public:
  class InitializeException : public std::runtime_error {
   public:
    InitializeException() : std::runtime_error("Failed to initialize WebRTC voice processor") {}
  };

  // Throws InitializeException when the module refuses the format (rates other than 8, 16,
  // 32 or 48 kHz, frames that are not whole 10 ms blocks).
  VoiceProcessor(const Format& format, bool isMobilePhone, bool hasInputVolume, VolumeControl* volumeControl,
                 bool withDebugBuffer);
  ~VoiceProcessor() override;

  int QueryInterface(int id, void** out) override;
  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Write(Buffer* buffer) override;
  void SwapSink(AutoPtr<Sink>& sink) override;
  void SwapSource(AutoPtr<Source>& source) override;

  int SetEchoCancellation(bool on) override;
  // 0 off; 1 adaptive (analog with an input volume, else digital); 2 adaptive digital;
  // 3 our fixed plus adaptive digital gain of gainDb; 4 both of 1 and 3.
  int SetGainControl(int mode, float gainDb) override;
  int SetNoiseSuppression(bool on) override;
  int SetHighPassFilter(bool on) override;
  int SetPreAmplifier(bool on, float factor) override;
  void SetDebugSink(AutoPtr<Sink>& sink) override;

  const Format& GetDebugFormat() const override { return debugFormat_; }
  const Format& GetProcessingFormat() const override { return chunkFormat_; }
  const ApmConfig& GetConfig() const { return config_; }
  QtxAudioProcessing* GetModule() const { return apm_; }
  int GetAnalogLevel() const { return analogLevel_.load(std::memory_order_relaxed); }

 private:
  int Apply();

  Format format_;       // the capture device's format as given
  Format nearFormat_;   // PCM16 mono at the given rate and frame: what Write accepts and sends
  Format chunkFormat_;  // one 10 ms processing block
  Format debugFormat_;  // far end, raw microphone, processed output
  AutoPtr<Sink> sink_;
  AutoPtr<Source> farSource_;
  AutoPtr<VolumeControl> volumeControl_;
  AutoPtr<Sink> debugSink_;
  AutoPtr<AutoBuffer> workBuffer_;   // far-end frame, then the processed frame sent on
  AutoPtr<AutoBuffer> debugBuffer_;  // only with the debug buffer requested
  bool isMobilePhone_;
  bool hasInputVolume_;
  std::atomic<int> analogLevel_{127};  // last input level given to the module, 0..255
  ApmConfig config_;                   // builder's thread only
  std::atomic<bool> analogBridge_{false};  // gain controller 1 runs adaptive analog
  QtxAudioProcessing* apm_ = nullptr;  // one reference held
  std::vector<int16_t> captureFrame_;  // one block each, made once
  std::vector<int16_t> renderFrame_;
  bool debugActive_ = false;
};

// Makes the builder create this processor (the audio start-up component calls it at start).
void InstallVoiceProcessorFactory();

}  // namespace qtx::audio
