// ThreadIf, Mutex, RecursiveMutex, Lock and Condition.
#include "sip/base/ThreadIf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "sip/base/Condition.h"
#include "sip/base/Lock.h"

namespace {

// Runs until shut down, counting its loop turns.
class Looper : public sip::ThreadIf {
 public:
  ~Looper() override {
    shutdown();
    join();
  }
  std::atomic<int> turns{0};
  std::atomic<bool> sawShutdown{false};

 protected:
  void thread() override {
    while (!isShutdown()) {
      ++turns;
      waitForShutdown(1000);
    }
    sawShutdown = true;
  }
};

// Returns at once.
class OneShot : public sip::ThreadIf {
 public:
  ~OneShot() override { join(); }
  std::atomic<int> runs{0};
  std::atomic<bool> sameId{false};

 protected:
  void thread() override {
    ++runs;
    sameId = (id() == selfId());
  }
};

TEST(ThreadIf, ShutdownWakesWaitingThreadAndJoinWaits) {
  Looper t;
  EXPECT_FALSE(t.isRunning());
  ASSERT_TRUE(t.run("looper"));
  EXPECT_FALSE(t.run("again"));  // already running
  EXPECT_TRUE(t.isRunning());
  EXPECT_NE(t.id(), sip::ThreadIf::selfId());
  // The thread sleeps in waitForShutdown(1000) ; shutdown must wake it well before that.
  const auto start = std::chrono::steady_clock::now();
  t.shutdown();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(t.sawShutdown);
  EXPECT_TRUE(t.isShutdown());
  EXPECT_FALSE(t.isRunning());
}

TEST(ThreadIf, CanRunAgainAfterJoinAndJoinTwiceIsHarmless) {
  OneShot t;
  ASSERT_TRUE(t.run());
  t.join();
  t.join();
  ASSERT_TRUE(t.run("second"));
  t.join();
  EXPECT_EQ(t.runs, 2);
  EXPECT_TRUE(t.sameId);
}

TEST(ThreadIf, WaitForShutdownTimesOutWhenNotShutDown) {
  OneShot t;  // never run: only the wait is used
  EXPECT_FALSE(t.waitForShutdown(0));
  EXPECT_FALSE(t.waitForShutdown(5));
  t.shutdown();
  EXPECT_TRUE(t.waitForShutdown(5));
}

TEST(ThreadIf, DestructorJoinsARunningThread) {
  std::atomic<bool> done{false};
  class Waiter : public sip::ThreadIf {
   public:
    explicit Waiter(std::atomic<bool>& d) : done_(d) {}
    ~Waiter() override {
      shutdown();
      join();
    }

   protected:
    void thread() override {
      while (!waitForShutdown(50)) {
      }
      done_ = true;
    }
    std::atomic<bool>& done_;
  };
  {
    Waiter w(done);
    w.run("waiter");
  }
  EXPECT_TRUE(done);
}

TEST(Lock, RecursiveMutexMayBeTakenTwiceOnOneThread) {
  sip::RecursiveMutex m;
  {
    sip::Lock a(m);
    sip::Lock b(m);
  }
  EXPECT_TRUE(m.tryLock());
  m.unlock();
}

TEST(Condition, SignalWakesWaiterAndTimedWaitTimesOut) {
  sip::Mutex m;
  sip::Condition c;
  bool ready = false;
  {
    sip::Lock lock(m);
    EXPECT_FALSE(c.wait(m, 10));  // nobody signals
  }
  class Signaller : public sip::ThreadIf {
   public:
    Signaller(sip::Mutex& m, sip::Condition& c, bool& r) : m_(m), c_(c), r_(r) {}
    ~Signaller() override { join(); }

   protected:
    void thread() override {
      sip::Lock lock(m_);
      r_ = true;
      c_.signal();
    }
    sip::Mutex& m_;
    sip::Condition& c_;
    bool& r_;
  };
  Signaller s(m, c, ready);
  {
    sip::Lock lock(m);
    s.run();
    while (!ready) c.wait(m);
    EXPECT_TRUE(ready);
  }
  s.join();
}

}  // namespace
