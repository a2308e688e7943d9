// Voice processor: the near-end stage of the capture chain. Each captured frame is run, in
// 10 ms chunks, through echo cancellation (with the far-end frame read from its reference
// source), noise suppression, gain control, high-pass filter and pre-amplifier, then written
// downstream; optionally a three-channel debug frame (far end, microphone, output). Write
// runs on the capture audio thread; the setters on control threads.
#pragma once

#include <memory>
#include <stdexcept>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/audio/qtx_audio_processing.h"
#include "engine/audio/volume_control.h"

namespace qtx::audio {

class VoiceProcessor : public virtual Sink, public virtual ConnectionPoint, public BaseObject {
 public:
  class InitializeException : public std::runtime_error {
   public:
    InitializeException() : std::runtime_error("Failed to initialize WebRTC voice processor") {}
  };

  // Throws InitializeException when the processing module cannot be set up.
  VoiceProcessor(const Format& format, bool isMobilePhone, bool hasInputVolume, VolumeControl* volume,
                 bool withDebugBuffer);
  ~VoiceProcessor() override;

  int QueryInterface(int id, void** out) override;
  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Write(Buffer* buffer) override;
  void SwapSink(AutoPtr<Sink>& sink) override { std::swap(sink, sink_); }
  void SwapSource(AutoPtr<Source>& source) override { std::swap(source, farSource_); }

  int SetEchoCancellation(bool on);
  int SetGainControl(int mode, float gainDb);
  int SetNoiseSuppression(bool on);
  int SetHighPassFilter(bool on);
  int SetPreAmplifier(bool on, float factor);
  void SetDebugSink(AutoPtr<Sink>& sink) { std::swap(sink, debugSink_); }
  const Format& GetDebugFormat() const { return *debugFormat_; }
  const Format& GetProcessingFormat() const { return *chunkFormat_; }
  QtxAudioProcessing::Config GetConfig() const { return config_; }

 private:
  int Apply();

  Format format_;
  AutoPtr<Format> nearFormat_;
  AutoPtr<Format> chunkFormat_;
  AutoPtr<Format> debugFormat_;
  AutoPtr<Sink> sink_;
  AutoPtr<Source> farSource_;
  AutoPtr<VolumeControl> volume_;
  AutoPtr<Sink> debugSink_;
  AutoPtr<AutoBuffer> workBuffer_;
  AutoPtr<AutoBuffer> debugBuffer_;
  bool isMobilePhone_;
  bool hasInputVolume_;
  int32_t analogLevel_ = 127;
  QtxAudioProcessing::Config config_;
  std::unique_ptr<QtxAudioProcessing> apm_;
  std::unique_ptr<webrtc::AudioFrame> captureFrame_;
  std::unique_ptr<webrtc::AudioFrame> renderFrame_;
  bool debugActive_ = false;
};

}  // namespace qtx::audio
