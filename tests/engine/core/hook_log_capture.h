// Test helper: collects the lines logged through the engine's logging hook (category and source
// name included) while alive; for code that runs without the log manager.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "utils/base/logger.h"

namespace qtx::hooktest {

struct LoggedLine {
  int level;
  std::string category;
  std::string file;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() {
    utils::logger::SetLogHandler([this](utils::logger::Level level, const char* category, const char* file,
                                        int, const char* text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(LoggedLine{level, category ? category : "", file ? file : "", text ? text : ""});
    });
  }
  ~LogCapture() { utils::logger::SetLogHandler({}); }

  std::vector<LoggedLine> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The first line with exactly this text, or null.
  bool Has(const std::string& text, LoggedLine* found = nullptr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.text == text) {
        if (found != nullptr) *found = l;
        return true;
      }
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

}  // namespace qtx::hooktest
