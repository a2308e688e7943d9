// The voice-processing switches of a chain as one record: the builder takes a whole record at
// once, so a running processor never sees half of a change. Plain value, any thread.
#pragma once

#include <cstdint>
#include <ostream>

namespace qtx::audio {

struct VoiceProcessingConfig {
  bool echoCancellation = false;
  int32_t gainControlMode = 0;  // 0 off, otherwise the processor's gain control mode
  float gainControlGain = 0.0f;
  bool noiseSuppression = false;
  bool highPassFilter = false;
  bool preAmplifier = false;
  float preAmplifierGain = 1.0f;

  bool operator==(const VoiceProcessingConfig&) const = default;
};

// "AEC= 1 AGC= 0/0 NS= 0 HighPass= 0 PreAmplifier= 0/1" for the log.
std::ostream& operator<<(std::ostream& out, const VoiceProcessingConfig& c);

}  // namespace qtx::audio
