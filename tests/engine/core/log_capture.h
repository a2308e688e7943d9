// Test helper: routes the engine's log lines to memory (host callback, no file, no banners)
// for as long as it lives, so tests can assert on the lines an entry writes.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/engine_lifecycle.h"
#include "engine/core/log_entries.h"
#include "engine/core/log_manager.h"

namespace qtx::test {

class LogCapture {
 public:
  LogCapture() {
    qtxSetLogCallback(reinterpret_cast<qtx_slot>(&LogCapture::Callback), this);
    qtxConfigureLog(nullptr, nullptr, 6, 0,
                    LogManager::kFlagCallback | LogManager::kFlagNoFile |
                        LogManager::kFlagNoHeaders | LogManager::kFlagQuiet);
  }
  ~LogCapture() {
    qtxCloseLog();
    qtxSetLogCallback(nullptr, nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    int level;
    std::string text;
  };

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines with exactly this text.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const Line& l) { return l.text == text; }));
  }
  bool Has(const std::string& text, int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& l) { return l.text == text && l.level == level; });
  }
  bool HasPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& l) { return l.text.rfind(prefix, 0) == 0; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void Callback(int level, const char*, const char*, int, const char* message,
                       const char*, int*, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, message});
  }

  std::mutex mutex_;
  std::vector<Line> lines_;
};

// Marks the engine started (or stopped) for entries that check the initialised flag.
inline void SetEngineInitialized(bool on) {
  std::lock_guard<std::mutex> lock(EngineLifecycle::Get().Mutex());
  EngineLifecycle::Get().SetInitialized(on);
}

inline void SetEventDeliveryEnabled(bool on) {
  std::lock_guard<std::mutex> lock(EngineLifecycle::Get().Mutex());
  EngineLifecycle::Get().SetDeliveryEnabled(on);
}

}  // namespace qtx::test
