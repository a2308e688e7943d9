// Narrowband concealment: delay, continuity at the joints, fading steps, silence after 60 ms.
#include "engine/codec/packet_loss_concealment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/codec/speech_signal.h"

namespace qtx {
namespace {

constexpr int kFrame = PacketLossConcealment::kFrameSize;

// Runs the signal through the concealment, losing the frames [lost_from, lost_from + lost).
std::vector<int16_t> RunConcealment(const std::vector<int16_t>& in, int lost_from, int lost) {
  PacketLossConcealment plc;
  std::vector<int16_t> out;
  for (size_t f = 0; f + kFrame <= in.size(); f += kFrame) {
    int16_t frame[kFrame];
    const int index = static_cast<int>(f / kFrame);
    if (index >= lost_from && index < lost_from + lost) {
      plc.ConcealFrame(frame);
    } else {
      std::copy(in.begin() + static_cast<long>(f), in.begin() + static_cast<long>(f) + kFrame, frame);
      plc.AddGoodFrame(frame);
    }
    out.insert(out.end(), frame, frame + kFrame);
  }
  return out;
}

int MaxStep(const std::vector<int16_t>& v, size_t from, size_t to) {
  int m = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to && i < v.size(); ++i) {
    m = std::max(m, std::abs(v[i] - v[i - 1]));
  }
  return m;
}

TEST(PacketLossConcealment, OutputLagsInputBy30Samples) {
  auto in = test::SpeechLike(8000, 1600);
  auto out = RunConcealment(in, 1000, 0);
  for (size_t i = 30; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - 30]) << i;
  for (size_t i = 0; i < 30; ++i) ASSERT_EQ(out[i], 0);
}

struct LossCase {
  int lost;             // frames of 10 ms lost
  bool ends_in_silence;  // the concealment reached its 60 ms limit
};

class LossTable : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossTable, ConcealsSmoothlyAndFades) {
  const LossCase c = GetParam();
  auto in = test::SpeechLike(8000, 8000);
  const int lost_from = 30;
  auto out = RunConcealment(in, lost_from, c.lost);
  const int max_input_step = MaxStep(in, 0, in.size());
  // Joints: entering the loss and leaving it (in the delayed output timeline).
  const size_t enter = static_cast<size_t>(lost_from * kFrame + 30);
  const size_t leave = static_cast<size_t>((lost_from + c.lost) * kFrame + 30);
  EXPECT_LE(MaxStep(out, enter - 40, enter + 120), max_input_step * 3 / 2) << "entering";
  EXPECT_LE(MaxStep(out, leave - 40, leave + 120), max_input_step * 3 / 2) << "leaving";
  // The concealed stretch carries signal at first rather than silence.
  EXPECT_GT(test::Rms(&out[enter], kFrame / 2), 0.3 * test::Rms(&in[enter - kFrame], kFrame));
  // Concealed frame f (f >= 1) starts at gain 1 - 0.2 (f - 1) and loses 0.2 across it.
  double reference = 0;
  for (int g = 1; g <= 3; ++g) {
    reference = std::max(reference, test::Rms(&in[enter - static_cast<size_t>(g * kFrame)], kFrame));
  }
  for (int f = 1; f < std::min(c.lost, 6); ++f) {
    const double r = test::Rms(&out[enter + static_cast<size_t>(f * kFrame)], kFrame);
    EXPECT_LT(r, 1.25 * (1.0 - 0.2 * (f - 1)) * reference) << "frame " << f;
  }
  if (c.ends_in_silence) {
    // From 60 ms into the loss (plus the output lag) only silence comes out.
    for (size_t i = enter + 6 * kFrame; i < leave; ++i) ASSERT_EQ(out[i], 0) << i;
    // The next good frame fades in from silence.
    EXPECT_LT(std::abs(out[leave]), 200);
    EXPECT_GT(test::Rms(&out[leave + kFrame], kFrame), 0.5 * test::Rms(&in[leave + kFrame - 30], kFrame));
  }
  // Far after the loss the output is the delayed input again.
  const size_t later = leave + 3 * kFrame;
  for (size_t i = later; i < later + kFrame; ++i) ASSERT_EQ(out[i], in[i - 30]);
}

INSTANTIATE_TEST_SUITE_P(Frames, LossTable,
                         ::testing::Values(LossCase{1, false}, LossCase{2, false}, LossCase{3, false},
                                           LossCase{6, false}, LossCase{8, true},
                                           LossCase{12, true}));

TEST(PacketLossConcealment, AttenuationFollowsTheSteps) {
  // A steady periodic signal makes the concealed level predictable: frame k of the loss
  // (k >= 2) starts at gain 1 - 0.2 (k - 1) and falls by 0.2 across the frame.
  std::vector<int16_t> in(4000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / 80.0));
  PacketLossConcealment plc;
  int16_t frame[kFrame];
  for (int f = 0; f < 20; ++f) {
    std::copy(in.begin() + f * kFrame, in.begin() + (f + 1) * kFrame, frame);
    plc.AddGoodFrame(frame);
  }
  std::vector<double> level;
  std::vector<int16_t> raw;
  for (int k = 0; k < 7; ++k) {
    plc.ConcealFrame(frame);
    raw.insert(raw.end(), frame, frame + kFrame);
  }
  // Undo the 30-sample lag: concealed frame k occupies raw[30 + 80 k, 30 + 80 (k + 1)).
  const double full = test::Rms(&raw[30], kFrame);
  for (int k = 1; k < 6; ++k) {
    const double expected = 1.0 - 0.2 * (k - 1) - 0.1;  // the mean gain across frame k
    const double r = test::Rms(&raw[30 + static_cast<size_t>(80 * k)], kFrame) / full;
    EXPECT_NEAR(r, expected, 0.12) << "frame " << k;
  }
  EXPECT_EQ(plc.ErasureCount(), 7);
}

}  // namespace
}  // namespace qtx
