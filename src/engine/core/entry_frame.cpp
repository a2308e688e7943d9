// Failure lines of the common entry frame (entry_frame.h). Any thread.
#include "engine/core/entry_frame.h"

#include <string>

namespace qtx::api {

void LogNotInitialized(const char* name, int line) {
  const std::string text = std::string(name != nullptr ? name : "") + ": Not initialized!";
  utils::logger::Log(utils::logger::kError, QTX_API_CATEGORY, QTX_API_SOURCE, line, text.c_str());
}

void LogNotAvailable(const char* name, int line) {
  const std::string text = std::string(name != nullptr ? name : "") + ": not available";
  utils::logger::Log(utils::logger::kWarning, QTX_API_CATEGORY, QTX_API_SOURCE, line, text.c_str());
}

}  // namespace qtx::api
