// CEventLoop: order across posting threads, stopping, timed runs, throwing tasks, discard.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/base/EventLoop.h"
#include "app/framework/TestSupport.h"

namespace {

TEST(EventLoop, TasksFromSeveralThreadsRunInPostOrderPerThread) {
  CEventLoop loop;
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  std::atomic<int> remaining{kThreads * kPerThread};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        ASSERT_TRUE(loop.Post([&, t, i] {
          seen[t].push_back(i);
          if (--remaining == 0) loop.Stop();
        }));
    });
  }
  EXPECT_TRUE(loop.Run(0, false));
  for (std::thread& p : posters) p.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(EventLoop, StopFromATaskRunsTheRestOfTheQueueFirst) {
  CEventLoop loop;
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    loop.Stop();
  });
  loop.Post([&] { order.push_back(2); });
  EXPECT_TRUE(loop.RunUntilStopped());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_FALSE(loop.Post([] {}));
}

TEST(EventLoop, StopFromAnotherThreadEndsAnIdleRun) {
  CEventLoop loop;
  std::thread stopper([&] {
    // Posting proves the loop is inside its run before the stop arrives.
    loop.Post([] {});
    loop.Stop();
  });
  EXPECT_TRUE(loop.RunWithTimeout(60000));
  stopper.join();
}

TEST(EventLoop, TimedZeroRunsWhatIsQueuedThenStops) {
  CEventLoop loop;
  int ran = 0;
  loop.Post([&] { ++ran; });
  EXPECT_FALSE(loop.RunWithTimeout(0));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_FALSE(loop.Post([&] { ++ran; }));
  EXPECT_TRUE(loop.RunWithTimeout(0));
  EXPECT_TRUE(loop.Run(0, false));
}

// A task accepted before a stop that comes before the run (a reply to a server callback
// faster than the server's wait) is still run, by either kind of run, and only once.
// A run until a deadline keeps the deadline given last, from any thread: one moved later
// while it waits keeps it waiting past the first (a nested callback's wait once the one it is
// nested in is answered), one moved earlier ends it then.
TEST(EventLoop, ARunUntilADeadlineKeepsTheDeadlineGivenLast) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  {
    CEventLoop loop;
    const auto start = Clock::now();
    loop.SetDeadline(start + milliseconds(100));
    std::thread mover([&] {
      std::this_thread::sleep_for(milliseconds(20));
      loop.SetDeadline(start + milliseconds(600));
    });
    EXPECT_FALSE(loop.RunUntilDeadline());
    mover.join();
    EXPECT_GE(Clock::now() - start, milliseconds(600));
  }
  {
    CEventLoop loop;
    const auto start = Clock::now();
    loop.SetDeadline(start + std::chrono::minutes(1));
    std::thread mover([&] {
      std::this_thread::sleep_for(milliseconds(20));
      loop.SetDeadline(Clock::now());
    });
    EXPECT_FALSE(loop.RunUntilDeadline());
    mover.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  }
  {
    // Stopped meanwhile: true, whatever the deadline.
    CEventLoop loop;
    loop.SetDeadline(Clock::now() + std::chrono::minutes(1));
    std::thread stopper([&] { loop.Stop(); });
    EXPECT_TRUE(loop.RunUntilDeadline());
    stopper.join();
  }
}

TEST(EventLoop, TasksAcceptedBeforeAnEarlyStopStillRun) {
  for (bool timed : {true, false}) {
    CEventLoop loop;
    int ran = 0;
    ASSERT_TRUE(loop.Post([&] { ++ran; }));
    loop.Stop();
    EXPECT_FALSE(loop.Post([&] { ran += 10; }));
    EXPECT_TRUE(loop.Run(60000, timed));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(loop.Run(60000, timed));
    EXPECT_EQ(ran, 1);
  }
}

TEST(EventLoop, UntimedRunIgnoresItsTimeOut) {
  CEventLoop loop;
  loop.Post([&] { loop.Stop(); });
  EXPECT_TRUE(loop.Run(1, false));
}

TEST(EventLoop, ThrowingTaskIsLoggedAndTheNextRuns) {
  LogCapture log;
  CEventLoop loop;
  bool next = false;
  loop.Post([] { throw std::runtime_error("boom"); });
  loop.Post([] { throw 42; });
  loop.Post([&] {
    next = true;
    loop.Stop();
  });
  EXPECT_TRUE(loop.RunUntilStopped());
  EXPECT_TRUE(next);
  EXPECT_TRUE(log.Contains("EventLoop : Execution threw an instance of std::exception, what = boom"));
  EXPECT_TRUE(log.Contains("EventLoop : Execution threw an exception!"));
}

TEST(EventLoop, DestroyingDiscardsQueuedTasksUnrun) {
  auto ran = std::make_shared<int>(0);
  {
    CEventLoop loop;
    for (int i = 0; i < 3; ++i) loop.Post([ran] { ++*ran; });
  }
  EXPECT_EQ(*ran, 0);
  EXPECT_EQ(ran.use_count(), 1);  // the tasks' copies were released
}

TEST(EventLoop, NestedRunOnTheSameThread) {
  CEventLoop outer;
  std::vector<int> order;
  outer.Post([&] {
    CEventLoop inner;
    inner.Post([&] {
      order.push_back(1);
      inner.Stop();
    });
    EXPECT_TRUE(inner.RunWithTimeout(60000));
    order.push_back(2);
  });
  outer.Post([&] {
    order.push_back(3);
    outer.Stop();
  });
  outer.RunUntilStopped();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
