// Threads that wait a moment after their work for the next piece of work, so that work
// started soon after (the next media stream of a call, the next call's) runs on one of them
// instead of on a thread made and ended for it. ThreadIf lends them to the classes that ask.
// Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sip {

class ParkedThreads {
 public:
  // How long a thread waits for more work before it ends.
  static constexpr std::chrono::milliseconds kLinger{500};
  // The name a waiting thread carries (a thread's own name is its work's).
  static constexpr const char* kParkedName = "ParkedThread";

  // Signalled once the work has returned and what it captured is gone.
  class Completion {
   public:
    void wait();
    void finish();

   private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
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
  // One waiting thread: start() hands it a job through its slot.
  struct Slot {
    std::condition_variable wake;
    Job job;
    bool taken = false;
    std::thread::id id;
  };

  ParkedThreads() = default;
  // A thread's life: the job, then up to kLinger waiting for the next, and so on.
  void runJobs(Job job);

  std::mutex mutex_;
  std::vector<Slot*> waiting_;  // slots of the threads waiting now, the newest last
};

}  // namespace sip
