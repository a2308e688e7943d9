// One thread's sleep until a wake-up or a deadline: the owner thread waits, any thread wakes
// it. Used by the timer queue's worker in place of a condition variable: a woken condition
// variable takes its mutex back marked as contended, so that every wake-up cost the worker a
// second system call (the unlock's futex wake) even when no other thread wanted the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qtx::utils {

class ThreadWakeUp {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ThreadWakeUp() = default;
  ThreadWakeUp(const ThreadWakeUp&) = delete;
  ThreadWakeUp& operator=(const ThreadWakeUp&) = delete;

  // Any thread. Ends the owner's current wait, or its next one when it does not wait; a
  // system call only when the owner sleeps.
  void Wake();
  // The owner thread only (one waiter). Returns once woken since the last return (at once
  // when a wake-up came meanwhile) or at `due` on the steady clock; a time in the past
  // returns at once. TimePoint::max() waits for a wake-up only.
  void WaitUntil(TimePoint due);

 private:
  static constexpr uint32_t kIdle = 0;      // no wake-up pending, nobody sleeping
  static constexpr uint32_t kWoken = 1;     // a wake-up is pending
  static constexpr uint32_t kSleeping = 2;  // the owner sleeps or is about to
  std::atomic<uint32_t> state_{kIdle};
};

}  // namespace qtx::utils
