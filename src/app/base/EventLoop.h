// CEventLoop: a first-in first-out task loop. Any thread may post to it or stop it; the one
// thread that owns it runs the tasks (the application thread of the RPC-server mode, the
// nested wait for a client's reply to a callback).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

class CEventLoop {
 public:
  using Task = std::function<void()>;

  CEventLoop() = default;
  CEventLoop(const CEventLoop&) = delete;
  CEventLoop& operator=(const CEventLoop&) = delete;
  // Tasks still queued are discarded unrun.
  virtual ~CEventLoop() = default;

  // False once the loop is stopped; the task then stays with the caller.
  bool Post(Task&& task);
  // Timed: RunWithTimeout(timeoutMs); untimed: RunUntilStopped (the time-out is ignored).
  bool Run(int64_t timeoutMs, bool timed);
  // True when stopped by Stop (or already stopped at entry), false when the time ran out.
  bool RunWithTimeout(int64_t timeoutMs);
  bool RunUntilStopped();
  // Like RunWithTimeout, until the deadline SetDeadline gave last, which may move while the
  // loop runs (a wait that another wait's end gives more time).
  bool RunUntilDeadline();
  // Any thread; the running loop wakes to keep the new deadline.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);
  void Stop();
  bool IsRunning() const { return running_.load(); }

 private:
  // Runs the queued tasks one by one without the lock held; lock is held on entry and exit.
  void RunQueued(std::unique_lock<std::mutex>& lock);
  static void RunOne(Task& task);

  std::mutex mutex_;                 // guards tasks_, count_ and deadline_
  std::condition_variable wakeUp_;   // a running loop waits here for tasks or a stop
  std::atomic<bool> running_{true};  // cleared for good by Stop or an expired timed run
  std::list<Task> tasks_;
  size_t count_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();  // under mutex_
};
