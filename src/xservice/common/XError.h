// The service layer's result code, answered by every store operation.
#pragma once

#include <cstdint>

using XError = int32_t;

namespace XErrorCode {
inline constexpr XError kOk = 0;
inline constexpr XError kInvalidArgument = -1;  // also: an out-parameter that had to be empty was not
inline constexpr XError kFailed = -2;
inline constexpr XError kOutOfMemory = -3;
inline constexpr XError kNotFound = -4;
inline constexpr XError kNotSupported = -6;
inline constexpr XError kNotInitialized = -7;
}  // namespace XErrorCode
