// The logging hook's handler slot.
#include "utils/base/logger.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qtx::utils::logger {
namespace {

struct HandlerSlot {
  // Lines are handed over under the shared lock, so a handler is never replaced or destroyed
  // while another thread is inside it: process-wide services (DNS answers, NAT64 probes on the
  // timer thread) keep logging after the engine that installed a handler has stopped.
  std::shared_mutex mutex;
  LogHandler handler;
};

// Function-local so it is constructed before any static initialiser of another file logs.
HandlerSlot& Slot() {
  static HandlerSlot slot;
  return slot;
}

}  // namespace

void SetLogHandler(const LogHandler& handler) {
  LogHandler replaced = handler;
  {
    std::unique_lock lock(Slot().mutex);
    std::swap(Slot().handler, replaced);
    SetLevelLimit(Slot().handler ? kStackTrace : 0);
  }
  // `replaced` (the old handler) is destroyed here, before returning.
}

void SetLevelLimit(int level) { detail::g_levelLimit.store(level, std::memory_order_relaxed); }

void Log(Level level, const char* category, const char* file, int line, const char* text) {
  HandlerSlot& slot = Slot();
  std::shared_lock lock(slot.mutex);
  if (!slot.handler) return;
  slot.handler(level, category, file, line, text);
}

}  // namespace qtx::utils::logger
