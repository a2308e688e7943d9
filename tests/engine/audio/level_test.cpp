// Level filter smoothing and the level tracker's reports to the application.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_test_util.h"
#include "engine/audio/level_tracker.h"
#include "engine/core/api_types.h"
#include "engine/core/appl_event_queue.h"

using namespace audio_test;

namespace {
std::vector<std::pair<double, double>> g_levels;
void OnLevels(int64_t call, double local, double remote) {
  EXPECT_EQ(call, -1);
  g_levels.emplace_back(local, remote);
}

class LevelEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.assign(qtx::kCallbackTableSlots, nullptr);
    table_[qtx::kSlotCallAudioLevels] = reinterpret_cast<qtx_slot>(&OnLevels);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    g_levels.clear();
  }
  void TearDown() override { qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }
  static void Poll() { qtx::ApplEventQueue::GetInstance().Poll(); }
  static void Feed(LevelFilter* f, int16_t peak, int frames) {
    AutoPtr<AutoBuffer> b(new AutoBuffer(Format()));
    std::memset(b->GetData(), 0, 320);
    FillFrame(b.get(), {0, peak});
    Buffer* out = nullptr;
    for (int i = 0; i < frames; ++i) f->Process(b.get(), b.get(), out);
  }
  std::vector<qtx_slot> table_;
};
}  // namespace

TEST_F(LevelEvents, FilterSmoothsTowardThePeak) {
  AutoPtr<LevelFilter> f(new LevelFilter());
  const int64_t rise[] = {250, 437, 577, 682, 761};
  for (int64_t want : rise) {
    Feed(f.get(), 1000, 1);
    EXPECT_EQ(f->GetLevel(), want);
  }
  AutoPtr<LevelFilter> full(new LevelFilter());
  Feed(full.get(), -32768, 200);
  EXPECT_EQ(full->GetLevel(), 32764);
}

TEST_F(LevelEvents, TrackerReportsChangesBeyondTheThreshold) {
  AutoPtr<LevelTracker> t(new LevelTracker());
  Poll();
  EXPECT_TRUE(g_levels.empty());
  AutoPtr<LevelFilter> local(new LevelFilter()), remote(new LevelFilter());
  t->SetLocalFilter(local.get());
  t->SetRemoteFilter(remote.get());
  t->ProcessLow();
  Poll();
  ASSERT_EQ(g_levels.size(), 1u);
  EXPECT_NEAR(g_levels[0].first, -90.31, 0.01);
  EXPECT_NEAR(g_levels[0].second, -90.31, 0.01);
  t->ProcessLow();
  Poll();
  EXPECT_EQ(g_levels.size(), 1u);
  Feed(local.get(), 3277, 100);  // about -20 dBFS
  t->ProcessLow();
  Poll();
  ASSERT_EQ(g_levels.size(), 2u);
  EXPECT_NEAR(g_levels[1].first, -20.0, 0.05);
  EXPECT_NEAR(g_levels[1].second, -90.31, 0.01);
  t->SetThreshold(0);
  t->ProcessLow();
  Poll();
  EXPECT_EQ(g_levels.size(), 3u);
  t.reset();
  Poll();
  ASSERT_EQ(g_levels.size(), 4u);
  EXPECT_EQ(g_levels[3].first, -99);
  EXPECT_EQ(g_levels[3].second, -99);
}

TEST_F(LevelEvents, TrackerWithoutFiltersAndSilentDestruction) {
  {
    AutoPtr<LevelTracker> never(new LevelTracker());
  }
  Poll();
  EXPECT_TRUE(g_levels.empty());
  AutoPtr<LevelTracker> t(new LevelTracker());
  t->ProcessLow();
  Poll();
  ASSERT_EQ(g_levels.size(), 1u);
  EXPECT_NEAR(g_levels[0].second, -90.31, 0.01);
  EXPECT_EQ(t->PostCommand(nullptr), -2);
}
