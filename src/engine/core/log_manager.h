// The engine's one log destination. Installs itself as the handler of the engine's logging
// hook, routes every engine line through the SIP stack's logging facility (which also
// carries the stack's own lines) and takes the finished lines back as its external logger,
// passing each to the host's log callback and/or a size-limited log file with one backup.
// Lines arrive on every engine thread; one recursive mutex serialises everything, and the
// host callback runs on the logging thread with it held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sip/base/Log.h"
#include "utils/base/file.h"

extern "C" {
// Host log callback: (host level, subsystem, source file, line, message, message with
// headers, handled, context). Setting *handled non-zero keeps the line out of the log file.
typedef void (*qtx_log_callback)(int level, const char* subsystem, const char* file, int line,
                                 const char* message, const char* messageWithHeaders,
                                 int* handled, void* context);
}

namespace qtx {

// One SIP-stack log subsystem per engine log category; level None so the global level decides.
class WrapperSubsystem : public sip::Subsystem {
 public:
  explicit WrapperSubsystem(const std::string& name) : sip::Subsystem(name, sip::Log::None) {}
};

class LogManager : public sip::ExternalLogger {
 public:
  enum Flags : int {
    kFlagCallback = 1,   // pass each line to the host callback
    kFlagNoFile = 2,     // write nothing to disk
    kFlagNoHeaders = 4,  // bare messages only
    kFlagQuiet = 8,      // no banners, no audio device dump
  };

  static LogManager& GetInstance();

  LogManager();
  ~LogManager() override;
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // 0, or -2 for a level outside 1..6 or a rotating file whose backup path is the path
  // (the settings stay stored and the manager active in both cases).
  int Configure(const char* path, const char* backupPath, int level, std::uint64_t maxSize,
                int flags);
  // 0, or -2 when not active.
  int Close();
  // An engine line (level 1..6, anything else is passed on as "none"). Always 0.
  int Write(int level, const char* category, const char* file, int line, const char* text);
  int SetCallback(qtx_log_callback callback, void* context);
  bool IsActive();
  // The folder of the log file when it is an absolute path and files are written, else empty.
  // Debug dumps of other components go there and nowhere else.
  std::string LogFolder();
  // The same for the manager if it exists, without creating it (creating it takes over the
  // process-wide log hook, which is the host's choice to make).
  static std::string CurrentLogFolder();

  // The stack's external-logger call: every finished line. Always false.
  bool operator()(sip::Log::Level level, const sip::Subsystem& subsystem,
                  const std::string& appName, const char* file, int line,
                  const std::string& message, const std::string& messageWithHeaders,
                  const std::string& instanceName) override;

  // Who lists the audio devices under the start banner: the audio device manager installs
  // itself when its library is part of the program (null: no list). Process-wide, so the
  // order in which the two are created does not matter. Configure calls it after releasing
  // the lock: the device manager logs while holding its own lock, and holding ours across the
  // call would take the two locks in the opposite order.
  static void SetAudioDeviceLogger(void (*logger)());

  // Level tables.
  static sip::Log::Level EngineToStackLevel(int engineLevel);
  static int StackToHostLevel(int stackLevel);

 private:
  // Configure's work under the lock; `listDevices` says whether the device list follows.
  int ConfigureLocked(const char* path, const char* backupPath, int level, std::uint64_t maxSize,
                      int flags, bool& listDevices);
  // Close's work under the lock, leaving the level limit alone.
  int CloseLocked();
  bool OpenFile();
  bool Rotate();
  void ReportOpenFailure(const char* operation, int err);
  void Banner(const char* what);

  std::recursive_mutex mutex_;
  std::string path_;
  std::string backupPath_;
  int level_ = 5;
  std::uint64_t maxSize_ = 0;   // 0: no limit
  int flags_ = 0;
  qtx_log_callback callback_ = nullptr;
  void* context_ = nullptr;
  bool active_ = false;
  // The open log file, created by the first line that needs it.
  std::unique_ptr<utils::File> file_;
  std::uint64_t size_ = 0;      // bytes in the log file as far as we know
  // The last open failed: retried at every line, reported once until an open succeeds.
  bool openFailed_ = false;
  std::unordered_map<std::string, std::shared_ptr<WrapperSubsystem>> subsystems_;
};

// The file name qtxSetLogFile uses without a path, from the given local time:
// "logfile_YYYYMMDD_HHMMSS.txt".
std::string DefaultLogFileName(const std::tm& local);

}  // namespace qtx
