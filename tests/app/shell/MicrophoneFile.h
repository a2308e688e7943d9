// The microphone of the headless rows: an ALSA file device reading a tone from a file of the
// test's own, for the rows that look for what the program sent or recorded.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer/temp_folder.h"

namespace headless {

// A folder of the test's own holding two minutes of kTone at 8 kHz, mono, raw 16-bit samples
// (the file device reads it once, with no repeat); removed with the object. With amplitude 0
// the file is digital silence: a microphone that is truly silent, where the ALSA null device's
// capture hands over what its buffers held (stray values at every period, a click train whose
// harmonics land on every tone a row listens for).
struct MicrophoneFile {
  static constexpr double kTone = 700;
  static constexpr int kFileRate = 8000;
  explicit MicrophoneFile(double amplitude = 8000) {
    folder = peertest::MakeTempFolder("vorlan-mic");
    if (folder.empty()) return;
    std::vector<int16_t> tone(kFileRate * 120);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * kTone * static_cast<double>(i) / kFileRate));
    std::ofstream(folder + "/mic.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * 2));
  }
  ~MicrophoneFile() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  MicrophoneFile(const MicrophoneFile&) = delete;
  MicrophoneFile& operator=(const MicrophoneFile&) = delete;
  // The program's ALSA configuration with the device "vorlan_mic" (a converter fixed at the
  // file's format in front of the file device) and then more: the rest of the row's devices.
  std::string Asoundrc(const std::string& more) const {
    return "pcm.vorlan_micfile { type file slave.pcm \"null\" file \"{HOME}/mic-copy.raw\" infile \"" + folder +
           "/mic.raw\" format \"raw\" }\n"
           "pcm.vorlan_mic { type plug slave { pcm \"vorlan_micfile\" rate 8000 channels 1 format S16_LE } }\n" +
           more;
  }
  std::string folder;
};

}  // namespace headless
