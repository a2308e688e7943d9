// Threads that wait a moment after their work for the next piece of work, so that work
// started soon after (the next media stream of a call, the next call's) runs on one of them
// instead of on a thread made and ended for it. ThreadIf lends them to the classes that ask.
// Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/base/thread_wake_up.h"

namespace sip {

class ParkedThreads {
 public:
  // How long a thread waits for more work before it ends.
  static constexpr std::chrono::milliseconds kLinger{500};
  // The name a waiting thread carries (a thread's own name is its work's).
  static constexpr const char* kParkedName = "ParkedThread";

  // Signalled once the work has returned and what it captured is gone. One thread waits.
  // No mutex: a condition variable's waiter woke holding its mutex marked as contended, so
  // that each stream's end cost its joiner and the ending thread a futex call more.
  class Completion {
   public:
    void wait();
    void finish();

   private:
    qtx::utils::ThreadWakeUp wake_;
    std::atomic<bool> finished_{false};
  };

  // The process's set; never destroyed, since its threads may still wait at exit.
  static ParkedThreads& instance();

  // Runs `work` on a waiting thread, or on a new one when none waits; the thread's id.
  std::thread::id start(std::function<void()> work, std::shared_ptr<Completion> done);

  // Threads waiting for work now.
  size_t parked();

 private:
  struct Job {
    std::function<void()> work;
    std::shared_ptr<Completion> done;
  };
  // One thread's: start() hands it a job through its slot and wakes it, under mutex_. The
  // woken thread takes the job without the mutex (it is out of waiting_ by then). The slot
  // lives as long as its thread, which ends only under mutex_, so a wake-up still under way
  // never reaches a slot that is gone.
  struct Slot {
    qtx::utils::ThreadWakeUp wake;
    Job job;
    std::atomic<bool> taken{false};
    std::thread::id id;
  };

  ParkedThreads() = default;
  // A thread's life: the job, then up to kLinger waiting for the next, and so on.
  void runJobs(Job job);

  std::mutex mutex_;
  std::vector<Slot*> waiting_;  // slots of the threads waiting now, the newest last
};

}  // namespace sip
