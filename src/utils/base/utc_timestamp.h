// The current UTC time as ISO 8601 text to the second ("2024-05-01T09:30:00Z"), as the
// engine's call reports and the application's glue stamp their records.
#pragma once

#include <string>

namespace qtx::utils {

std::string GetUTCTimestamp();

}  // namespace qtx::utils
