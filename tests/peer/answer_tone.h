// A fax machine's or modem's answer tone (2100 Hz) in recorded audio, for the rows with
// iaxmodem as the far end: 20 ms blocks in which the tone carries most of the energy,
// measured with the Goertzel filter. Any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace peertest {

// Share of a block's energy at the frequency: about 1 for a pure tone there.
inline double BlockShare(const int16_t* x, size_t n, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate;
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(x[i]) * x[i];
  }
  if (energy <= 0) return 0;
  return 2 * (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (double(n) * energy);
}

inline int AnswerToneBlocks(const std::vector<int16_t>& samples, int rate = 8000) {
  const size_t block = size_t(rate) / 50;
  int blocks = 0;
  for (size_t i = 0; i + block <= samples.size(); i += block) {
    blocks += BlockShare(samples.data() + i, block, 2100, rate) > 0.6;
  }
  return blocks;
}

}  // namespace peertest
