// Fuzz target: the WAV header walk and the loader's preparation and conversion on arbitrary
// file bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/audio/wav_file.h"
#include "engine/audio/wav_loader.h"

namespace {

// The loader reads a file: the bytes go through one of this process's own, made in the
// temporary folder and removed when the process ends.
struct ScratchFile {
  ScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/vorlan_wav_fuzz_XXXXXX.wav";
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return;
    ::close(fd);
    path = name;
  }
  ~ScratchFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile scratch;
  const std::string& path = scratch.path;
  if (path.empty()) return 0;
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
