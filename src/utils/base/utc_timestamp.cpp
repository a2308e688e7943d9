// GetUTCTimestamp (utc_timestamp.h).
#include "utils/base/utc_timestamp.h"

#include <chrono>
#include <ctime>

namespace qtx::utils {

std::string GetUTCTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  const size_t length = std::strftime(text, sizeof(text), "%FT%TZ", &utc);
  return std::string(text, length);
}

}  // namespace qtx::utils
