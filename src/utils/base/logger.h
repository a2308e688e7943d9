// The one process-wide logging hook of the engine and the utility library.
// Every thread logs through Log(); the engine's log manager installs the only handler.
#pragma once

#include <atomic>
#include <functional>
#include <sstream>
#include <string>

namespace qtx::utils::logger {

// Passed through unchanged; the engine logs at 2 error, 3 warning, 4 info, 5 debug.
enum Level : int {
  kCritical = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kStackTrace = 6,
};

using LogHandler =
    std::function<void(Level level, const char* category, const char* file, int line, const char* text)>;

// Replaces the installed handler; the replaced one is destroyed before this returns, and
// no Log() call is inside it any more by then. An empty callable uninstalls. Must not be
// called from inside a handler.
void SetLogHandler(const LogHandler& handler);

// Hands the line to the handler on the calling thread; no effect while none is installed.
void Log(Level level, const char* category, const char* file, int line, const char* text);

// The most detailed level the installed handler can still deliver: lines above it are not
// built at all (a call's set-up logs dozens of debug lines that a log at "info", or none,
// throws away). Installing a handler sets it to kStackTrace, uninstalling to 0; the handler's
// owner narrows it to what its destination keeps.
void SetLevelLimit(int level);

namespace detail {
inline std::atomic<int> g_levelLimit{0};
}  // namespace detail

// Levels outside 1..6 always pass while a handler listens (the engine's log delivers them
// as level 0).
inline bool WouldLog(int level) {
  const int limit = detail::g_levelLimit.load(std::memory_order_relaxed);
  return limit > 0 && (level <= limit || level > kStackTrace || level < kCritical);
}

}  // namespace qtx::utils::logger

// Builds a line in a string stream, when its level can be delivered, and logs it with this
// file and line:
//   QTX_LOG("UTILS", qtx::utils::logger::kInfo, "Operation: value= " << v);
#define QTX_LOG(category, level, stream_expr)                                                            \
  do {                                                                                                   \
    if (::qtx::utils::logger::WouldLog(static_cast<int>(level))) {                                       \
      std::ostringstream qtx_log_stream_;                                                                \
      qtx_log_stream_ << stream_expr;                                                                    \
      ::qtx::utils::logger::Log((level), (category), __FILE__, __LINE__, qtx_log_stream_.str().c_str()); \
    }                                                                                                    \
  } while (0)

#define QTX_UTILS_LOG(level, stream_expr) QTX_LOG("UTILS", level, stream_expr)
