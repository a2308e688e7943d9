// The engine's one timer thread: delayed and periodic work of every engine object runs here,
// one task at a time, in due-time order. Any thread schedules and cancels; the tasks run on
// the queue's worker thread without the queue's lock held. Scheduling and cancelling cost
// O(log n); the worker sleeps until the first due time itself, never polling or spinning.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/base/object_id_counter.h"
#include "utils/base/thread_wake_up.h"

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
  // An empty callable is refused (kNoId). The callable must not throw. It is moved into the
  // queue's entry before the lock is taken, and destroyed (after it ran, or when cancelled)
  // without the lock.
  uint64_t Schedule(Callable task, uint64_t owner, uint64_t delay_ms);
  // Inserted after every pending task due at or before `due`.
  uint64_t ScheduleAt(Callable task, uint64_t owner, TimePoint due);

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
    uint64_t owner;
  };
  // Sorted by due time; a multimap inserts after the equal keys, so ties keep scheduling order.
  using DueMap = std::multimap<TimePoint, Task>;

  void Run();
  // Unlinks a pending task from all three indexes and hands back its node, which the caller
  // destroys without the lock held; lock held.
  DueMap::node_type Unlink(DueMap::iterator it);

  std::mutex mutex_;                                      // guards stop_ and the three indexes
  bool stop_ = false;                                     // set once by the destructor
  DueMap by_due_;                                         // the pending tasks
  std::unordered_map<uint64_t, DueMap::iterator> by_id_;  // timer id -> its entry in by_due_
  std::set<std::pair<uint64_t, uint64_t>> by_owner_;      // (owner, timer id) of owned tasks
  ThreadWakeUp wake_;                                     // the worker sleeps here, until the first due time
  std::thread worker_;                                    // started last by the constructor
};

}  // namespace qtx::utils
