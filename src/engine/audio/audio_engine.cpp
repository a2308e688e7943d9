// Names of the audio engines for the log; see audio_engine.h.
#include "engine/audio/audio_engine.h"

namespace qtx::audio {

const char* AudioEngineName(AudioEngine engine) {
  switch (engine) {
    case AudioEngine::kPortAudio: return "PortAudio";
    case AudioEngine::kExternal: return "External";
    case AudioEngine::kVirtual: return "Virtual";
    case AudioEngine::kAutomatic: return "Automatic";
  }
  return "";
}

std::ostream& operator<<(std::ostream& out, AudioEngine engine) {
  const char* name = AudioEngineName(engine);
  if (*name != '\0') return out << name;
  return out << '<' << static_cast<int32_t>(engine) << '>';
}

}  // namespace qtx::audio
