// The application log's lines (debug and above) while the object lives. Lines may come from
// any thread; read lines directly only where nothing else logs, else through Contains.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace contacttest {

class LogLines {
 public:
  LogLines() {
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char*, int, int, const std::u16string& message, const std::u16string&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      lines.push_back(U16ToUTF8(message));
    };
    SetAppLogTarget(target);
  }
  ~LogLines() { SetAppLogTarget(nullptr); }
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : lines) n += l == line ? 1 : 0;
    return n;
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines.clear();
  }
  // Lines that start with prefix and contain part.
  int Contains(const std::string& prefix, const std::string& part) {
    const std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

}  // namespace contacttest
