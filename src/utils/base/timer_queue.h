// The engine's one timer thread: delayed and periodic work of every engine object runs here,
// one task at a time, in due-time order. Any thread schedules and cancels; the tasks run on
// the queue's worker thread without the queue's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "utils/base/object_id_counter.h"

namespace qtx::utils {

class TimerQueue {
 public:
  using Callable = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // The process's queue, created (with its worker) on first call. Throws std::system_error
  // "thread constructor failed" when the worker cannot start; the next call tries again.
  static TimerQueue& GetInstance();

  // A queue of its own with its own worker; the engine uses only GetInstance().
  TimerQueue();
  // Stops the worker (a running task finishes first) and drops pending tasks unrun.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Due at now + delay_ms; returns the new timer id. `owner` is kNoId for no owner.
  // An empty callable is refused (kNoId). The callable must not throw; copying it happens
  // under the queue's lock, so that must not call back into the queue. Destroying it (after
  // it ran, or when cancelled) happens without the lock.
  uint64_t Schedule(const Callable& task, uint64_t owner, uint64_t delay_ms);
  // Inserted after every pending task due at or before `due`.
  uint64_t ScheduleAt(const Callable& task, uint64_t owner, TimePoint due);

  // Removes the pending task with that id. A task the worker already took keeps running;
  // this does not wait for it. kNoId and unknown ids are ignored.
  void Cancel(uint64_t timer_id);
  // Removes every pending task of that owner; kNoId removes nothing.
  void CancelOwner(uint64_t owner);

  // Whether the calling thread is this queue's worker (a task running now).
  bool IsWorkerThread() const { return std::this_thread::get_id() == worker_.get_id(); }

  // Steady clock now + ms; a delay too large to represent is "never" rather than wrapping
  // into the past.
  static TimePoint DueIn(uint64_t ms);

  // Stores a new owner id in `owner` and returns the queue (creating it first).
  static TimerQueue& NewOwnerId(uint64_t& owner);
  // CancelOwner of *owner on the process's queue; for owners' destructors, never throws.
  static void ReleaseOwner(const uint64_t* owner) noexcept;
  static void ReleaseOwner(uint64_t owner) noexcept { ReleaseOwner(&owner); }

 private:
  struct Task {
    uint64_t id;
    Callable callable;
    TimePoint due;
    uint64_t owner;
  };

  void Run();
  // Removes the pending tasks `pred` selects and destroys them without the lock held.
  template <typename Pred>
  void TakeOut(Pred pred);
  // Whole milliseconds until the first task is due (0 when due), -1 when none; lock held.
  int64_t TimeToNextMs(TimePoint now) const;

  std::mutex mutex_;             // guards stop_ and tasks_
  bool stop_ = false;            // set once by the destructor
  std::list<Task> tasks_;        // sorted by due time; equal times keep scheduling order
  std::condition_variable wake_; // the worker waits here
  std::thread worker_;           // started last by the constructor
};

}  // namespace qtx::utils
