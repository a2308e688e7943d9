// Threads lent to work and kept a moment after it; see ParkedThreads.h.
#include "sip/base/ParkedThreads.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>

namespace sip {

void ParkedThreads::Completion::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return finished_; });
}

void ParkedThreads::Completion::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  done_.notify_all();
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
      slot->taken = true;
      slot->wake.notify_one();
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
    Slot slot;
    slot.id = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // Waiting before the owner hears of the end: work its owner starts next (a stream made
    // again right after the last one was destroyed) finds this thread.
    waiting_.push_back(&slot);
    lock.unlock();
    done->finish();
    lock.lock();
    slot.wake.wait_for(lock, kLinger, [&slot] { return slot.taken; });
    if (!slot.taken) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &slot));
      return;
    }
    job = std::move(slot.job);
  }
}

}  // namespace sip
