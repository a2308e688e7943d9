// Threads lent to work and kept a moment after it; see ParkedThreads.h.
#include "sip/base/ParkedThreads.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>

namespace sip {

void ParkedThreads::Completion::wait() {
  while (!finished_.load(std::memory_order_acquire)) wake_.WaitUntil(qtx::utils::ThreadWakeUp::TimePoint::max());
}

void ParkedThreads::Completion::finish() {
  finished_.store(true, std::memory_order_release);
  wake_.Wake();
}

ParkedThreads& ParkedThreads::instance() {
  static ParkedThreads* threads = new ParkedThreads;
  return *threads;
}

std::thread::id ParkedThreads::start(std::function<void()> work, std::shared_ptr<Completion> done) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty()) {
      // The newest first: its stack and caches are the warmest.
      Slot* slot = waiting_.back();
      waiting_.pop_back();
      slot->job = Job{std::move(work), std::move(done)};
      slot->taken.store(true, std::memory_order_release);
      slot->wake.Wake();
      return slot->id;
    }
  }
  std::thread thread(&ParkedThreads::runJobs, this, Job{std::move(work), std::move(done)});
  const std::thread::id id = thread.get_id();
  thread.detach();
  return id;
}

size_t ParkedThreads::parked() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void ParkedThreads::runJobs(Job job) {
  Slot slot;
  slot.id = std::this_thread::get_id();
  for (;;) {
    job.work();
    // OpenSSL keeps per-thread state (the thread's random generators, its error queue) that it
    // gives back only when the thread ends before OpenSSL's exit-time cleanup. A thread parked
    // past the program's exit held that of its work's ZRTP exchange, reported as a leak: it is
    // given back now, and made again by the next work that needs it.
    OPENSSL_thread_stop();
    // What the work captured goes before its owner hears it ended: the owner may be gone next.
    job.work = nullptr;
    std::shared_ptr<Completion> done = std::move(job.done);
    ::pthread_setname_np(::pthread_self(), kParkedName);
    {
      // Waiting before the owner hears of the end: work its owner starts next (a stream made
      // again right after the last one was destroyed) finds this thread.
      std::lock_guard lock(mutex_);
      slot.taken.store(false, std::memory_order_relaxed);
      waiting_.push_back(&slot);
    }
    done->finish();
    done.reset();
    const auto until = std::chrono::steady_clock::now() + kLinger;
    // A wake-up left from the last hand-over (taken at the deadline) only makes this look again.
    while (!slot.taken.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      slot.wake.WaitUntil(until);
    }
    if (!slot.taken.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      if (!slot.taken.load(std::memory_order_relaxed)) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &slot));
        return;
      }
    }
    job = std::move(slot.job);
  }
}

}  // namespace sip
