// iLBC loss concealment on a synthetic voiced and an unvoiced excitation: the pitch is carried on,
// long losses fade to silence, random loss patterns leave no gap and no step at frame edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/codec/ilbc/ilbc_concealment.h"
#include "engine/codec/ilbc/ilbc_lpc.h"

namespace qtx::ilbc {
namespace {

constexpr int kFrame = 160;
constexpr int kPitch = 57;

// Voiced excitation: a glottal-like pulse every kPitch samples over a little noise.
std::vector<float> Voiced(int n, unsigned seed, int pitch = kPitch) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 30.0f);
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    const int ph = i % pitch;
    x[i] = d(rng) + (ph == 0 ? 1500.0f : ph == 1 ? -600.0f : ph == 2 ? 200.0f : 0.0f);
  }
  return x;
}

std::vector<float> White(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 500.0f);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}

// A fixed vowel-like predictor (stable, formants near 700, 1200 and 2500 Hz).
std::vector<float> Vowel() {
  double r[kLpcOrder + 1];
  std::vector<float> probe = White(4000, 3);
  const float shape[kLpcOrder + 1] = {1.0f, -1.2f, 0.9f, -0.4f, 0.2f, -0.1f, 0, 0, 0, 0, 0};
  float mem[kLpcOrder] = {};
  SynthesisFilter(probe.data(), static_cast<int>(probe.size()), shape, kLpcOrder, mem);
  Autocorrelation(probe.data(), static_cast<int>(probe.size()), kLpcOrder, r);
  std::vector<float> a(kLpcOrder + 1);
  LevinsonDurbin(r, kLpcOrder, a.data());
  return a;
}

double Energy(const float* x, int n) {
  double e = 0.0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e / n;
}

TEST(IlbcConcealment, FirstLostFrameCarriesThePitchOn) {
  const std::vector<float> a = Vowel();
  std::vector<float> x = Voiced(6 * kFrame, 1);
  Concealment plc;
  for (int f = 0; f < 5; ++f) plc.Receive(x.data() + f * kFrame, kFrame, a.data());
  float out[kFrame];
  plc.Conceal(out, kFrame);
  EXPECT_EQ(plc.LastLag(), kPitch);
  EXPECT_GT(plc.LastPeriodicity(), 0.7f);
  // The concealed frame lines up with what was actually sent next.
  const float* truth = x.data() + 5 * kFrame;
  double c = 0.0;
  for (int i = 0; i < kFrame; ++i) c += static_cast<double>(out[i]) * truth[i];
  EXPECT_GT(c / std::sqrt(Energy(out, kFrame) * Energy(truth, kFrame) * kFrame * kFrame), 0.8);
}

TEST(IlbcConcealment, LongLossFadesToSilence) {
  const std::vector<float> a = Vowel();
  // A pitch that divides the frame gives every frame the same number of pulses, so frame
  // energies follow the gain alone.
  std::vector<float> x = Voiced(4 * kFrame, 2, 40);
  Concealment plc;
  for (int f = 0; f < 4; ++f) plc.Receive(x.data() + f * kFrame, kFrame, a.data());
  const double level = Energy(x.data() + 3 * kFrame, kFrame);
  std::vector<double> e;
  for (int f = 0; f < 8; ++f) {
    float out[kFrame];
    plc.Conceal(out, kFrame);
    e.push_back(Energy(out, kFrame));
  }
  EXPECT_GT(e[0], 0.5 * level);
  EXPECT_GT(e[1], 0.5 * level);  // the first 40 ms keep their level
  for (size_t f = 2; f < e.size(); ++f) EXPECT_LE(e[f], e[f - 1] * 1.05) << f;
  EXPECT_EQ(e[6], 0.0);  // silent from 120 ms on
  EXPECT_EQ(e[7], 0.0);
  EXPECT_EQ(plc.LostSamples(), 8 * kFrame);
}

TEST(IlbcConcealment, UnvoicedHistoryIsContinuedAsNoiseOfTheSameLevel) {
  std::vector<float> x = White(4 * kFrame, 5);
  Concealment plc;
  for (int f = 0; f < 4; ++f) plc.Receive(x.data() + f * kFrame, kFrame, nullptr);
  float out[kFrame];
  plc.Conceal(out, kFrame);
  EXPECT_LT(plc.LastPeriodicity(), 0.4f);
  const double ratio = Energy(out, kFrame) / Energy(x.data() + 3 * kFrame, kFrame);
  EXPECT_GT(ratio, 0.5);
  EXPECT_LT(ratio, 2.0);
  // White history, white continuation: neighbouring samples stay uncorrelated.
  double c1 = 0.0;
  for (int i = 1; i < kFrame; ++i) c1 += static_cast<double>(out[i]) * out[i - 1];
  EXPECT_LT(std::fabs(c1 / (Energy(out, kFrame) * (kFrame - 1))), 0.3);
}

TEST(IlbcConcealment, FirstGoodFrameAfterALossIsBlendedIn) {
  std::vector<float> x = Voiced(4 * kFrame, 4, 40);
  Concealment plc;
  for (int f = 0; f < 3; ++f) plc.Receive(x.data() + f * kFrame, kFrame, nullptr);
  float out[kFrame];
  plc.Conceal(out, kFrame);
  // A silent frame arrives: its start carries the continuation, fading out over the blend.
  std::vector<float> next(kFrame, 0.0f);
  plc.Receive(next.data(), kFrame, nullptr);
  EXPECT_GT(Energy(next.data(), 10), 0.0);
  for (int i = Concealment::kCrossFade; i < kFrame; ++i) EXPECT_EQ(next[i], 0.0f) << i;
  EXPECT_LT(std::fabs(next[Concealment::kCrossFade - 1]), 0.1f * 1500.0f);
  EXPECT_EQ(plc.LostSamples(), 0);
}

TEST(IlbcConcealment, FreshOrResetDecoderConcealsWithSilence) {
  Concealment plc;
  std::vector<float> x = Voiced(2 * kFrame, 9);
  plc.Receive(x.data(), kFrame, nullptr);
  plc.Reset();
  float out[kFrame];
  plc.Conceal(out, kFrame);
  EXPECT_EQ(Energy(out, kFrame), 0.0);
  EXPECT_EQ(plc.LastLpc()[0], 1.0f);
  EXPECT_EQ(plc.LastLpc()[1], 0.0f);
}

// Plays a voiced vowel through a loss pattern: lost frames are concealed and synthesised with the
// last predictor, as the decoder does.
std::vector<float> Play(const std::vector<bool>& lost, std::vector<float>* clean) {
  const std::vector<float> a = Vowel();
  const int frames = static_cast<int>(lost.size());
  std::vector<float> x = Voiced(frames * kFrame, 11);
  *clean = x;
  float cmem[kLpcOrder] = {};
  SynthesisFilter(clean->data(), frames * kFrame, a.data(), kLpcOrder, cmem);
  Concealment plc;
  float mem[kLpcOrder] = {};
  std::vector<float> y(frames * kFrame);
  for (int f = 0; f < frames; ++f) {
    float* o = y.data() + f * kFrame;
    if (lost[f]) {
      plc.Conceal(o, kFrame);
      SynthesisFilter(o, kFrame, plc.LastLpc(), kLpcOrder, mem);
    } else {
      std::copy(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame, o);
      plc.Receive(o, kFrame, a.data());
      SynthesisFilter(o, kFrame, a.data(), kLpcOrder, mem);
    }
  }
  return y;
}

TEST(IlbcConcealment, RandomLossLeavesNoGapAndNoStep) {
  for (double rate : {0.10, 0.30}) {
    std::mt19937 rng(rate > 0.2 ? 30 : 10);
    std::bernoulli_distribution drop(rate);
    std::vector<bool> lost(200);
    for (size_t f = 2; f < lost.size(); ++f) lost[f] = drop(rng);
    std::vector<float> clean;
    const std::vector<float> y = Play(lost, &clean);
    float clean_step = 0.0f;
    for (size_t i = 1; i < clean.size(); ++i) clean_step = std::max(clean_step, std::fabs(clean[i] - clean[i - 1]));
    const double level = Energy(clean.data() + kFrame, 199 * kFrame);
    int run = 0;
    for (size_t f = 0; f < lost.size(); ++f) {
      run = lost[f] ? run + 1 : 0;
      const float* o = y.data() + f * kFrame;
      if (lost[f] && run <= 2) {
        EXPECT_GT(Energy(o, kFrame), 0.2 * level) << rate << " frame " << f;
      }
      if (f > 0) {
        const int b = static_cast<int>(f) * kFrame;
        EXPECT_LE(std::fabs(y[b] - y[b - 1]), 1.2f * clean_step) << rate << " edge " << f;
      }
    }
  }
}

}  // namespace
}  // namespace qtx::ilbc
