// The futex under ThreadWakeUp (thread_wake_up.h).
#include "utils/base/thread_wake_up.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace qtx::utils {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is the atomic itself");

uint32_t* Word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

}  // namespace

void ThreadWakeUp::Wake() {
  if (state_.exchange(kWoken, std::memory_order_acq_rel) != kSleeping) return;
  ::syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void ThreadWakeUp::WaitUntil(TimePoint due) {
  uint32_t expected = kIdle;
  if (!state_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) {
    state_.store(kIdle, std::memory_order_release);  // kWoken: taken without sleeping
    return;
  }
  // An absolute time on CLOCK_MONOTONIC, the steady clock's own: no drift from turning the
  // deadline into a relative time, and an interrupted wait resumes with the same deadline.
  timespec at{};
  const timespec* limit = nullptr;
  if (due != TimePoint::max()) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
    if (ns <= 0) {
      state_.store(kIdle, std::memory_order_release);
      return;
    }
    at.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    limit = &at;
  }
  while (state_.load(std::memory_order_acquire) == kSleeping) {
    const long r = ::syscall(SYS_futex, Word(state_), FUTEX_WAIT_BITSET_PRIVATE, kSleeping, limit, nullptr,
                             FUTEX_BITSET_MATCH_ANY);
    if (r != 0 && errno == ETIMEDOUT) break;
    // 0 (woken, or a spurious return), EAGAIN (the word changed first), EINTR: look again.
  }
  // Whatever it was (kWoken, or kSleeping at the deadline), the wait is over; a Wake from now
  // on counts for the next one.
  state_.store(kIdle, std::memory_order_release);
}

}  // namespace qtx::utils
