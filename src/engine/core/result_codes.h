// Result codes of the engine's C entries and their normalisation. Every entry passes what
// its manager returned through ToApiResult before handing it to the host. Any thread.
#pragma once

#include <cstdint>

namespace qtx {

// What a C entry returns: a signed integer of pointer width.
using ApiResult = std::int64_t;

inline constexpr ApiResult kApiTrue = 1;             // yes, for yes/no queries
inline constexpr ApiResult kApiSuccess = 0;
inline constexpr ApiResult kApiBadArgument = -1;     // null pointer, bad value, missing table
inline constexpr ApiResult kApiFailure = -2;         // failure or unknown object
inline constexpr ApiResult kApiOutOfMemory = -3;
inline constexpr ApiResult kApiNotFound = -4;        // user or call unknown to the manager
inline constexpr ApiResult kApiExternal = -5;        // never made by the engine; passed through
inline constexpr ApiResult kApiNotSupported = -6;    // entry kept only for its slot
inline constexpr ApiResult kApiNotInitialized = -7;  // engine not started

// -7..1 pass unchanged; anything else a manager answers is reported as a plain failure, so
// the host never sees internal codes.
constexpr ApiResult ToApiResult(std::int64_t internal) {
  return (internal >= kApiNotInitialized && internal <= kApiTrue) ? internal : kApiFailure;
}

}  // namespace qtx
