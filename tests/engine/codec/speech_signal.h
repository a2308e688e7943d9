// Test helpers: a deterministic speech-like signal (a voiced source with a wandering pitch,
// syllable-rate amplitude envelope) and quality measures against a reference.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qtx::test {

inline std::vector<int16_t> SpeechLike(int sample_rate, int samples, double level = 8000.0) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  double phase = 0.0;
  for (int n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / sample_rate;
    const double pitch = 130.0 + 25.0 * std::sin(2.0 * M_PI * 1.3 * t);
    phase += 2.0 * M_PI * pitch / sample_rate;
    double v = 0.0;
    // Harmonics shaped by two formant-like peaks near 500 Hz and 1500 Hz.
    for (int h = 1; h <= 20; ++h) {
      const double f = pitch * h;
      if (f > sample_rate * 0.45) break;
      const double a = 1.0 / (1.0 + std::pow((f - 500.0) / 300.0, 2)) +
                       0.5 / (1.0 + std::pow((f - 1500.0) / 400.0, 2));
      v += a * std::sin(h * phase);
    }
    const double envelope = 0.55 + 0.45 * std::sin(2.0 * M_PI * 3.0 * t);
    out[static_cast<size_t>(n)] = static_cast<int16_t>(std::lround(level * 0.5 * envelope * v));
  }
  return out;
}

// Largest normalised cross-correlation of b against a over lags 0..max_lag (b delayed).
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                              int max_lag, int* best_lag = nullptr, size_t skip = 0) {
  double best = -1.0;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = skip; i + static_cast<size_t>(lag) < b.size() && i < a.size(); ++i) {
      const double x = a[i];
      const double y = b[i + static_cast<size_t>(lag)];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa <= 0 || bb <= 0) continue;
    const double c = ab / std::sqrt(aa * bb);
    if (c > best) {
      best = c;
      if (best_lag != nullptr) *best_lag = lag;
    }
  }
  return best;
}

// Segmental SNR in dB over 10 ms segments (b delayed by lag), segments clamped to [-10, 60].
inline double SegmentalSnr(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int lag,
                           int segment, size_t skip = 0) {
  double sum = 0;
  int count = 0;
  for (size_t s = skip; s + static_cast<size_t>(segment + lag) <= b.size() &&
                        s + static_cast<size_t>(segment) <= a.size();
       s += static_cast<size_t>(segment)) {
    double sig = 0, err = 0;
    for (int i = 0; i < segment; ++i) {
      const double x = a[s + static_cast<size_t>(i)];
      const double y = b[s + static_cast<size_t>(i + lag)];
      sig += x * x;
      err += (x - y) * (x - y);
    }
    if (sig < 1e3) continue;
    double snr = 10.0 * std::log10(sig / std::max(err, 1e-9));
    snr = std::min(60.0, std::max(-10.0, snr));
    sum += snr;
    ++count;
  }
  return count ? sum / count : 0.0;
}

inline double Rms(const int16_t* p, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(p[i]) * p[i];
  return n ? std::sqrt(e / static_cast<double>(n)) : 0.0;
}

}  // namespace qtx::test
