// The timer queue: order of due tasks, cancelling by id and by owner, waking the worker,
// shutdown, running on the due time without spinning, and the object id counter.
#include "utils/base/timer_queue.h"
#include "utils/base/timer_helper.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qtx::utils {
namespace {

using namespace std::chrono_literals;

// Collects the names of the tasks that ran, in order, and lets the test wait for a count.
class Recorder {
 public:
  TimerQueue::Callable Task(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.push_back(name);
      changed_.notify_all();
    };
  }
  bool WaitFor(size_t count, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return names_.size() >= count; });
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

TEST(TimerQueueTest, DueOrderWithTiesInSchedulingOrder) {
  TimerQueue queue;
  Recorder rec;
  const auto base = TimerQueue::Clock::now() + 80ms;
  queue.ScheduleAt(rec.Task("tie1"), kNoId, base);
  queue.ScheduleAt(rec.Task("late"), kNoId, base + 20ms);
  queue.ScheduleAt(rec.Task("tie2"), kNoId, base);
  queue.ScheduleAt(rec.Task("early"), kNoId, base - 40ms);
  queue.ScheduleAt(rec.Task("tie3"), kNoId, base);
  ASSERT_TRUE(rec.WaitFor(5));
  EXPECT_EQ(rec.Names(), (std::vector<std::string>{"early", "tie1", "tie2", "tie3", "late"}));
}

// CPU time of the calling thread.
std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// One task `delay` away, scheduled from the worker itself so that the worker's CPU time from
// then until the task runs is the cost of its wait.
struct WaitResult {
  std::chrono::nanoseconds late;  // run time minus due time; negative when early
  std::chrono::nanoseconds cpu;   // the worker's CPU time over the wait
};

WaitResult WaitOnce(TimerQueue& queue, std::chrono::nanoseconds delay) {
  std::promise<WaitResult> result;
  queue.Schedule(
      [&] {
        const auto cpu_before = ThreadCpu();
        const auto due = TimerQueue::Clock::now() + delay;
        queue.ScheduleAt(
            [&, cpu_before, due] {
              const auto ran = TimerQueue::Clock::now();
              result.set_value({ran - due, ThreadCpu() - cpu_before});
            },
            kNoId, due);
      },
      kNoId, 0);
  auto future = result.get_future();
  EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
  return future.get();
}

TEST(TimerQueueTest, RunsOnTheDueTimeWithoutSpinning) {
  // A worker that waited in whole milliseconds woke up to 1 ms early and spun on the clock
  // until the task was due: the whole wait for the sub-millisecond rows, up to 1 ms for the
  // others.
  struct Row {
    std::chrono::microseconds delay;
  };
  const Row rows[] = {{200us}, {900us}, {1000us}, {5000us}, {100000us}};
  TimerQueue queue;
  std::chrono::nanoseconds cpu_total{0};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "task " << row.delay.count() << " us away");
    // A loaded machine may hold the worker off the processor after its wake-up; a queue that
    // is late by design is late on every try.
    WaitResult best{};
    for (int attempt = 0; attempt < 20; ++attempt) {
      const WaitResult r = WaitOnce(queue, row.delay);
      EXPECT_GE(r.late.count(), 0) << "ran before it was due";
      if (attempt == 0 || r.late < best.late) best = r;
      if (r.late <= 1ms) break;
    }
    EXPECT_LE(best.late, 1ms);
    cpu_total += best.cpu;
    if (row.delay == 100ms) {
      EXPECT_LT(best.cpu, 300us) << "CPU over a 100 ms wait";
    }
  }
  // A spinning worker spends over 3 ms over these waits; a sleeping one a few wake-ups.
  EXPECT_LT(cpu_total, 1ms);
}

TEST(TimerQueueTest, ZeroDelayWakesWorkerSleepingOnLaterTask) {
  TimerQueue queue;
  Recorder rec;
  queue.Schedule(rec.Task("hour"), kNoId, 3600 * 1000);
  std::this_thread::sleep_for(20ms);  // let the worker go to sleep on the far task
  queue.Schedule(rec.Task("now"), kNoId, 0);
  // Without the wake-up the worker would sleep for the hour.
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_EQ(rec.Names(), std::vector<std::string>{"now"});
}

TEST(TimerQueueTest, CancelRemovesOnlyThatPendingTask) {
  TimerQueue queue;
  Recorder rec;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  const uint64_t a = queue.Schedule([token] {}, kNoId, 100);
  token.reset();
  const uint64_t b = queue.Schedule(rec.Task("b"), kNoId, 100);
  queue.Cancel(kNoId);
  queue.Cancel(b + 1000);  // matches nothing
  queue.Cancel(a);
  EXPECT_TRUE(watch.expired()) << "cancelling destroys the callable";
  queue.Schedule(rec.Task("c"), kNoId, 150);
  ASSERT_TRUE(rec.WaitFor(2));
  EXPECT_EQ(rec.Names(), (std::vector<std::string>{"b", "c"}));
}

TEST(TimerQueueTest, HugeDelaysAreNeverDueInsteadOfWrapping) {
  TimerQueue queue;
  Recorder rec;
  queue.Schedule(rec.Task("huge"), kNoId, ~uint64_t{0} - 5);
  TimerHelper helper([&rec] { rec.Task("helper")(); });
  helper.StartIn(~uint64_t{0});
  queue.Schedule(rec.Task("soon"), kNoId, 1);
  ASSERT_TRUE(rec.WaitFor(1));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rec.Names(), std::vector<std::string>{"soon"});
  EXPECT_EQ(TimerQueue::DueIn(~uint64_t{0}), TimerQueue::TimePoint::max());
}

TEST(TimerQueueTest, EmptyCallableIsRefused) {
  TimerQueue queue;
  EXPECT_EQ(queue.Schedule(TimerQueue::Callable(), kNoId, 0), kNoId);
  Recorder rec;
  queue.Schedule(rec.Task("still working"), kNoId, 0);
  ASSERT_TRUE(rec.WaitFor(1));
  TimerHelper helper{TimerHelper::Callback()};
  helper.StartIn(0);
  // It runs on the queue thread, which a loaded machine may hold off for a while.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (helper.IsPending() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(helper.IsPending());
}

TEST(TimerQueueTest, CancellingTheRunningTaskDoesNotStopIt) {
  TimerQueue queue;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  const uint64_t id = queue.Schedule(
      [&, released] {
        started.set_value();
        released.wait();
        finished = true;
      },
      kNoId, 0);
  started.get_future().wait();
  queue.Cancel(id);  // returns at once although the task runs
  release.set_value();
  Recorder rec;
  queue.Schedule(rec.Task("after"), kNoId, 0);
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_TRUE(finished);
}

TEST(TimerQueueTest, CancelOwnerRemovesOnlyThatOwnersTasks) {
  TimerQueue queue;
  Recorder rec;
  const uint64_t owner1 = GetObjectIdCounter().NextId();
  const uint64_t owner2 = GetObjectIdCounter().NextId();
  queue.Schedule(rec.Task("o1a"), owner1, 60);
  queue.Schedule(rec.Task("o2"), owner2, 60);
  queue.Schedule(rec.Task("none"), kNoId, 60);
  queue.Schedule(rec.Task("o1b"), owner1, 60);
  queue.CancelOwner(kNoId);  // not even tasks without owner
  queue.CancelOwner(owner1);
  ASSERT_TRUE(rec.WaitFor(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Names(), (std::vector<std::string>{"o2", "none"}));
}

TEST(TimerQueueTest, ReleaseOwnerCancelsOnTheProcessQueue) {
  uint64_t owner = kNoId;
  TimerQueue& queue = TimerQueue::NewOwnerId(owner);
  EXPECT_EQ(&queue, &TimerQueue::GetInstance());
  ASSERT_NE(owner, kNoId);
  Recorder rec;
  queue.Schedule(rec.Task("owned"), owner, 50);
  queue.Schedule(rec.Task("free"), kNoId, 60);
  TimerQueue::ReleaseOwner(&owner);
  TimerQueue::ReleaseOwner(nullptr);
  ASSERT_TRUE(rec.WaitFor(1));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rec.Names(), std::vector<std::string>{"free"});
}

TEST(TimerQueueTest, TaskMayScheduleAndCancelFromTheWorker) {
  TimerQueue queue;
  Recorder rec;
  queue.Schedule(
      [&] {
        const uint64_t doomed = queue.Schedule(rec.Task("doomed"), kNoId, 10);
        queue.Cancel(doomed);
        queue.Schedule(rec.Task("child"), kNoId, 0);
      },
      kNoId, 0);
  ASSERT_TRUE(rec.WaitFor(1));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rec.Names(), std::vector<std::string>{"child"});
}

TEST(TimerQueueTest, ShutdownDropsPendingTasksAndLetsTheRunningOneFinish) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  std::atomic<bool> far_ran{false}, slow_done{false};
  std::promise<void> started;
  const auto before = std::chrono::steady_clock::now();
  {
    TimerQueue queue;
    queue.Schedule([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      slow_done = true;
    }, kNoId, 0);
    queue.Schedule([token, &far_ran] { far_ran = true; }, kNoId, 3600 * 1000);
    token.reset();
    started.get_future().wait();
  }
  EXPECT_TRUE(slow_done);
  EXPECT_FALSE(far_ran);
  EXPECT_TRUE(watch.expired());
  // The far task's due time is not waited for (an hour); a generous bound.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

TEST(ObjectIdCounterTest, IdsAreConsecutiveAndNeverNone) {
  ObjectIdCounter& counter = GetObjectIdCounter();
  const uint64_t first = counter.NextId();
  const uint64_t second = counter.NextId();
  EXPECT_EQ(second, first + 1);
  EXPECT_NE(first, kNoId);
  EXPECT_LT(first, uint64_t{1} << 32) << "ids are widened 32-bit values";
  TimerQueue queue;
  const uint64_t timer = queue.Schedule([] {}, kNoId, 3600 * 1000);
  EXPECT_EQ(timer, second + 1) << "timer ids come from the same counter";
}

TEST(ObjectIdCounterTest, FreshCounterStartsAtSteadyMillisecondsModulo2To24) {
  const auto ms = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count()) % (uint64_t{1} << 24);
  };
  const uint64_t low = ms();
  ObjectIdCounter counter;
  const uint64_t high = ms();
  const uint64_t id = counter.NextId();
  if (high >= low) {  // not across a 2^24 wrap
    EXPECT_GE(id, low + 1);
    EXPECT_LE(id, high + 1);
  }
}

TEST(ObjectIdCounterTest, RandomSourceFillsBuffers) {
  unsigned char a[16] = {}, b[16] = {};
  EXPECT_EQ(GetObjectIdCounter().ReadRandom(a, sizeof a), 0);
  EXPECT_EQ(GetObjectIdCounter().ReadRandom(b, sizeof b), 0);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
  EXPECT_EQ(GetObjectIdCounter().ReadRandom(nullptr, 16), -1);
}

}  // namespace
}  // namespace qtx::utils
