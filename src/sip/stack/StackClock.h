// The stack's monotonic clock in milliseconds, shared by transports and transactions.
// Any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace sip {

inline uint64_t stackTimeMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace sip
