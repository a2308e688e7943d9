// The builder's view of the voice processor, and the factory hook through which the processing
// library (which sits above this one) supplies it. The audio start-up component installs the
// factory at engine start; the builder asks it under its mutex on control threads.
#pragma once

#include <functional>
#include <string>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/audio/volume_control.h"

namespace qtx::audio {

// A near-end processing sink of the input chain. Its SwapSink sets the downstream node; its
// SwapSource sets the far-end (reverse-stream) source.
class VoiceProcessorNode : public virtual Sink, public virtual ConnectionPoint {
 public:
  virtual int SetEchoCancellation(bool on) = 0;
  virtual int SetGainControl(int mode, float gainDb) = 0;
  virtual int SetNoiseSuppression(bool on) = 0;
  virtual int SetHighPassFilter(bool on) = 0;
  virtual int SetPreAmplifier(bool on, float factor) = 0;
  // Exchanges the low-band debug sink; the caller gets the previous one back.
  virtual void SetDebugSink(AutoPtr<Sink>& sink) = 0;
  virtual const Format& GetDebugFormat() const = 0;
  virtual const Format& GetProcessingFormat() const = 0;
};

// Creates a processor for the capture format; on failure returns false with the reason in
// `error`. Arguments: format, mobile mode, input volume present, volume control, debug buffer.
using VoiceProcessorFactory = std::function<bool(const Format&, bool, bool, VolumeControl*, bool,
                                                 AutoPtr<VoiceProcessorNode>&, std::string&)>;

// An empty factory removes the hook; builds then run without a voice processor.
void SetVoiceProcessorFactory(VoiceProcessorFactory factory);
VoiceProcessorFactory GetVoiceProcessorFactory();

}  // namespace qtx::audio
