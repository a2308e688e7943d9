// The media streams' teardown thread: see stream_teardown.h.
#include "engine/rtp/stream_teardown.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace qtx {

StreamTeardown& StreamTeardown::GetInstance() {
  static StreamTeardown instance;
  return instance;
}

StreamTeardown::~StreamTeardown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.Wake();
  if (thread_.joinable()) thread_.join();
}

void StreamTeardown::Post(std::function<void()> job) {
  if (!job) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    ++posted_;
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { Run(); });
    } else if (sleeping_) {
      sleeping_ = false;
      wake = true;
    }
  }
  // Woken after the lock is let go: the thread does not wait for it at once.
  if (wake) wake_.Wake();
}

void StreamTeardown::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (thread_.get_id() == std::this_thread::get_id()) return;
  const uint64_t target = posted_;
  done_.wait(lock, [&] { return finished_ >= target; });
}

void StreamTeardown::Run() {
  ::pthread_setname_np(::pthread_self(), "StreamTeardown");
  // Nobody waits for a stream's end: woken by a hang-up, the thread takes a processor that is
  // free, or its turn, rather than the SIP thread's at once (a batch thread does not preempt
  // on its wake-up).
  const sched_param batch{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
  std::vector<std::function<void()>> running;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) return;
      sleeping_ = true;
      lock.unlock();
      // A post between the unlock and the wait makes the wait return at once.
      wake_.WaitUntil(utils::ThreadWakeUp::TimePoint::max());
      lock.lock();
      sleeping_ = false;
      continue;
    }
    running.swap(jobs_);
    lock.unlock();
    for (auto& job : running) {
      job();
      job = nullptr;  // what the job held goes now, not with the batch
    }
    const uint64_t count = running.size();
    running.clear();
    lock.lock();
    finished_ += count;
    done_.notify_all();
  }
}

}  // namespace qtx
