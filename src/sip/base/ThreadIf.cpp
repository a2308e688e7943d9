// Thread base; see ThreadIf.h.
#include "sip/base/ThreadIf.h"

#include <pthread.h>

#include "sip/base/Lock.h"

namespace sip {
namespace {
// The ThreadIf whose thread() runs on this thread, if any.
thread_local const ThreadIf* tRunning = nullptr;
}  // namespace

ThreadIf::ThreadIf() = default;

ThreadIf::~ThreadIf() {
  shutdown();
  join();
}

bool ThreadIf::run(const std::string& name) {
  Lock lock(mutex_);
  if (thread_.joinable() || lent_ || joining_) return false;
  shutdown_.store(false, std::memory_order_release);
  auto body = [this, name] {
    // Wait until run() has stored the handle, so id() inside thread() is already right.
    { Lock started(mutex_); }
    if (!name.empty()) {
      // The kernel keeps 15 bytes of a thread name; longer names are cut, not refused.
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    }
    tRunning = this;
    thread();
    tRunning = nullptr;
  };
  if (parked_) {
    lent_ = std::make_shared<ParkedThreads::Completion>();
    id_ = ParkedThreads::instance().start(body, lent_);
    return true;
  }
  thread_ = std::thread(body);
  id_ = thread_.get_id();
  return true;
}

void ThreadIf::shutdown() {
  Lock lock(mutex_);
  shutdown_.store(true, std::memory_order_release);
  shutdownWake_.Wake();
  shutdownCond_.broadcast();
}

bool ThreadIf::waitForShutdown(std::uint64_t ms) {
  if (tRunning == this) {
    // The one waiter shutdownWake_ allows. A wake-up left from an earlier run only makes the
    // loop look again.
    if (ms == 0) return isShutdown();
    // A millisecond more, as the condition variable's wait below rounds up: a caller that
    // reads a millisecond clock after the wait always finds the whole period gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms + 1);
    while (!isShutdown() && std::chrono::steady_clock::now() < deadline) shutdownWake_.WaitUntil(deadline);
    return isShutdown();
  }
  Lock lock(mutex_);
  if (!isShutdown() && ms > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!isShutdown()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      shutdownCond_.wait(mutex_, static_cast<std::uint64_t>(left));
    }
  }
  return isShutdown();
}

void ThreadIf::join() {
  std::thread t;
  std::shared_ptr<ParkedThreads::Completion> lent;
  {
    Lock lock(mutex_);
    if (!thread_.joinable() && !lent_) return;
    if (id_ == std::this_thread::get_id()) return;
    t = std::move(thread_);
    lent = std::move(lent_);
    joining_ = true;
  }
  // Joined outside the lock: the thread may call shutdown(), id() or waitForShutdown() on
  // its way out.
  if (lent) {
    lent->wait();
  } else {
    t.join();
  }
  Lock lock(mutex_);
  joining_ = false;
  id_ = Id();
}

void ThreadIf::detach() {
  Lock lock(mutex_);
  if (thread_.joinable()) thread_.detach();
  lent_.reset();
  id_ = Id();
}

bool ThreadIf::isRunning() const {
  Lock lock(mutex_);
  return thread_.joinable() || lent_ || joining_;
}

ThreadIf::Id ThreadIf::id() const {
  Lock lock(mutex_);
  return id_;
}

}  // namespace sip
