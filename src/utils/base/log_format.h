// printf-style lines for the logging hook (logger.h), formatted into a buffer on the stack:
// for the lines of a media path (a stream's once-a-second rates, a dropped camera frame),
// which must not allocate. Any thread.
#pragma once

#include "utils/base/logger.h"

namespace qtx::utils::logger {

// Longest text LogFormat hands over; a longer one is cut there.
constexpr int kMaxFormattedLine = 511;

// As Log, with the text formatted from format and the arguments.
void LogFormat(Level level, const char* category, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace qtx::utils::logger

//   QTX_LOG_FORMAT("WRAPPER", qtx::utils::logger::kDebug, "Send %p: rate %d", this, rate);
#define QTX_LOG_FORMAT(category, level, ...) \
  ::qtx::utils::logger::LogFormat((level), (category), __FILE__, __LINE__, __VA_ARGS__)
