// printf-style log lines (log_format.h).
#include "utils/base/log_format.h"

#include <cstdarg>
#include <cstdio>

namespace qtx::utils::logger {

void LogFormat(Level level, const char* category, const char* file, int line, const char* format, ...) {
  char text[kMaxFormattedLine + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A negative result is a formatting error that leaves the buffer unreliable, so Log gets an
  // empty line; a 600-character text gives 600 and arrives cut.
  if (n < 0) text[0] = '\0';
  Log(level, category, file, line, text);
}

}  // namespace qtx::utils::logger
