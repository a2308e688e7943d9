// Data-rate meter on a controlled clock.
#include <gtest/gtest.h>

#include "engine/audio/bandwidth_calc.h"

namespace {
// Replaces the clock with a settable nanosecond count, so time passes only through Step, which
// takes milliseconds.
class ClockedMeter : public qtx::CBandwidthCalc {
 public:
  using CBandwidthCalc::CBandwidthCalc;
  int64_t now = 1000000000000;  // an arbitrary steady-clock reading
  void Step(int64_t ms) { now += ms * 1000000; }

 protected:
  int64_t Now() const override { return now; }
};
}  // namespace

TEST(BandwidthCalc, FreshMeterAndSmallWindow) {
  ClockedMeter m(5, 0);
  EXPECT_TRUE(m.Update(100));
  EXPECT_EQ(m.GetAverage(), 0u);
  EXPECT_EQ(m.GetTotalAverage(), 0u);
  // A window of zero seconds is raised to two.
  ClockedMeter tiny(0, 0);
  EXPECT_EQ(tiny.WindowSeconds(), 2);
}

TEST(BandwidthCalc, SteadyStreamWithOverhead) {
  ClockedMeter m(5, 54);
  // 50 packets a second for 6 s outlast the 5 s window. Each counts 100 bytes plus 54 of overhead,
  // so the rate is 154 * 50 = 7700.
  for (int i = 0; i < 50 * 6; ++i) {
    m.Update(100);
    m.Step(20);
  }
  EXPECT_NEAR(static_cast<double>(m.GetAverage()), 7700, 160);
  EXPECT_NEAR(static_cast<double>(m.GetTotalAverage()), 7700, 1600);
}

TEST(BandwidthCalc, BucketBoundaries) {
  ClockedMeter m(5, 0);
  // The updates fall at 0, 1, 501, 999 and 1001 ms. Those at 501 and 999 return false, and
  // crossing the full second turns the result true again.
  m.Update(1);
  m.Step(1);
  EXPECT_TRUE(m.Update(1));
  m.Step(500);
  EXPECT_FALSE(m.Update(1));
  m.Step(498);
  EXPECT_FALSE(m.Update(1));
  m.Step(2);
  EXPECT_TRUE(m.Update(1));
}

TEST(BandwidthCalc, SilenceClearsTheRingAndPausesAreExcluded) {
  ClockedMeter m(5, 0);
  for (int i = 0; i < 300; ++i) {
    m.Update(1000);
    m.Step(20);
  }
  EXPECT_GT(m.GetAverage(), 0u);
  // Ten silent seconds exceed the whole window, so no old bucket may survive.
  m.Step(10000);
  m.Update(1);
  EXPECT_EQ(m.GetAverage(), 0u);

  ClockedMeter p(5, 0);
  p.Update(10);
  p.Resume();  // no pause: nothing changes
  p.Pause();
  p.Step(3000);
  p.Resume();
  p.Step(1000);
  p.Advance(false);
  EXPECT_EQ(p.GetTotalAverage(), 10u);  // 4 s elapsed, 3 of them paused
  p.Reset();
  EXPECT_EQ(p.GetTotalAverage(), 0u);
  ClockedMeter idle(5, 0);
  EXPECT_FALSE(idle.Advance(false));
  EXPECT_TRUE(idle.Advance(true));
}
