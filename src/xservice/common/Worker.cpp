// The worker thread's loop and queue; see Worker.h.
#include "xservice/common/Worker.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <exception>

namespace {

// Worker threads told to stop and not yet ended (their service may be destroyed on them).
// The program's end waits for them: one still running when OpenSSL's exit-time clean-up ran
// kept the per-thread state its TLS requests made (random generators, error queue),
// reported as a leak. Never destroyed: a thread may end after a bounded wait gave up.
struct EndingThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

EndingThreads& Ending() {
  static EndingThreads* threads = new EndingThreads;
  return *threads;
}

// Made when the first thread is started, on the starting thread, after OpenSSL's exit
// handler was registered: destroyed at exit before that handler runs. Made on a worker as it
// began, it could be made while the program was already ending, inside OpenSSL's clean-up.
struct WaitAtExit {
  WaitAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }
  ~WaitAtExit() {
    EndingThreads& threads = Ending();
    std::unique_lock<std::mutex> lock(threads.mutex);
    threads.ended.wait_for(lock, std::chrono::seconds(5), [&] { return threads.running == 0; });
  }
};

thread_local bool tEnding = false;

void ArmWaitAtExit() { static WaitAtExit waitAtExit; }

void BeginEnding() {
  EndingThreads& threads = Ending();
  std::lock_guard<std::mutex> lock(threads.mutex);
  ++threads.running;
}

void Ended() {
  if (!tEnding) return;
  EndingThreads& threads = Ending();
  std::lock_guard<std::mutex> lock(threads.mutex);
  --threads.running;
  threads.ended.notify_all();
}

}  // namespace

XThreadImp::~XThreadImp() { Join(); }

void XThreadImp::Start(const char* name) {
  if (thread_.joinable()) std::terminate();
  ArmWaitAtExit();
  BeforeStart();
  thread_ = std::thread([this] {
    Run();
    // Nothing of `this` from here: it may be gone (see Join).
    OPENSSL_thread_stop();
    Ended();
  });
}

void XThreadImp::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the service is being destroyed by its own thread's last reference
  } else {
    thread_.join();
  }
}

namespace XCommonImp {

Worker::~Worker() {
  Purge(nullptr);
  Join();
}

void Worker::BeforeStart() {
  AddInternalRef();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  if (stop_ && !ending_) {  // started once stopped: it ends at once, and is waited for
    ending_ = true;
    BeginEnding();
  }
}

void Worker::PostEntry(CRefCount* target, std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    target->AddInternalRef();
    queue_.push_back(Entry{target, std::move(call)});
  }
  // After the lock: woken inside it, the worker would only wait for it.
  wake_.notify_one();
}

void Worker::Purge(CRefCount* object) {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Entry> kept;
    for (Entry& entry : queue_) {
      (object == nullptr || entry.target == object ? dropped : kept).push_back(std::move(entry));
    }
    queue_.swap(kept);
    wake_.notify_all();
  }
  // Outside the lock: dropping the last internal reference may destroy the object, and
  // with it this worker.
  for (Entry& entry : dropped) {
    entry.call = nullptr;
    entry.target->ReleaseInternalRef();
  }
}

void Worker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    if (started_ && !ending_) {
      ending_ = true;
      BeginEnding();
    }
  }
  Purge(nullptr);
}

void Worker::StopAndWait() {
  Stop();
  Join();
}

bool Worker::IsStopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void Worker::Run() {
  // A store's work is never what a user or a peer waits for: woken by a post, the worker
  // takes a processor that is free, or its turn, rather than the posting thread's at once
  // (a batch thread does not preempt on its wake-up). Its share of the processor stays.
  const sched_param batch{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
  // The internal reference taken in BeforeStart keeps the owning service alive meanwhile.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ || !queue_.empty()) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    entry.call();
    entry.call = nullptr;
    entry.target->ReleaseInternalRef();
    lock.lock();
  }
  tEnding = ending_;  // the loop ends only once stopped: counted by Stop or BeforeStart
  lock.unlock();
  ReleaseInternalRef();  // may destroy the service, here on its own thread
}

}  // namespace XCommonImp
