// The process-wide object id counter: every engine handle (call, user, timer, owner, fetch,
// regular expression, ...) is drawn from it, and it holds the random device that unique
// identifiers are made from. Lock-free; used from every thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qtx::utils {

// The 64-bit value with all bits set: "no id" (no timer pending, no owner).
inline constexpr uint64_t kNoId = ~uint64_t{0};

class ObjectIdCounter {
 public:
  // Starts the counter at the steady clock's milliseconds modulo 2^24 and opens
  // "/dev/urandom"; throws std::system_error "open /dev/urandom" when it cannot be opened.
  ObjectIdCounter();
  ~ObjectIdCounter();
  ObjectIdCounter(const ObjectIdCounter&) = delete;
  ObjectIdCounter& operator=(const ObjectIdCounter&) = delete;

  // One atomic increment; the id is the value after it, widened, so it is never kNoId.
  uint64_t NextId() { return static_cast<uint64_t>(counter_.fetch_add(1, std::memory_order_relaxed) + 1u); }

  // Fills `buffer` with `length` bytes of the random device: 0, -1 for a null buffer,
  // -2 when the device gave fewer bytes.
  int ReadRandom(void* buffer, size_t length);

 private:
  std::atomic<uint32_t> counter_;  // wraps like any unsigned 32-bit number
  int random_fd_;                  // "/dev/urandom", owned, closed at exit
};

// Created on first use (thread-safe); a failed creation is retried by the next call.
ObjectIdCounter& GetObjectIdCounter();

}  // namespace qtx::utils
