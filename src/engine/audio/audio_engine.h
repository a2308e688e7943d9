// The audio engines a builder can build its chain on, and the hint that asks for one. The
// values are the host's driver numbers (qtxSetAudioConfiguration); any thread.
#pragma once

#include <cstdint>
#include <ostream>

namespace qtx::audio {

enum class AudioEngine : int32_t {
  kPortAudio = 0,  // the sound devices
  kExternal = 1,   // the host's external endpoint; the devices when none is configured
  kVirtual = 2,    // a clocked endpoint without devices
  kAutomatic = 3,  // hint only: the external endpoint when configured, else the devices
};

// "PortAudio", "External", "Virtual", "Automatic"; "" for a value outside the list.
const char* AudioEngineName(AudioEngine engine);
// The name, or the number in angle brackets for a value outside the list.
std::ostream& operator<<(std::ostream& out, AudioEngine engine);

}  // namespace qtx::audio
