// The logging hook's handler slot.
#include "utils/base/logger.h"

#include <utility>

namespace qtx::utils::logger {
namespace {

// Function-local so it is constructed before any static initialiser of another file logs.
LogHandler& Slot() {
  static LogHandler handler;
  return handler;
}

}  // namespace

void SetLogHandler(const LogHandler& handler) {
  LogHandler replaced = handler;
  std::swap(Slot(), replaced);
  // `replaced` (the old handler) is destroyed here, before returning.
}

void Log(Level level, const char* category, const char* file, int line, const char* text) {
  const LogHandler& handler = Slot();
  if (!handler) return;
  handler(level, category, file, line, text);
}

}  // namespace qtx::utils::logger
