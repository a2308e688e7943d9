// The timer queue's list, its worker loop and the owner-id helpers.
#include "utils/base/timer_queue.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace qtx::utils {
namespace {

constexpr int64_t kMaxWaitMs = 3600 * 1000;

}  // namespace

TimerQueue& TimerQueue::GetInstance() {
  static TimerQueue queue;
  return queue;
}

TimerQueue::TimerQueue() {
  // Made before the worker so that it outlives the queue at exit: a task still running then
  // may take ids.
  GetObjectIdCounter();
  // Tasks on the worker use OpenSSL (random ids, HMACs), which keeps per-thread state that only
  // a thread ending before OpenSSL's exit-time cleanup gives back. Initialised here, OpenSSL
  // registers that cleanup before this queue's destructor is registered, so at exit the worker
  // ends first; otherwise the order depended on which thread used OpenSSL first, and the
  // worker's state was left behind (reported as a leak at exit).
  OPENSSL_init_crypto(0, nullptr);
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  // Destroyed outside the lock: a task may hold the last reference to an owner whose
  // destructor cancels its tasks here.
  std::list<Task> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(tasks_);
  }
}

TimerQueue::TimePoint TimerQueue::DueIn(uint64_t ms) {
  const TimePoint now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max() - now).count();
  if (ms >= static_cast<uint64_t>(room)) return TimePoint::max();
  return now + std::chrono::milliseconds(ms);
}

uint64_t TimerQueue::Schedule(const Callable& task, uint64_t owner, uint64_t delay_ms) {
  return ScheduleAt(task, owner, DueIn(delay_ms));
}

uint64_t TimerQueue::ScheduleAt(const Callable& task, uint64_t owner, TimePoint due) {
  // An empty callable would throw on the worker and end the process: refused.
  if (!task) return kNoId;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tasks_.begin();
  while (it != tasks_.end() && it->due <= due) ++it;
  const uint64_t id = GetObjectIdCounter().NextId();
  tasks_.insert(it, Task{id, task, due, owner});
  wake_.notify_one();
  return id;
}

template <typename Pred>
void TimerQueue::TakeOut(Pred pred) {
  // The removed tasks are destroyed after the lock is released: one may hold the last
  // reference to an object whose destructor cancels its own tasks.
  std::list<Task> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (pred(*it)) removed.splice(removed.end(), tasks_, it);
      it = next;
    }
  }
}

void TimerQueue::Cancel(uint64_t timer_id) {
  if (timer_id == kNoId) return;
  TakeOut([timer_id](const Task& t) { return t.id == timer_id; });
}

void TimerQueue::CancelOwner(uint64_t owner) {
  if (owner == kNoId) return;
  TakeOut([owner](const Task& t) { return t.owner == owner; });
}

TimerQueue& TimerQueue::NewOwnerId(uint64_t& owner) {
  TimerQueue& queue = GetInstance();
  owner = GetObjectIdCounter().NextId();
  return queue;
}

void TimerQueue::ReleaseOwner(const uint64_t* owner) noexcept {
  if (!owner || *owner == kNoId) return;
  try {
    GetInstance().CancelOwner(*owner);
  } catch (...) {
    // No queue could be made, so nothing of this owner is pending.
  }
}

int64_t TimerQueue::TimeToNextMs(TimePoint now) const {
  if (tasks_.empty()) return -1;
  const TimePoint due = tasks_.front().due;
  if (due <= now) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
}

void TimerQueue::Run() {
  for (;;) {
    Callable callable;
    bool taken = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) break;
      const int64_t wait_ms = TimeToNextMs(Clock::now());
      if (wait_ms < 0) {
        wake_.wait(lock);
      } else if (wait_ms > 0) {
        // Far-off tasks are re-checked hourly rather than overflowing the clock arithmetic.
        wake_.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(wait_ms, kMaxWaitMs)));
      }
      if (stop_) break;
      const TimePoint now = Clock::now();
      if (!tasks_.empty() && tasks_.front().due <= now) {
        callable = std::move(tasks_.front().callable);
        tasks_.pop_front();
        taken = true;
      }
    }
    if (taken) {
      callable();
      callable = nullptr;
    }
  }
}

}  // namespace qtx::utils
