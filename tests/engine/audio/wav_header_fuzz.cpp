// Fuzz target: the WAV header walk and the loader's preparation and conversion on arbitrary
// file bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/audio/wav_file.h"
#include "engine/audio/wav_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vorlan_wav_fuzz_" + std::to_string(::getpid()) + ".wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    qtx::WavFile w(path, "rb");
    if (w.LoadHeaders()) {
      uint8_t buf[256];
      w.SeekToData();
      w.Read(buf, sizeof buf);
    }
  }
  qtx::AutoPtr<qtx::audio::WavLoader> loader(new qtx::audio::WavLoader());
  qtx::AutoPtr<qtx::audio::SoundBuffer> sound;
  int32_t error = 0;
  loader->LoadSync(path, false, 0, sound, error);
  return 0;
}
