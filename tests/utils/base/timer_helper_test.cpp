// The timer helper: periodic runs, restarts, the last run after the period is cleared, and
// Stop()/destruction while the callback runs on the timer thread.
#include "utils/base/timer_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace qtx::utils {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts callback runs and their times; the test waits for a number of runs.
struct Runs {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> at;

  void Hit() {
    std::lock_guard<std::mutex> lock(mutex);
    at.push_back(Clock::now());
    changed.notify_all();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return at.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return at.size();
  }
};

TEST(TimerHelperTest, PeriodicRunsUntilStop) {
  Runs runs;
  TimerHelper helper([&] {
    std::this_thread::sleep_for(5ms);
    runs.Hit();
  });
  const auto start = Clock::now();
  helper.StartPeriodic(20);
  ASSERT_TRUE(runs.WaitFor(3));
  helper.Stop();
  EXPECT_FALSE(helper.IsPending());
  EXPECT_EQ(helper.GetPeriod(), 0u);
  const size_t stopped_at = runs.Count();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs.Count(), stopped_at);
  std::lock_guard<std::mutex> lock(runs.mutex);
  // Each next run is one period after the previous callback returned, never earlier.
  EXPECT_GE(runs.at[0] - start, 20ms);
  for (size_t i = 1; i < runs.at.size(); ++i) EXPECT_GE(runs.at[i] - runs.at[i - 1], 25ms);
}

TEST(TimerHelperTest, StartTwiceLeavesOnlyTheSecondRun) {
  Runs runs;
  TimerHelper helper([&] { runs.Hit(); });
  helper.StartIn(20);
  helper.StartIn(40);
  ASSERT_TRUE(runs.WaitFor(1));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs.Count(), 1u);
  EXPECT_FALSE(helper.IsPending());
}

TEST(TimerHelperTest, StartInOnPeriodicMovesNextRunAndKeepsPeriod) {
  Runs runs;
  TimerHelper helper([&] { runs.Hit(); });
  helper.StartPeriodic(3600 * 1000);
  helper.StartIn(10);
  EXPECT_EQ(helper.GetPeriod(), 3600u * 1000);
  ASSERT_TRUE(runs.WaitFor(1));
  // The run restarted the helper with the kept period.
  for (int i = 0; i < 100 && !helper.IsPending(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(helper.IsPending());
  helper.Stop();
}

TEST(TimerHelperTest, PeriodZeroKeepsThePendingRunAsTheLast) {
  Runs runs;
  TimerHelper helper([&] { runs.Hit(); });
  helper.StartPeriodic(20);
  helper.StartPeriodic(0);
  EXPECT_TRUE(helper.IsPending());
  ASSERT_TRUE(runs.WaitFor(1));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs.Count(), 1u);
}

TEST(TimerHelperTest, CallbackStopsItsOwnRepetition) {
  Runs runs;
  TimerHelper* self = nullptr;
  auto helper = std::make_unique<TimerHelper>([&] {
    runs.Hit();
    if (runs.Count() == 2) self->Stop();  // from the worker: must not wait for itself
  });
  self = helper.get();
  helper->StartPeriodic(10);
  ASSERT_TRUE(runs.WaitFor(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.Count(), 2u);
  helper.reset();
}

// Stop() and the destructor, called while the callback is running on the worker, return only
// after it returned; otherwise the owner frees what the callback still uses.
TEST(TimerHelperTest, StopAndDestructorWaitForARunningCallback) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destructor" : "Stop");
    std::promise<void> started;
    std::atomic<bool> finished{false};
    auto owned = std::make_unique<int>(7);
    auto helper = std::make_unique<TimerHelper>([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(*owned, 7);  // freed too early would be a use after free
      finished = true;
    });
    helper->StartIn(0);
    started.get_future().wait();
    if (destroy) {
      helper.reset();
    } else {
      helper->Stop();
    }
    EXPECT_TRUE(finished);
    owned.reset();
  }
}

TEST(TimerHelperTest, HelperDestroyedFromItsOwnCallback) {
  std::promise<void> done;
  TimerHelper* raw = nullptr;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  raw = new TimerHelper([&raw, &done, token] {
    delete raw;  // the owner goes away inside its own timer
    raw = nullptr;
    done.set_value();
  });
  token.reset();
  raw->StartPeriodic(5);
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  // The callback (and what it holds) is released once the run has finished.
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
}

// A run that the worker already took when Stop() was called must not call the callback
// after Stop() returned.
TEST(TimerHelperTest, NoCallbackStartsAfterStopReturned) {
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0}, calls{0};
  TimerHelper helper([&] {
    calls++;
    if (stopped) late++;
  });
  for (int i = 0; i < 300; ++i) {
    stopped = false;
    helper.StartIn(0);
    if (i % 3) std::this_thread::sleep_for(std::chrono::microseconds(i % 50));
    helper.Stop();
    stopped = true;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(late, 0);
  EXPECT_GT(calls, 0);
}

}  // namespace
}  // namespace qtx::utils
