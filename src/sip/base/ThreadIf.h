// Thread base of the SIP stack and of every engine thread (SIP call manager, audio graph,
// jitter buffers, IAX2 reader, ...): derive, implement thread(), call run(); thread()
// polls isShutdown() or sleeps in waitForShutdown(). Control calls come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sip/base/Condition.h"
#include "sip/base/Mutex.h"
#include "sip/base/ParkedThreads.h"
#include "utils/base/thread_wake_up.h"

namespace sip {

class ThreadIf {
 public:
  using Id = std::thread::id;

  ThreadIf();
  // Shuts down and joins a thread that is still there. Derived classes should do this in
  // their own destructor: by the time this one runs their thread() may touch dead members.
  virtual ~ThreadIf();
  ThreadIf(const ThreadIf&) = delete;
  ThreadIf& operator=(const ThreadIf&) = delete;

  // Starts thread() on a new thread, named (up to 15 bytes are shown by the system).
  // A second run() while the thread exists does nothing and returns false.
  bool run(const std::string& name = std::string());

  // Asks the thread to stop: isShutdown() turns true and waitForShutdown() wakes.
  virtual void shutdown();
  bool isShutdown() const { return shutdown_.load(std::memory_order_acquire); }

  // Sleeps up to ms milliseconds or until shutdown(); returns isShutdown().
  bool waitForShutdown(std::uint64_t ms);

  // Waits for thread() to return. From the thread itself it does nothing (that would
  // deadlock). After join() the object may run() again.
  void join();
  // Lets the thread run on its own; join() then returns at once.
  void detach();

  bool isRunning() const;

  // Later runs take a thread of ParkedThreads (made when none waits), which waits a moment
  // for other work once thread() returns: for classes made and ended many times a second
  // (a call's media streams), where making and ending a thread each time costs more than
  // the work. Before run().
  void useParkedThreads() { parked_ = true; }
  // Id of the running thread; a default Id when none runs.
  Id id() const;
  static Id selfId() { return std::this_thread::get_id(); }

 protected:
  virtual void thread() = 0;

 private:
  mutable Mutex mutex_;       // guards thread_ and the shutdown wait
  Condition shutdownCond_;    // signalled by shutdown(), for a wait from another thread
  // The thread's own wait in waitForShutdown, without mutex_: a condition variable's waiter
  // took mutex_ back marked as contended at each return, timed out or not, so that every
  // tick of a thread that sleeps in steps (the mixer's 20 ms) cost a second futex call.
  qtx::utils::ThreadWakeUp shutdownWake_;
  std::atomic<bool> shutdown_{false};
  std::thread thread_;
  bool parked_ = false;
  std::shared_ptr<ParkedThreads::Completion> lent_;  // a parked thread's run, until joined
  Id id_;                     // of the running thread, kept until join() has finished
  bool joining_ = false;      // join() is waiting outside the lock; run() must wait too
};

}  // namespace sip
