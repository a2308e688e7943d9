// Condition variable over a sip::Mutex that the caller already holds (through Lock).
// Used by Fifo, ThreadIf and engine threads that wait for work. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "sip/base/Mutex.h"

namespace sip {

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Waits until signalled (spurious wake-ups possible: callers re-check their predicate).
  // The mutex must be locked by the caller; it is locked again on return.
  void wait(Mutex& mutex);

  // As wait(), but gives up after ms milliseconds. Returns false on time-out, true when
  // woken. ms 0 returns at once with false.
  bool wait(Mutex& mutex, std::uint64_t ms);

  void signal() { cond_.notify_one(); }
  void broadcast() { cond_.notify_all(); }

 private:
  std::condition_variable cond_;
};

}  // namespace sip
