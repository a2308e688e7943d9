// One thread's wake-up: a wake-up before the wait ends it at once and counts once, a wait ends
// at its deadline or when another thread wakes it.
#include "utils/base/thread_wake_up.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qtx::utils {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ThreadWakeUpTest, WaitEndsAtTheDeadlineOrForAPendingWakeUp) {
  struct Case {
    const char* name;
    int wakesBefore;
    std::chrono::milliseconds deadline;  // from now; negative: in the past
    bool reachesDeadline;                // the wait lasts until the deadline
  };
  const Case cases[] = {
      {"no wake-up: sleeps until due", 0, 30ms, true},
      {"deadline passed: at once", 0, -5ms, true},
      {"woken before: at once", 1, 10000ms, false},
      {"several wake-ups count as one", 3, 10000ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadWakeUp wake;
    for (int i = 0; i < c.wakesBefore; ++i) wake.Wake();
    const auto due = Clock::now() + c.deadline;
    wake.WaitUntil(due);
    if (c.reachesDeadline) {
      EXPECT_GE(Clock::now(), due);
    } else {
      EXPECT_LT(Clock::now(), due);
    }
    // The wake-ups were taken: the next wait sleeps until its own deadline.
    const auto next = Clock::now() + 20ms;
    wake.WaitUntil(next);
    EXPECT_GE(Clock::now(), next);
  }
}

TEST(ThreadWakeUpTest, AnotherThreadEndsAWaitWithoutDeadline) {
  ThreadWakeUp wake;
  std::atomic<bool> returned{false};
  std::thread sleeper([&] {
    wake.WaitUntil(ThreadWakeUp::TimePoint::max());
    returned = true;
  });
  std::this_thread::sleep_for(20ms);  // mostly asleep by now; either way the wait must end
  EXPECT_FALSE(returned);
  wake.Wake();
  sleeper.join();
  EXPECT_TRUE(returned);
}

TEST(ThreadWakeUpTest, NoWakeUpIsLostBetweenAWakerAndTheWaiter) {
  // Each round the waiter sleeps until the waker has moved the counter; a lost wake-up leaves
  // it asleep for the hour (and the row's time limit ends it).
  constexpr int kRounds = 2000;
  ThreadWakeUp wake;
  std::atomic<int> counter{0};
  std::atomic<int> taken{0};
  std::thread waker([&] {
    for (int i = 1; i <= kRounds; ++i) {
      counter.store(i);
      wake.Wake();
      while (taken.load() < i) std::this_thread::yield();
    }
  });
  for (int i = 1; i <= kRounds; ++i) {
    while (counter.load() < i) wake.WaitUntil(Clock::now() + 1h);
    taken.store(i);
  }
  waker.join();
  EXPECT_EQ(taken.load(), kRounds);
}

}  // namespace
}  // namespace qtx::utils
