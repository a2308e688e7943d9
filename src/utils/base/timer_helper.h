// A restartable one-shot or periodic timer owned by one engine object (a poll, a refresh, a
// back-off). Keeps at most one pending run in the timer queue; the callback runs on the
// queue's worker, Start/Stop/destruction on the owner's threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/base/timer_queue.h"

namespace qtx::utils {

class TimerHelper {
 public:
  using Callback = std::function<void()>;

  // Copies the callback; nothing is scheduled. An empty callback makes runs do nothing.
  explicit TimerHelper(const Callback& callback);
  // As Stop(), then destroys the callback; never throws.
  ~TimerHelper();
  TimerHelper(const TimerHelper&) = delete;
  TimerHelper& operator=(const TimerHelper&) = delete;

  // Replaces the pending run by one at `due`; the period is kept.
  void Start(TimerQueue::TimePoint due);
  void StartIn(uint64_t ms);
  // Stores the period and, unless 0, starts one period from now. With 0 a pending run stays
  // and becomes the last one.
  void StartPeriodic(uint64_t period_ms);
  // Clears the period and cancels the pending run. When the callback is running on the
  // worker at that moment, waits for it to return (unless called from that callback), so
  // the owner may be destroyed afterwards. The callback therefore must not wait for a lock
  // that the caller of Stop() holds.
  void Stop();

  bool IsPending() const;
  uint64_t GetPeriod() const;

 private:
  // Shared with the queued runs, so that a run taken by the worker just before Stop() or
  // the destructor finds the helper gone instead of touching freed memory.
  struct State {
    mutable std::mutex mutex;
    std::condition_variable idle;        // signalled when a callback returns
    Callback callback;
    uint64_t timer_id = kNoId;           // the one pending run, kNoId when none
    uint64_t period_ms = 0;              // 0: runs are not repeated
    bool running = false;                // the callback is executing on the worker
    std::thread::id runner;              // the thread it executes on
    bool destroyed = false;              // the helper is gone: runs do nothing
    uint64_t generation = 0;             // bumped by every Start; a run of an older one is stale
  };

  static void StartLocked(const std::shared_ptr<State>& state, TimerQueue::TimePoint due);
  static void RunOnce(const std::shared_ptr<State>& state, uint64_t timer_id);
  // Cancels the pending run and waits for a running callback; lock held.
  static void StopLocked(State& state, std::unique_lock<std::mutex>& lock);

  std::shared_ptr<State> state_;
};

}  // namespace qtx::utils
