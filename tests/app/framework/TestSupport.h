// Small helpers shared by the framework tests: a temporary folder, an environment variable
// for one scope, and a log capture.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "peer/temp_folder.h"

struct TempDir {
  TempDir() : path(peertest::MakeTempFolder("vorlan-fw")) {}
  ~TempDir() { peertest::RemoveTempFolder(path); }
  std::u16string File(const char* name) const { return UTF8ToU16(path + "/" + name); }
  std::string File8(const char* name) const { return path + "/" + name; }
  std::string path;
};

// Sets (or with null unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Installs a sink for the life of the object and keeps every line. A thread that took the
// target just before the capture went (a worker logging its start) writes into the capture's
// shared state, never into a destroyed object.
class LogCapture {
 public:
  struct Line {
    int level;
    std::string category;
    std::string text;
  };

  explicit LogCapture(int level = eLogLevelDebug) {
    auto target = std::make_shared<AppLogTarget>();
    target->level = level;
    target->sink = [state = state_](const char*, int, int lvl, const std::u16string& message,
                                    const std::u16string& category) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->lines.push_back({lvl, U16ToUTF8(category), U16ToUTF8(message)});
    };
    SetAppLogTarget(target);
  }
  ~LogCapture() { SetAppLogTarget(nullptr); }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lines;
  }
  bool Contains(const std::string& piece) {
    for (const Line& l : Lines())
      if (l.text.find(piece) != std::string::npos) return true;
    return false;
  }
  // The lines' texts, in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Line& l : Lines()) texts.push_back(l.text);
    return texts;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lines.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
