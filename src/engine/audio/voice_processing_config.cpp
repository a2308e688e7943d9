// The voice-processing record in the log; see voice_processing_config.h.
#include "engine/audio/voice_processing_config.h"

namespace qtx::audio {

std::ostream& operator<<(std::ostream& out, const VoiceProcessingConfig& c) {
  return out << "AEC= " << c.echoCancellation << " AGC= " << c.gainControlMode << '/' << c.gainControlGain
             << " NS= " << c.noiseSuppression << " HighPass= " << c.highPassFilter
             << " PreAmplifier= " << c.preAmplifier << '/' << c.preAmplifierGain;
}

}  // namespace qtx::audio
