// Test helper: collects the lines logged through the engine's logging hook (category and source
// name included) while alive; for code that runs without the log manager. Captures alive at
// once each get every line, whatever order they go in.
#pragma once

#include <algorithm>
#include <cstddef>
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
  // keepLast: only the latest lines that many are kept (0: all).
  explicit LogCapture(size_t keepLast = 0) : keepLast_(keepLast) {
    {
      std::lock_guard<std::mutex> lock(Active().mutex);
      Active().captures.push_back(this);
    }
    // Set again by each (a handler of another kind may have taken the hook meanwhile), and
    // outside the list's lock: a line being logged holds the hook's lock while it waits for
    // the list's.
    utils::logger::SetLogHandler(&Deliver);
  }
  ~LogCapture() {
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(Active().mutex);
      auto& all = Active().captures;
      all.erase(std::remove(all.begin(), all.end(), this), all.end());
      last = all.empty();
    }
    if (last) utils::logger::SetLogHandler({});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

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
  struct List {
    std::mutex mutex;
    std::vector<LogCapture*> captures;
  };
  static List& Active() {
    static List list;
    return list;
  }
  static void Deliver(utils::logger::Level level, const char* category, const char* file, int, const char* text) {
    const LoggedLine line{level, category ? category : "", file ? file : "", text ? text : ""};
    std::lock_guard<std::mutex> lock(Active().mutex);
    for (LogCapture* capture : Active().captures) {
      std::lock_guard<std::mutex> own(capture->mutex_);
      std::vector<LoggedLine>& lines = capture->lines_;
      lines.push_back(line);
      // Trimmed by halves, so that a long run does not move the whole list every line.
      if (capture->keepLast_ != 0 && lines.size() >= 2 * capture->keepLast_)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(capture->keepLast_));
    }
  }

  const size_t keepLast_;
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

}  // namespace qtx::hooktest
