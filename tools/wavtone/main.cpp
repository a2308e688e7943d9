// wavtone OUT.wav: writes the new-message alert, two short rising tones (880 Hz, then
// 1320 Hz, 120 ms each with a 40 ms gap) as 16-bit mono PCM at 16 kHz in a RIFF/WAVE file.
// Run by the build; exits non-zero when the file cannot be written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 16000;

void Tone(std::vector<int16_t>& out, double hz, double seconds) {
  const int count = static_cast<int>(seconds * kRate);
  const int ramp = kRate / 200;  // 5 ms fades keep the edges from clicking
  for (int i = 0; i < count; ++i) {
    double gain = 0.4;
    if (i < ramp) gain *= static_cast<double>(i) / ramp;
    if (count - i < ramp) gain *= static_cast<double>(count - i) / ramp;
    out.push_back(static_cast<int16_t>(gain * 32767 * std::sin(2 * M_PI * hz * i / kRate)));
  }
}

void Put32(std::FILE* f, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void Put16(std::FILE* f, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wavtone OUT.wav\n");
    return 2;
  }
  std::vector<int16_t> samples;
  Tone(samples, 880, 0.12);
  samples.insert(samples.end(), kRate * 40 / 1000, 0);
  Tone(samples, 1320, 0.12);

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, 1);  // PCM
  Put16(f, 1);  // mono
  Put32(f, kRate);
  Put32(f, kRate * 2);
  Put16(f, 2);
  Put16(f, 16);
  std::fwrite("data", 1, 4, f);
  Put32(f, data);
  for (int16_t s : samples) Put16(f, static_cast<uint16_t>(s));
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
