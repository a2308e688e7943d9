// The engine's log destination; see log_manager.h.
#include "engine/core/log_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/core/version.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {

constexpr const char* kSource = "Dependencies/Library/WRAPPER/source/log_manager";
constexpr const char* kCategory = "WRAPPER";
constexpr int kInfo = 4;

std::uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

namespace {
std::atomic<LogManager*> g_instance{nullptr};
// Constant-initialised, so a logger installed while the program loads is never overwritten.
std::atomic<void (*)()> g_audioDeviceLogger{nullptr};
}  // namespace

LogManager& LogManager::GetInstance() {
  static LogManager instance;
  g_instance.store(&instance, std::memory_order_release);
  return instance;
}

std::string LogManager::CurrentLogFolder() {
  LogManager* manager = g_instance.load(std::memory_order_acquire);
  return manager != nullptr ? manager->LogFolder() : std::string();
}

LogManager::LogManager() {
  // The stack's facility keeps its settings in statics of its own; touching them now makes
  // them outlive this manager, whose destructor still talks to the facility at exit.
  sip::Log::type();
  utils::logger::SetLogHandler([this](utils::logger::Level level, const char* category,
                                      const char* file, int line, const char* text) {
    const int l = (level >= 1 && level <= 6) ? static_cast<int>(level) : 0;
    Write(l, category, file, line, text);
  });
  // Inactive until configured: every line would be dropped.
  utils::logger::SetLevelLimit(0);
}

LogManager::~LogManager() {
  g_instance.store(nullptr, std::memory_order_release);
  utils::logger::SetLogHandler(utils::logger::LogHandler());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (sip::Log::type() == sip::Log::OnlyExternal ||
      sip::Log::type() == sip::Log::OnlyExternalNoHeaders) {
    // The facility must not keep calling a logger that is gone.
    sip::Log::initialize(sip::Log::Cerr, sip::Log::Err, "");
  }
  file_.reset();
}

sip::Log::Level LogManager::EngineToStackLevel(int engineLevel) {
  switch (engineLevel) {
    case 1: return sip::Log::Crit;
    case 2: return sip::Log::Err;
    case 3: return sip::Log::Warning;
    case 4: return sip::Log::Info;
    case 5: return sip::Log::Debug;
    case 6: return sip::Log::Stack;
    default: return sip::Log::None;
  }
}

int LogManager::StackToHostLevel(int stackLevel) {
  static const int kTable[] = {1, 2, 3, 0, 4, 5, 6};  // stack levels 2..8
  if (stackLevel < 2 || stackLevel > 8) return 0;
  return kTable[stackLevel - 2];
}

int LogManager::Configure(const char* path, const char* backupPath, int level,
                          std::uint64_t maxSize, int flags) {
  bool listDevices = false;
  int result;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    result = ConfigureLocked(path, backupPath, level, maxSize, flags, listDevices);
  }
  if (listDevices) {
    if (void (*logger)() = g_audioDeviceLogger.load(std::memory_order_acquire)) logger();
  }
  return result;
}

void LogManager::SetAudioDeviceLogger(void (*logger)()) {
  g_audioDeviceLogger.store(logger, std::memory_order_release);
}

int LogManager::ConfigureLocked(const char* path, const char* backupPath, int level,
                                std::uint64_t maxSize, int flags, bool& listDevices) {
  // The level limit stays as it was until the new one is set: another thread's line let
  // through meanwhile waits for the lock and is written under the new settings, where
  // dropping the limit to 0 for the moment lost it.
  CloseLocked();
  path_ = path != nullptr ? path : "";
  backupPath_ = backupPath != nullptr ? backupPath : "";
  level_ = level;
  maxSize_ = maxSize;
  flags_ = flags;
  size_ = 0;
  active_ = true;
  openFailed_ = false;
  if (level < 1 || level > 6) {
    utils::logger::SetLevelLimit(utils::logger::kStackTrace);  // the facility's own level decides
    return -2;
  }
  // The file and the host's callback get the lines at this level and below.
  utils::logger::SetLevelLimit(level);
  if (maxSize != 0 && (flags & kFlagNoFile) == 0 && !path_.empty() && backupPath_ == path_) {
    return -2;
  }
  sip::Log::initialize((flags & kFlagNoHeaders) ? sip::Log::OnlyExternalNoHeaders
                                                : sip::Log::OnlyExternal,
                       EngineToStackLevel(level), "", this, "LOG_DAEMON",
                       sip::Log::Unstructured, "");
  if ((flags & kFlagQuiet) == 0) {
    Banner("Log started, rev ");
    Write(kInfo, kCategory, kSource, __LINE__, "Audio device info");
    listDevices = true;
  }
  return 0;
}

void LogManager::Banner(const char* what) {
  const std::string text = std::string(what) + kEngineVersion + ", " + kEngineCommitDate;
  Write(kInfo, kCategory, kSource, __LINE__, text.c_str());
}

int LogManager::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (CloseLocked() != 0) return -2;
  utils::logger::SetLevelLimit(0);
  return 0;
}

int LogManager::CloseLocked() {
  if (!active_) return -2;
  if ((flags_ & kFlagQuiet) == 0) Banner("Log closing, rev ");
  file_.reset();
  size_ = 0;
  active_ = false;
  openFailed_ = false;
  return 0;
}

int LogManager::Write(int level, const char* category, const char* file, int line,
                      const char* text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Inactive: the line goes nowhere (not even to the facility's default output).
  if (!active_) return 0;
  const sip::Log::Level stackLevel = EngineToStackLevel(level);
  const std::string name = category != nullptr ? category : "";
  auto it = subsystems_.find(name);
  if (it == subsystems_.end()) {
    it = subsystems_.emplace(name, std::make_shared<WrapperSubsystem>(name)).first;
  }
  if (sip::Log::isLogging(stackLevel, *it->second)) {
    sip::Log::emit(stackLevel, *it->second, file, line, "unknown", text != nullptr ? text : "");
  }
  return 0;
}

int LogManager::SetCallback(qtx_log_callback callback, void* context) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback_ = callback;
  context_ = context;
  return 0;
}

bool LogManager::IsActive() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return active_;
}

std::string LogManager::LogFolder() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if ((flags_ & kFlagNoFile) != 0 || path_.empty() || path_[0] != '/') return {};
  const size_t slash = path_.find_last_of('/');
  return slash == 0 ? std::string("/") : path_.substr(0, slash);
}

bool LogManager::operator()(sip::Log::Level level, const sip::Subsystem& subsystem,
                            const std::string& /*appName*/, const char* file, int line,
                            const std::string& message, const std::string& messageWithHeaders,
                            const std::string& /*instanceName*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!active_) return false;
  if ((flags_ & kFlagCallback) != 0 && callback_ != nullptr) {
    int handled = 0;
    callback_(StackToHostLevel(level), subsystem.getSubsystem().c_str(), file != nullptr ? file : "",
              line, message.c_str(), messageWithHeaders.c_str(), &handled, context_);
    if (handled != 0) return false;
  }
  if ((flags_ & kFlagNoFile) != 0 || path_.empty()) return false;
  if (file_ == nullptr && !OpenFile()) return false;
  const std::string& text = (flags_ & kFlagNoHeaders) != 0 ? message : messageWithHeaders;
  const std::uint64_t lineSize = text.size() + 1;
  if (maxSize_ != 0 && !backupPath_.empty()) {
    if (lineSize > maxSize_) return false;
    if (size_ + lineSize > maxSize_ && !Rotate()) return false;
  }
  file_->Write(text.data(), text.size());
  file_->Write("\n", 1);
  file_->Flush();
  size_ += lineSize;
  return false;
}

bool LogManager::OpenFile() {
  size_ = FileSize(path_);
  // The log is the user's alone (0600): it names the user's contacts, numbers and calls. The
  // file is made so before stdio opens it (which would leave it as the umask does), and a file
  // an older version left readable by others is narrowed.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
  }
  auto file = std::make_unique<utils::File>();
  if (!file->Open(path_.c_str(), "a")) {
    // The file may come back (a folder created later, a full disk freed): the next line
    // tries again. Said once, so a missing folder does not flood standard error.
    ReportOpenFailure("OpenFile", errno);
    return false;
  }
  file_ = std::move(file);
  openFailed_ = false;
  return true;
}

bool LogManager::Rotate() {
  file_.reset();
  // One backup generation: the previous backup is lost. Remove/rename failures are left to
  // the reopen to decide.
  utils::File::Remove(backupPath_.c_str());
  utils::File::Rename(path_.c_str(), backupPath_.c_str());
  return OpenFile();
}

void LogManager::ReportOpenFailure(const char* operation, int err) {
  if (openFailed_) return;
  openFailed_ = true;
  const std::string text = std::string("LogManager::") + operation + ": can't open log file " +
                           path_ + ": " + std::strerror(err) + " (will retry)";
  std::fprintf(stderr, "%s\n", text.c_str());
  if ((flags_ & kFlagCallback) != 0 && callback_ != nullptr) {
    int handled = 0;
    callback_(2, kCategory, kSource, __LINE__, text.c_str(), text.c_str(), &handled, context_);
  }
}

std::string DefaultLogFileName(const std::tm& local) {
  char name[64];
  std::snprintf(name, sizeof name, "logfile_%04d%02d%02d_%02d%02d%02d.txt", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return name;
}

}  // namespace qtx
