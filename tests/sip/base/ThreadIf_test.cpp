// ThreadIf (with its parked threads), Mutex, RecursiveMutex, Lock and Condition.
#include "sip/base/ThreadIf.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sip/base/Condition.h"
#include "sip/base/Lock.h"
#include "sip/base/ParkedThreads.h"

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

// A wait far longer than the test's time limit, so that only shutdown() ends it in time: on
// the thread itself (a thread of its own or a parked one, and a second run after a first that
// left a wake-up behind) and on another thread at once.
TEST(ThreadIf, ShutdownEndsEveryLongWait) {
  class Sleeper : public sip::ThreadIf {
   public:
    explicit Sleeper(bool parked) {
      if (parked) useParkedThreads();
    }
    ~Sleeper() override {
      shutdown();
      join();
    }
    std::atomic<int> woken{0};

   protected:
    void thread() override {
      if (waitForShutdown(3600 * 1000)) ++woken;
    }
  };
  for (const bool parked : {false, true}) {
    SCOPED_TRACE(parked ? "parked thread" : "thread of its own");
    Sleeper t(parked);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(t.run("sleeper"));
      std::atomic<bool> outside{false};
      std::thread other([&] { outside = t.waitForShutdown(3600 * 1000); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      t.shutdown();
      other.join();
      t.join();
      EXPECT_TRUE(outside.load());
      EXPECT_EQ(t.woken.load(), round + 1);
    }
  }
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

// Returns once released, remembering the thread it ran on.
class Parked : public sip::ThreadIf {
 public:
  Parked() { useParkedThreads(); }
  ~Parked() override {
    shutdown();
    join();
  }
  std::atomic<std::thread::id> ranOn{};

 protected:
  void thread() override {
    ranOn = selfId();
    waitForShutdown(60000);
  }
};

void WaitForNoParkedThread() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sip::ParkedThreads::instance().parked() > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A run after the last one was joined (a stream made right after the one it replaces went)
// takes that run's thread; runs at once take threads of their own; a thread nobody takes
// ends after its wait. The thread a run gets is id() inside and outside it.
TEST(ThreadIf, ParkedThreadsAreTakenByTheNextRunAndEndWhenNobodyComes) {
  WaitForNoParkedThread();
  std::thread::id first;
  {
    Parked a;
    ASSERT_TRUE(a.run("parked a"));
    EXPECT_TRUE(a.isRunning());
    while (a.ranOn.load() == std::thread::id()) std::this_thread::yield();
    EXPECT_EQ(a.ranOn.load(), a.id());
    first = a.id();
  }  // shut down and joined; `a` is gone while its thread waits on
  EXPECT_EQ(sip::ParkedThreads::instance().parked(), 1u);
  Parked b, c;
  ASSERT_TRUE(b.run("parked b"));
  ASSERT_TRUE(c.run("parked c"));
  EXPECT_EQ(b.id(), first) << "the waiting thread runs the next";
  EXPECT_NE(c.id(), first) << "a run beside it gets a thread of its own";
  EXPECT_EQ(sip::ParkedThreads::instance().parked(), 0u);
  b.shutdown();
  b.join();
  EXPECT_FALSE(b.isRunning());
  ASSERT_TRUE(b.run("parked b again"));  // joined, it may run again, on the same thread
  EXPECT_EQ(b.id(), first);
  b.shutdown();
  c.shutdown();
  b.join();
  c.join();
  EXPECT_EQ(sip::ParkedThreads::instance().parked(), 2u);
  WaitForNoParkedThread();
  EXPECT_EQ(sip::ParkedThreads::instance().parked(), 0u) << "threads nobody took still wait";
}

// Draws from OpenSSL's random generator on its thread, which makes that thread's own.
class DrawsRandom : public sip::ThreadIf {
 public:
  DrawsRandom() { useParkedThreads(); }
  ~DrawsRandom() override { join(); }
  std::atomic<bool> drew{false};

 protected:
  void thread() override {
    unsigned char bytes[16];
    drew = RAND_bytes(bytes, sizeof bytes) == 1;
  }
};

// A program that ends right after work that used OpenSSL, its thread still parked, the
// thread ending only after OpenSSL's exit-time cleanup (as a thread whose wait runs out while
// the program's other exit work goes on): the thread's OpenSSL state was given back when its
// work ended, so nothing is left behind. Otherwise the leak check of the sanitizer builds
// reports the thread's random generators and ends the child with an error.
TEST(ThreadIf, AProgramEndingWhileItsThreadIsParkedLeavesNoOpenSslState) {
  WaitForNoParkedThread();  // the child is forked with no other thread
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Registered before OpenSSL's cleanup, so run after it.
    std::atexit(WaitForNoParkedThread);
    OPENSSL_init_crypto(0, nullptr);
    DrawsRandom work;
    const bool ran = work.run("draws random");
    work.join();
    std::exit(ran && work.drew && sip::ParkedThreads::instance().parked() == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
