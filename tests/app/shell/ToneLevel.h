// The power of one frequency in a run of samples (Goertzel), for the rows that look for a
// tone in what a device played or a peer decoded or was sent.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace headless {

// Goertzel power of frequency in samples (every stride-th one) at rate, per sample.
inline double Power(const std::vector<int16_t>& samples, size_t stride, double rate, double frequency) {
  const double k = 2 * std::cos(2 * M_PI * frequency / rate);
  double s1 = 0, s2 = 0;
  size_t n = 0;
  for (size_t i = 0; i < samples.size(); i += stride, ++n) {
    const double s = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return n == 0 ? 0 : (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(n);
}

// G.711 mu-law to linear, for what a peer was sent, read off the wire.
inline int16_t FromMuLaw(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  const int magnitude = ((((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4)) - 0x84;
  return static_cast<int16_t>(code & 0x80 ? -magnitude : magnitude);
}

}  // namespace headless
