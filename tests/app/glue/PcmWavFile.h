// A mono 16-bit PCM WAV file at 8 kHz for the real-engine sound rows (the only kind the
// engine's WAV loader takes). Test thread only.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace gluetest {

// Writes `samples` samples of a saw-tooth to path.
inline void WritePcmWav(const std::string& path, int samples) {
  const int rate = 8000;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + samples * 2);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(samples * 2);
  for (int i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i % 16) * 1000));
}

}  // namespace gluetest
