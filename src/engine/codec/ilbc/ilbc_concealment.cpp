// Concealment state machine: Receive() after Receive() only records; Conceal() after a good
// frame searches the pitch once, later Conceal() calls go on at the same lag with a lower gain;
// Receive() after Conceal() blends the new frame's start with the continuation so that the
// synthesis filter sees no step in its excitation.
#include "engine/codec/ilbc/ilbc_concealment.h"

#include <algorithm>
#include <cmath>

namespace qtx::ilbc {
namespace {

constexpr int kCorrLen = 80;           // samples correlated in the pitch search
constexpr float kVoicedAbove = 0.7f;   // periodicity above which the continuation is pure pitch
constexpr float kUnvoicedBelow = 0.4f; // and below which it is pure noise
constexpr int kNoiseSpan = Concealment::kHistory - Concealment::kMinLag - 20;

}  // namespace

Concealment::Concealment() { Reset(); }

void Concealment::Reset() {
  std::fill(history_, history_ + kHistory, 0.0f);
  std::fill(lpc_, lpc_ + kLpcOrder + 1, 0.0f);
  lpc_[0] = 1.0f;
  lost_samples_ = 0;
  lag_ = kMaxLag;
  periodicity_ = 0.0f;
  seed_ = 777u;
}

void Concealment::Remember(const float* x, int n) {
  if (n >= kHistory) {
    std::copy(x + n - kHistory, x + n, history_);
    return;
  }
  std::copy(history_ + n, history_ + kHistory, history_);
  std::copy(x, x + n, history_ + kHistory - n);
}

void Concealment::FindPitch() {
  const float* tail = history_ + kHistory - kCorrLen;
  double e0 = 0.0;
  for (int i = 0; i < kCorrLen; ++i) e0 += static_cast<double>(tail[i]) * tail[i];
  double best_score = -1.0;
  int best_lag = kMaxLag;
  double best_corr = 0.0;
  double best_e1 = 0.0;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    const float* past = tail - lag;
    double c = 0.0;
    double e1 = 0.0;
    for (int i = 0; i < kCorrLen; ++i) {
      c += static_cast<double>(tail[i]) * past[i];
      e1 += static_cast<double>(past[i]) * past[i];
    }
    if (c <= 0.0 || e1 <= 0.0) continue;
    const double score = c * c / e1;
    // Favour the shortest lag among near-equal peaks so that a pitch multiple is not taken.
    if (score > best_score * 1.05) {
      best_score = score;
      best_lag = lag;
      best_corr = c;
      best_e1 = e1;
    }
  }
  lag_ = best_lag;
  periodicity_ = (best_score > 0.0 && e0 > 0.0)
                     ? static_cast<float>(std::min(1.0, best_corr / std::sqrt(e0 * best_e1)))
                     : 0.0f;
}

float Concealment::GainAfter(int lost) const {
  // Full level for the first 40 ms of a loss, then a linear fade to silence at 120 ms: a long
  // gap must not drone on with a repeated pitch period.
  if (lost <= kFadeStart) return 1.0f;
  if (lost >= kFadeEnd) return 0.0f;
  return 1.0f - static_cast<float>(lost - kFadeStart) / static_cast<float>(kFadeEnd - kFadeStart);
}

void Concealment::Continue(float* out, int n, float gain_from, float gain_to) {
  float pitch_weight = 0.0f;
  if (periodicity_ >= kVoicedAbove) {
    pitch_weight = 1.0f;
  } else if (periodicity_ > kUnvoicedBelow) {
    pitch_weight = (periodicity_ - kUnvoicedBelow) / (kVoicedAbove - kUnvoicedBelow);
  }
  // The extension buffer: the history followed by what is being made, so that every new sample
  // can look back one lag (or a random distance) into it.
  float ext[2 * kHistory];
  std::copy(history_, history_ + kHistory, ext);
  for (int i = 0; i < n; ++i) {
    const int at = kHistory + i;
    seed_ = seed_ * 69069u + 1u;
    // Noise: a random earlier sample of the same residual, so it keeps the signal's level and
    // colour (RFC 3951 §4.5 does the same).
    const int noise_back = kMinLag + static_cast<int>((seed_ >> 16) % static_cast<unsigned>(kNoiseSpan));
    const float periodic = ext[at - lag_];
    const float noise = ext[at - noise_back];
    const float g = gain_from + (gain_to - gain_from) * static_cast<float>(i + 1) / static_cast<float>(n);
    ext[at] = pitch_weight * periodic + (1.0f - pitch_weight) * noise;
    out[i] = g * ext[at];
  }
  // The history continues with the unscaled continuation, so a long loss keeps its shape while
  // the gain alone brings it down.
  Remember(ext + kHistory, n);
}

void Concealment::Conceal(float* residual, int n) {
  n = std::min(n, kHistory);
  if (n <= 0) return;
  if (lost_samples_ == 0) FindPitch();
  const float from = GainAfter(lost_samples_);
  lost_samples_ += n;
  Continue(residual, n, from, GainAfter(lost_samples_));
}

void Concealment::Receive(float* residual, int n, const float* a) {
  if (lost_samples_ > 0 && n > 0) {
    const int m = std::min(n, kCrossFade);
    float cont[kCrossFade];
    const float g = GainAfter(lost_samples_);
    float saved[kHistory];
    std::copy(history_, history_ + kHistory, saved);
    Continue(cont, m, g, g);
    std::copy(saved, saved + kHistory, history_);
    for (int i = 0; i < m; ++i) {
      const float w = static_cast<float>(i + 1) / static_cast<float>(m + 1);
      residual[i] = (1.0f - w) * cont[i] + w * residual[i];
    }
  }
  lost_samples_ = 0;
  Remember(residual, n);
  if (a != nullptr) std::copy(a, a + kLpcOrder + 1, lpc_);
}

}  // namespace qtx::ilbc
