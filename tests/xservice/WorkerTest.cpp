// Worker threads: queued calls in order, purging one handle's calls, stopping while a call
// runs, and where a released service is destroyed.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestContext.h"
#include "xservice/common/Worker.h"

namespace {

using namespace std::chrono_literals;

// A one-shot gate with bounded waits.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 60s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Journal {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(s);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

struct Service : XCommonImp::TRefCount<XCommonImp::CRefCount, XCommonImp::Worker> {
  Service(Journal* journal, Gate* destroyed) : journal_(journal), destroyed_(destroyed) {}
  ~Service() override {
    destroyedOn = std::this_thread::get_id();
    journal_->Add("destroyed");
    if (destroyed_) destroyed_->Open();
  }
  void OnFinalRelease() override {
    journal_->Add("final");
    Stop();
  }
  void A() { journal_->Add("A"); }
  void Policy() { journal_->Add(std::to_string(::sched_getscheduler(0))); }
  void B() { journal_->Add("B"); }
  void Block() {
    journal_->Add("block");
    running.Open();
    release.Wait();
    journal_->Add("unblocked");
  }
  Journal* journal_;
  Gate* destroyed_;
  Gate running;
  Gate release;
  static inline std::thread::id destroyedOn;
};

// Another object whose calls run on the service's worker (as a search handle's do).
struct Handle : XCommonImp::TRefCount<XCommonImp::CRefCount> {
  Handle(Journal* journal, std::string name, std::atomic<bool>* gone)
      : journal_(journal), name_(std::move(name)), gone_(gone) {}
  ~Handle() override { *gone_ = true; }
  void Step() { journal_->Add(name_ + std::to_string(++steps_)); }
  Journal* journal_;
  std::string name_;
  std::atomic<bool>* gone_;
  int steps_ = 0;
};

bool WaitUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Worker, CallsRunInOrderAndPurgeDropsOnlyOneHandlesCalls) {
  Journal journal;
  Gate destroyed;
  auto* service = new Service(&journal, &destroyed);
  service->Start("Worker thread name");
  service->Post(service, &Service::A);
  service->Post(service, &Service::B);
  service->Post(service, &Service::Block);
  ASSERT_TRUE(service->running.Wait());  // the worker is held: what follows stays queued
  std::atomic<bool> dropGone{false};
  std::atomic<bool> keepGone{false};
  auto* drop = new Handle(&journal, "drop", &dropGone);
  auto* keep = new Handle(&journal, "keep", &keepGone);
  service->Post(drop, &Handle::Step);
  service->Post(keep, &Handle::Step);
  service->Post(drop, &Handle::Step);
  service->Post(keep, &Handle::Step);
  service->Post(drop, &Handle::Step);
  drop->Release();  // finalised, but its queued calls still hold its memory
  EXPECT_FALSE(dropGone);
  service->Purge(drop);  // its three calls go, and with them the last hold on it
  EXPECT_TRUE(dropGone);
  keep->Release();
  EXPECT_FALSE(keepGone);  // held by its two queued calls
  service->release.Open();
  ASSERT_TRUE(WaitUntil([&] { return keepGone.load(); }));
  EXPECT_EQ(journal.Get(), (std::vector<std::string>{"A", "B", "block", "unblocked", "keep1", "keep2"}));
  service->Release();
  ASSERT_TRUE(destroyed.Wait());
}

// A post wakes the worker without taking the posting thread's processor: the calls run on a
// batch thread, which waits for a free processor or its turn.
TEST(Worker, CallsRunOnABatchThread) {
  Journal journal;
  Gate destroyed;
  auto* service = new Service(&journal, &destroyed);
  service->Start("Worker thread name");
  service->Post(service, &Service::Policy);
  ASSERT_TRUE(WaitUntil([&] { return !journal.Get().empty(); }));
  EXPECT_EQ(journal.Get().front(), std::to_string(SCHED_BATCH));
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER) << "the posting thread keeps its own policy";
  service->Release();
  ASSERT_TRUE(destroyed.Wait());
}

TEST(Worker, ReleaseDuringALongCallEndsItThereAndDestroysOnTheWorker) {
  Journal journal;
  Gate destroyed;
  auto* service = new Service(&journal, &destroyed);
  service->Start("Worker thread name");
  service->Post(service, &Service::Block);
  service->Post(service, &Service::A);  // dropped by the stop
  ASSERT_TRUE(service->running.Wait());
  Gate* release = &service->release;
  EXPECT_EQ(service->Release(), 0);
  service->Post(service, &Service::B);  // after the final release: never runs (see the journal)
  release->Open();
  ASSERT_TRUE(destroyed.Wait());
  EXPECT_EQ(journal.Get(), (std::vector<std::string>{"block", "final", "unblocked", "destroyed"}));
  EXPECT_NE(Service::destroyedOn, std::this_thread::get_id());
}

// A service finalised on its own thread, whose destruction takes a while and then says so
// on standard error; its call made the thread's OpenSSL state, as a web source's requests do.
struct Lingering : XCommonImp::TRefCount<XCommonImp::CRefCount, XCommonImp::Worker> {
  static constexpr char kDestroyed[] = "lingering service destroyed\n";
  explicit Lingering(int fd) : fd_(fd) {}
  ~Lingering() override {
    std::this_thread::sleep_for(300ms);
    if (::write(fd_, kDestroyed, sizeof kDestroyed - 1) != static_cast<ssize_t>(sizeof kDestroyed - 1)) std::_Exit(5);
  }
  void OnFinalRelease() override { Stop(); }
  void UseOpenSsl() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::_Exit(6);
    ERR_set_mark();
    ERR_pop_to_mark();
    used.Open();
    release.Wait();
  }
  int fd_;
  Gate used;
  Gate release;
};

// The program ends while a service released by its own thread is still being destroyed
// there: the end waits for that thread (its destructor's word arrives), so OpenSSL's
// exit-time clean-up does not run under it (the sanitizer builds' leak check reported the
// thread's random generators and error queue). The ending program is a fresh start of this
// one ("threadsafe"): a fork of the test program, whose earlier rows' threads may still be
// ending, may start no thread under ThreadSanitizer.
TEST(Worker, TheProgramsEndWaitsForAThreadThatLetGoOfItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* service = new Lingering(STDERR_FILENO);
        service->Start("Lingering worker");
        service->Post(service, &Lingering::UseOpenSsl);
        if (!service->used.Wait()) std::_Exit(3);
        Gate* release = &service->release;
        service->Release();  // finalised during the call: destroyed on the worker afterwards
        release->Open();
        std::this_thread::sleep_for(50ms);  // the worker is in the destructor's wait now
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "lingering service destroyed")
      << "the process ended before the worker had destroyed its service";
}

// A service whose destructor counts, the last of a batch saying so on standard error.
struct BatchService : XCommonImp::TRefCount<XCommonImp::CRefCount, XCommonImp::Worker> {
  static constexpr int kBatch = 20;
  static inline std::atomic<int> destroyed{0};
  ~BatchService() override {
    static constexpr char kAll[] = "every batch service destroyed\n";
    if (++destroyed == kBatch && ::write(STDERR_FILENO, kAll, sizeof kAll - 1) < 0) std::_Exit(5);
  }
  void OnFinalRelease() override { Stop(); }
};

// The program ends at once after services were started and released, the last of whose
// threads have not begun: the end waits for each of them too, and none begins inside
// OpenSSL's exit-time clean-up (one that did crashed there, after every row had passed).
// Whether the last threads have begun is the processors' timing: a dozen ends try it.
TEST(Worker, TheProgramsEndWaitsForThreadsStoppedBeforeTheyBegan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 12 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(
        {
          for (int i = 0; i < BatchService::kBatch; ++i) {
            auto* service = new BatchService;
            service->Start("Batch worker");
            service->Release();
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "every batch service destroyed")
        << "the process ended before every stopped thread had ended, or crashed in its end";
  }
}

TEST(Worker, ServiceWithoutAThreadIsDestroyedAtOnceOnTheReleasingThread) {
  Journal journal;
  auto* service = new Service(&journal, nullptr);
  service->Post(service, &Service::A);  // queued, holds an internal reference, never runs
  EXPECT_EQ(service->Release(), 0);     // the stop purges it
  EXPECT_EQ(journal.Get(), (std::vector<std::string>{"final", "destroyed"}));
  EXPECT_EQ(Service::destroyedOn, std::this_thread::get_id());
}

TEST(Worker, FinalReleaseRightAfterTheStartIsSafe) {
  for (int i = 0; i < 50; ++i) {
    Journal journal;
    Gate destroyed;
    auto* service = new Service(&journal, &destroyed);
    service->Start("Worker thread name");
    service->Post(service, &Service::A);
    service->Release();
    ASSERT_TRUE(destroyed.Wait());
    auto calls = journal.Get();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "destroyed");
  }
}

TEST(Worker, ACallMayPostFurtherCalls) {
  Journal journal;
  Gate destroyed;
  struct Chain : Service {
    using Service::Service;
    void First() {
      journal_->Add("first");
      Post(this, &Chain::Second);
    }
    void Second() {
      journal_->Add("second");
      done.Open();
    }
    Gate done;
  };
  auto* chain = new Chain(&journal, &destroyed);
  chain->Start("Worker thread name");
  chain->Post(chain, &Chain::First);
  ASSERT_TRUE(chain->done.Wait());
  chain->Release();
  ASSERT_TRUE(destroyed.Wait());
  EXPECT_EQ(journal.Get(), (std::vector<std::string>{"first", "second", "final", "destroyed"}));
}

}  // namespace

namespace {

struct Counted : XCommonImp::TRefCount<XCommonImp::CRefCount> {
  explicit Counted(std::atomic<int>* gone) : gone_(gone) {}
  ~Counted() override { gone_->fetch_add(1); }
  std::atomic<int>* gone_;
};

// The last ordinary and the last internal reference dropped at the same moment on two
// threads (a caller releasing a search while its worker finishes the job): destroyed once,
// and only after its finalisation.
TEST(Worker, LastReferencesDroppedAtOnceDestroyOnce) {
  for (int i = 0; i < 2000; ++i) {
    std::atomic<int> gone{0};
    auto* object = new Counted(&gone);
    object->AddInternalRef();
    std::atomic<bool> go{false};
    std::thread worker([&] {
      while (!go.load()) {
      }
      object->ReleaseInternalRef();
    });
    go = true;
    object->Release();
    worker.join();
    ASSERT_EQ(gone.load(), 1) << i;
  }
}

}  // namespace
