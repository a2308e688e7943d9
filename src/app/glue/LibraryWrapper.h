// CLibraryWrapper: the object whose lifetime is the lifetime of the engine binding (the phone
// holds one; a process that needs only the engine's utility entries builds a short-lived one).
// AppLogger: the process's application logger, its level, optional sink and the log file the
// engine writes. Both are set up and changed on the application thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/framework/AppLog.h"
#include "app/glue/HandlerInterfaces.h"

class CLibraryDestroyedLogger {
 public:
  virtual ~CLibraryDestroyedLogger();
};

// No behaviour of its own: the glue holds the binding.
class XWrapper {};

class CLibraryWrapper : private CLibraryDestroyedLogger, public XWrapper {
 public:
  // Binds the engine for `handler`; `context` comes back with every wake-up of the event
  // queue. Error-code mode is on from the end of construction.
  CLibraryWrapper(XWrapperImp::IPhoneHandler& handler, void* context);
  ~CLibraryWrapper() override;
  CLibraryWrapper(const CLibraryWrapper&) = delete;
  CLibraryWrapper& operator=(const CLibraryWrapper&) = delete;

  // Delivers the engine's queued events (where the routers run).
  int64_t PollEvents();
};

class AppLogger {
 public:
  using Sink = decltype(AppLogTarget::sink);

  explicit AppLogger(int level);
  AppLogger(int level, Sink sink);
  ~AppLogger();
  AppLogger(const AppLogger&) = delete;
  AppLogger& operator=(const AppLogger&) = delete;

  // The most a log file holds; the file before it is kept as "<name>.old.txt".
  static constexpr uint64_t kLogFileBytes = 10 * 1024 * 1024;
  // What the log files of earlier starts and the new file's kLogFileBytes may take together
  // when a start opens its file.
  static constexpr uint64_t kLogFolderBytes = 2 * kLogFileBytes;

  // Has the engine write "logfile_<date>_<time>.txt" in the folder, at most kLogFileBytes
  // with one old file beside it; true when it does. First removes the oldest log files of
  // earlier starts (TrimLogFiles) until they and kLogFileBytes fit within kLogFolderBytes.
  bool Start(const std::u16string& folder);
  void Stop();
  void SetSink(Sink sink);
  int GetLevel() const { return level_; }
  void SetLevel(int level);
  bool IsStarted() const { return started_; }
  std::u16string GetFileName() const { return fileName_; }

 private:
  // Targets are immutable: every change installs a new one.
  void Install();

  int level_;
  bool started_ = false;
  std::u16string fileName_;  // kept after Stop
  Sink sink_;
};
