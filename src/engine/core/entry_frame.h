// The frame every C entry of the engine follows: the initialised check (or the
// event-delivery check), null-argument checks, result mapping and the entry's log lines,
// all under category "WRAPPER" with the api source name. Used by every file that defines
// entries (src/engine/core, src/engine/codec, later managers). Runs on the caller's thread.
//
//   extern "C" qtx_result qtxCallHold(qtx_id call) {
//     QTX_ENTRY_REQUIRE_INIT("CallHold");      // -7 and "CallHold: Not initialized!"
//     return QTX_ENTRY_RESULT(SomeManager().Hold(call));
//   }
//
// QTX_ENTRY_REQUIRE_INIT also keeps the managers created at start-up alive until the entry
// returns: qtxDestroyCallManager waits for such entries before it tears anything down.
#pragma once

#include <cstdint>
#include <exception>
#include <sstream>

#include "engine/core/api_types.h"
#include "engine/core/engine_lifecycle.h"
#include "engine/core/result_codes.h"
#include "utils/base/logger.h"

// Source name under which the entries log.
#define QTX_API_SOURCE "Dependencies/Library/WRAPPER/source/api"
#define QTX_API_CATEGORY "WRAPPER"

// One log line of an entry: QTX_API_LOG(qtx::utils::logger::kInfo, "Name: key= " << v);
#define QTX_API_LOG(level, stream_expr)                                              \
  do {                                                                               \
    if (::qtx::utils::logger::WouldLog(static_cast<int>(level))) {                   \
      std::ostringstream qtx_api_log_stream_;                                        \
      qtx_api_log_stream_ << stream_expr;                                            \
      ::qtx::utils::logger::Log((level), QTX_API_CATEGORY, QTX_API_SOURCE, __LINE__, \
                                qtx_api_log_stream_.str().c_str());                  \
    }                                                                                \
  } while (0)

namespace qtx::api {

// "<name>: Not initialized!" at level 2 (the text is built only on this path).
void LogNotInitialized(const char* name, int line);
// Nothing throws across the C interface: a failure inside a manager (out of memory, a
// failed thread or timer start) is logged and the entry answers `fallback`.
template <class R, class Fn>
R Guarded(const char* name, R fallback, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    QTX_API_LOG(::qtx::utils::logger::kError, name << ": " << e.what());
  } catch (...) {
    QTX_API_LOG(::qtx::utils::logger::kError, name << ": unknown failure");
  }
  return fallback;
}

// "<name>: not available" for an entry whose protocol manager is not linked into the engine
// (a component-only test engine).
void LogNotAvailable(const char* name, int line);

// Result of an entry whose manager is missing: not supported.
constexpr qtx_result kNotAvailable = kApiNotSupported;

}  // namespace qtx::api

// Initialised check: answers -7 unless the engine is started; holds the entry guard for the
// rest of the enclosing block. `name` is the entry name without the qtx prefix.
#define QTX_ENTRY_REQUIRE_INIT(name)                                                        \
  ::qtx::EngineEntryGuard qtx_entry_guard_;                                                  \
  if (!qtx_entry_guard_.Held()) {                                                            \
    ::qtx::api::LogNotInitialized((name), __LINE__);                                         \
    return ::qtx::kApiNotInitialized;                                                     \
  }                                                                                          \
  static_assert(true, "")

// Same check without the log line (for the few entries that must stay quiet).
#define QTX_ENTRY_REQUIRE_INIT_QUIET(fail_value)                                            \
  ::qtx::EngineEntryGuard qtx_entry_guard_;                                                  \
  if (!qtx_entry_guard_.Held()) return (fail_value);                                         \
  static_assert(true, "")

// Event-delivery check of the event-queue and certificate-exchange entries.
#define QTX_ENTRY_REQUIRE_DELIVERY(name)                                                    \
  if (!::qtx::EngineLifecycle::Get().IsDeliveryEnabled()) {                                  \
    ::qtx::api::LogNotInitialized((name), __LINE__);                                         \
    return ::qtx::kApiNotInitialized;                                                     \
  }                                                                                          \
  static_assert(true, "")

// A null pointer where the entry needs a value: -1 before any effect.
#define QTX_ENTRY_REQUIRE_ARG(pointer)                                                      \
  if ((pointer) == nullptr) return ::qtx::kApiBadArgument;                            \
  static_assert(true, "")

// Internal result -> host result (-7 .. 1 kept, anything else -2).
#define QTX_ENTRY_RESULT(internal) static_cast<qtx_result>(::qtx::ToApiResult(internal))
