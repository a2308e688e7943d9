// Helpers of the engine-level SIP tests: deliver host events until a condition holds, and
// look for part of a captured log line. Test thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/api/entries.h"
#include "engine/core/hook_log_capture.h"

namespace sipenginetest {

// Polls the event queue until done() holds; generous for loaded sanitizer runs.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    qtxPollEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  qtxPollEvents();
  return done();
}

inline bool LogContains(const qtx::hooktest::LogCapture& log, const std::string& part) {
  for (const auto& line : log.Lines()) {
    if (line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace sipenginetest
