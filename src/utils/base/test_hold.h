// A test hook's hold: the calling thread sleeps as many milliseconds as the environment
// variable names (at most 60 s; nothing when it is unset or not positive), so that the rows
// can hold a step back and see what goes on beside it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace qtx::utils {

inline void HoldForTests(const char* variable) {
  const char* hold = std::getenv(variable);
  if (hold == nullptr) return;
  const long ms = std::strtol(hold, nullptr, 10);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 60000L)));
}

// The same hold, ended early once stop() is true (asked every 10 ms): a held step that is
// cancelled meanwhile holds nobody who waits for its end.
template <typename Stop>
void HoldForTestsUnless(const char* variable, Stop stop) {
  const char* hold = std::getenv(variable);
  if (hold == nullptr) return;
  const long ms = std::min(std::strtol(hold, nullptr, 10), 60000L);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (ms > 0 && !stop() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace qtx::utils
