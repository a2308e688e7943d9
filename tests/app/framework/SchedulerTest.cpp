// The timer scheduler (ordering, groups, cancel, a throwing job, a refused poke, wall-clock
// steps) and worker threads with their completions on the application thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "AppThread.h"
#include "TestSupport.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/EngineServices.h"
#include "app/framework/WorkerThread.h"

namespace {

using namespace std::chrono_literals;

class Recorder {
 public:
  void Add(int v) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(v);
  }
  std::vector<int> Values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  size_t Size() { return Values().size(); }

 private:
  std::mutex mutex_;
  std::vector<int> values_;
};

// A wall clock the test can step.
struct SteppedClock {
  std::atomic<int64_t> offsetUs{0};
  ptime operator()() const { return GetLocalTimeNow() + boost::posix_time::microseconds(offsetUs.load()); }
};

TEST(TimerScheduler, RunsInDueOrderWithAddingOrderForTies) {
  // Jobs already due when added count as due at that moment, so the order below only shows
  // when the four are added within the 10 ms that part the past job from the one due in
  // 10 ms: a test thread held off longer on a loaded machine makes them all due at once, and
  // such a round is made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    CTimerScheduler scheduler;
    AppThread app(scheduler);
    Recorder order;
    const auto began = std::chrono::steady_clock::now();
    ptime due = GetLocalTimeNow() + boost::posix_time::milliseconds(80);
    EXPECT_EQ(scheduler.AddEvent([&] { order.Add(1); }, due, 0, u"a"), 1u);
    EXPECT_EQ(scheduler.AddEvent([&] { order.Add(2); }, due, 0, u"b"), 2u);
    EXPECT_EQ(scheduler.AddEventIn([&] { order.Add(3); }, 10ms, 0, u"c"), 3u);
    EXPECT_EQ(scheduler.AddEvent([&] { order.Add(4); }, GetLocalTimeNow() - boost::posix_time::seconds(5), 0, u"past"),
              4u);
    if (std::chrono::steady_clock::now() - began >= 10ms) continue;
    EXPECT_EQ(scheduler.NewGroupKey(), 1u);
    EXPECT_EQ(scheduler.NewGroupKey(), 2u);
    ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
    ASSERT_TRUE(WaitFor([&] { return order.Size() == 4; }));
    EXPECT_EQ(order.Values(), (std::vector<int>{4, 3, 1, 2}));
    return;
  }
  FAIL() << "the test thread was held off in every round";
}

// A flood of jobs (an RPC client's requests) is appended, not sorted in one by one: the
// adding walked the whole list before, and this many took minutes. A job due earlier than
// those waiting still goes before them.
TEST(TimerScheduler, AFloodOfJobsKeepsItsOrderAndAnEarlierJobGoesFirst) {
  constexpr int kJobs = 200000;
  CTimerScheduler scheduler;
  AppThread app(scheduler);
  std::vector<int> order;  // application thread only until the last job ran
  std::atomic<int> ran{0};
  order.reserve(kJobs + 1);
  for (int i = 1; i <= kJobs; ++i) {
    ASSERT_NE(scheduler.AddEventIn(
                  [&, i] {
                    order.push_back(i);
                    ran.fetch_add(1);
                  },
                  5s, 0, u"flood"),
              0u);
  }
  scheduler.AddEventIn(
      [&] {
        order.push_back(0);
        ran.fetch_add(1);
      },
      0ms, 0, u"early");
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  ASSERT_TRUE(WaitFor([&] { return ran.load() == kJobs + 1; }, std::chrono::seconds(60)));
  ASSERT_EQ(order.size(), static_cast<size_t>(kJobs + 1));
  EXPECT_EQ(order.front(), 0);
  for (int i = 1; i <= kJobs; ++i)
    if (order[i] != i) {
      ADD_FAILURE() << "job " << i << " ran at place " << order[i];
      break;
    }
  scheduler.Stop();
}

TEST(TimerScheduler, RemoveByIdentAndGroup) {
  CTimerScheduler scheduler;
  AppThread app(scheduler);
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  Recorder ran;
  uint64_t group = scheduler.NewGroupKey();
  uint64_t a = scheduler.AddEventIn([&] { ran.Add(1); }, 150ms, group, u"a");
  scheduler.AddEventIn([&] { ran.Add(2); }, 150ms, group, u"b");
  scheduler.AddEventIn([&] { ran.Add(3); }, 150ms, 0, u"ungrouped");
  uint64_t d = scheduler.AddEventIn([&] { ran.Add(4); }, 150ms, 99, u"other group");
  scheduler.AddEventIn([&] { ran.Add(5); }, 160ms, 99, u"last");
  EXPECT_TRUE(scheduler.RemoveEvent(a));
  EXPECT_FALSE(scheduler.RemoveEvent(a));
  EXPECT_FALSE(scheduler.RemoveEvent(12345));
  EXPECT_TRUE(scheduler.RemoveEventsByGroup(group));
  EXPECT_TRUE(scheduler.RemoveEventsByGroup(0));  // every event added without a group
  EXPECT_FALSE(scheduler.RemoveEventsByGroup(group));
  EXPECT_TRUE(scheduler.RemoveEvent(d));
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.Values(), (std::vector<int>{5}));
}

TEST(TimerScheduler, JobsMayRemoveThemselvesAndOthers) {
  CTimerScheduler scheduler;
  AppThread app(scheduler);
  Recorder ran;
  std::atomic<uint64_t> self{0};
  std::atomic<bool> selfRemoved{true};
  uint64_t victim = 0;
  self = scheduler.AddEventIn(
      [&] {
        selfRemoved = scheduler.RemoveEvent(self.load());
        ran.Add(scheduler.RemoveEvent(victim) ? 1 : 0);
      },
      0ms, 0, u"first");
  victim = scheduler.AddEventIn([&] { ran.Add(2); }, 0ms, 0, u"victim");
  scheduler.AddEventIn([&] { ran.Add(3); }, 20ms, 0, u"last");
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 2; }));
  EXPECT_FALSE(selfRemoved.load());
  EXPECT_EQ(ran.Values(), (std::vector<int>{1, 3}));
}

TEST(TimerScheduler, AThrowingJobDoesNotStopTheOthers) {
  LogCapture log;
  CTimerScheduler scheduler;
  AppThread app(scheduler);
  Recorder ran;
  scheduler.AddEventIn([] { throw std::runtime_error("boom"); }, 0ms, 0, u"thrower");
  scheduler.AddEventIn([] { throw 42; }, 0ms, 0, u"odd thrower");
  scheduler.AddEventIn([&] { ran.Add(1); }, 0ms, 0, u"after");
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 1; }));
  scheduler.AddEventIn([&] { ran.Add(2); }, 5ms, 0, u"later");
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 2; }));
  EXPECT_TRUE(log.Contains("boom"));
}

TEST(TimerScheduler, RefusedPokeIsRetriedWithTheNextDueEvent) {
  CTimerScheduler scheduler;
  AppThread app(scheduler);
  Recorder ran;
  app.RefusePokes(true);
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  scheduler.AddEventIn([&] { ran.Add(1); }, 0ms, 0, u"first");
  ASSERT_TRUE(WaitFor([&] { return app.Pokes() >= 1; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ran.Size(), 0u);
  app.RefusePokes(false);
  scheduler.AddEventIn([&] { ran.Add(2); }, 0ms, 0, u"second");
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 2; }));
  EXPECT_EQ(ran.Values(), (std::vector<int>{1, 2}));
}

// A host whose loop goes away stops the scheduler first: the old poke is never called again,
// and a later start with a new poke runs what was queued meanwhile.
TEST(TimerScheduler, StopDropsThePokeAndARestartRunsTheQueuedJobs) {
  CTimerScheduler scheduler;
  std::atomic<int> oldPokes{0};
  ASSERT_TRUE(scheduler.Start([&] {
    oldPokes.fetch_add(1);
    return false;  // the old loop never runs the jobs
  }));
  Recorder ran;
  scheduler.AddEventIn([&] { ran.Add(1); }, 0ms, 0, u"before the stop");
  ASSERT_TRUE(WaitFor([&] { return oldPokes.load() >= 1; }));
  scheduler.Stop();
  EXPECT_FALSE(scheduler.IsStarted());
  const int pokesAtStop = oldPokes.load();
  scheduler.AddEventIn([&] { ran.Add(2); }, 0ms, 0, u"while stopped");
  AppThread app(scheduler);
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 2; }));
  EXPECT_EQ(ran.Values(), (std::vector<int>{1, 2}));
  EXPECT_EQ(oldPokes.load(), pokesAtStop);
  scheduler.Stop();
}

// Due times are fixed on the steady clock when added: stepping the wall clock back does not
// hold the job for the size of the step, and stepping it forward does not make it due.
TEST(TimerScheduler, WallClockStepsDoNotMoveDueTimes) {
  SteppedClock clock;
  CTimerScheduler scheduler([&clock] { return clock(); });
  AppThread app(scheduler);
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  Recorder ran;
  scheduler.AddEvent([&] { ran.Add(1); }, clock() + boost::posix_time::milliseconds(100), 0, u"soon");
  scheduler.AddEvent([&] { ran.Add(2); }, clock() + boost::posix_time::seconds(30), 0, u"much later");
  clock.offsetUs = -3600LL * 1000000;  // an hour back
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 1; }));
  clock.offsetUs = 7200LL * 1000000;  // an hour forward of the original
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ran.Values(), (std::vector<int>{1}));
  // A due time given in the stepped clock's terms is honoured relative to that clock.
  scheduler.AddEvent([&] { ran.Add(3); }, clock() + boost::posix_time::milliseconds(20), 0, u"after step");
  ASSERT_TRUE(WaitFor([&] { return ran.Size() == 2; }));
}

TEST(TimerScheduler, PendingJobsAreFreedWithoutRunning) {
  auto token = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  {
    CTimerScheduler scheduler;
    scheduler.AddEventIn([token, &ran] { ran = true; }, 0ms, 0, u"never");
    scheduler.AddEventIn([token, &ran] { ran = true; }, 1h, 0, u"never either");
    EXPECT_EQ(token.use_count(), 3);
    ASSERT_TRUE(scheduler.Start([] { return false; }));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran.load());
}

TEST(TimerScheduler, ManyThreadsAddWhileTheApplicationThreadRuns) {
  CTimerScheduler scheduler;
  AppThread app(scheduler);
  ASSERT_TRUE(scheduler.Start([&] { return app.Poke(); }));
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) scheduler.AddEventIn([&] { count.fetch_add(1); }, std::chrono::milliseconds(i % 3), 0, u"");
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(WaitFor([&] { return count.load() == 200; }));
}

// Workers post their completions to the provider manager's scheduler.
class WorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppThread(CAPIProviderManager::GetInstance().GetScheduler());
    CAPIProviderManager::GetInstance().GetScheduler().Start([] { return app_->Poke(); });
  }
  static AppThread* app_;
};
AppThread* WorkerTest::app_ = nullptr;

class CountingWorker : public CWorkerThread {
 public:
  CountingWorker(std::atomic<int>* destroyed, std::u16string description = u"counting")
      : CWorkerThread(std::move(description)), destroyed_(destroyed) {}
  ~CountingWorker() override { destroyed_->fetch_add(1); }
  void Run() override {
    ranOn = std::this_thread::get_id();
    joinFromInside = Join();
  }
  bool Stop() override { return true; }
  std::thread::id ranOn;
  bool joinFromInside = true;

 private:
  std::atomic<int>* destroyed_;
};

TEST_F(WorkerTest, CompletionDecidesWhoDeletesTheWorker) {
  std::atomic<int> destroyed{0};
  std::atomic<int> completions{0};
  auto* selfDeleting = new CountingWorker(&destroyed);
  ASSERT_TRUE(selfDeleting->Start([&](CWorkerThread&) {
    completions.fetch_add(1);
    return true;
  }));
  ASSERT_TRUE(WaitFor([&] { return destroyed.load() == 1; }));

  CountingWorker kept(&destroyed);
  std::atomic<bool> done{false};
  ASSERT_TRUE(kept.Start([&](CWorkerThread&) {
    done = true;
    return false;
  }));
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_TRUE(kept.Join());
  EXPECT_FALSE(kept.Join());
  EXPECT_FALSE(kept.joinFromInside);
  EXPECT_NE(kept.ranOn, std::this_thread::get_id());
  EXPECT_EQ(completions.load(), 1);

  CountingWorker never(&destroyed);
  EXPECT_FALSE(never.Join());
}

TEST_F(WorkerTest, OwnerManagedWorkerLogsItsStart) {
  LogCapture log;
  std::atomic<int> destroyed{0};
  {
    CountingWorker w(&destroyed, u"video server");
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(w.Stop());
    EXPECT_TRUE(w.Join());
  }
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(log.Contains("Starting thread with description \"video server\""));
  EXPECT_TRUE(log.Contains("Starting thread with description \"video server\" suceeded. "));
  EXPECT_TRUE(log.Contains("Thread with description \"video server\" running"));
}

TEST_F(WorkerTest, ListedWorkersRemoveThemselves) {
  std::atomic<int> destroyed{0};
  std::vector<std::unique_ptr<CWorkerThread>> list;
  std::atomic<bool> started{false};
  // Entries are added and removed on the application thread only.
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [&] {
        for (int i = 0; i < 3; ++i) {
          list.push_back(std::make_unique<CountingWorker>(&destroyed));
          list.back()->Start([&list](CWorkerThread& w) { return RemoveWorkerThread(list, w); });
        }
        started = true;
      },
      0ms, 0, u"start listed");
  ASSERT_TRUE(WaitFor([&] { return destroyed.load() == 3; }));
  EXPECT_TRUE(started.load());
}

std::atomic<void (*)(void*)> g_timerCallback{nullptr};
std::atomic<void*> g_timerData{nullptr};
int FakeTimedEvent(void (*cb)(void*), void* data, int delay) {
  g_timerCallback = cb;
  g_timerData = data;
  return delay >= 0 ? 0 : -7;
}

TEST(WrapperSyncTimer, RunsThroughTheEngineTimer) {
  std::atomic<int> calls{0};
  CWrapperSyncTimer timer([&] { calls.fetch_add(1); });
  EXPECT_FALSE(timer.Start(10));  // no engine table
  EXPECT_FALSE(timer.IsPending());
  FrameworkEngineTable table;
  table.addTimedCustomEvent = FakeTimedEvent;
  SetFrameworkEngine(&table);
  EXPECT_TRUE(timer.Start(10));
  EXPECT_TRUE(timer.IsPending());
  EXPECT_FALSE(timer.Stop());
  std::thread engineTimer([] { g_timerCallback.load()(g_timerData.load()); });
  engineTimer.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(timer.IsPending());
  EXPECT_FALSE(timer.Start(-1));
  SetFrameworkEngine(nullptr);
}

}  // namespace
