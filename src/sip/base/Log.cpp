// Logging facility of the SIP stack; see Log.h.
#include "sip/base/Log.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "utils/base/uri_password_mask.h"

namespace sip {

Subsystem Subsystem::APP("APP");
Subsystem Subsystem::CONTENTS("CONTENTS");
Subsystem Subsystem::DNS("DNS");
Subsystem Subsystem::DUM("DUM");
Subsystem Subsystem::PRESENCE("PRESENCE");
Subsystem Subsystem::SDP("SDP");
Subsystem Subsystem::SIP("SIP");
Subsystem Subsystem::TRANSPORT("TRANSPORT");
Subsystem Subsystem::TRANSACTION("TRANSACTION");
Subsystem Subsystem::STATS("STATS");
Subsystem Subsystem::TEST("TEST");

namespace {

struct Config {
  Log::Type type = Log::Cerr;
  std::string appName;
  ExternalLogger* external = nullptr;
  int syslogFacility = LOG_DAEMON;
  std::string instanceName;
};

// Configuration other than the level. Copied out under the mutex so that no facility lock
// is held while a line is delivered: the external logger takes locks of its own and also
// calls initialize() (lock order would otherwise invert).
std::mutex& configMutex() {
  static std::mutex m;
  return m;
}
Config& config() {
  static Config c;
  return c;
}
std::atomic<int> gLevel{Log::Err};

int facilityByName(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } kTable[] = {
      {"LOG_DAEMON", LOG_DAEMON}, {"LOG_USER", LOG_USER},     {"LOG_LOCAL0", LOG_LOCAL0},
      {"LOG_LOCAL1", LOG_LOCAL1}, {"LOG_LOCAL2", LOG_LOCAL2}, {"LOG_LOCAL3", LOG_LOCAL3},
      {"LOG_LOCAL4", LOG_LOCAL4}, {"LOG_LOCAL5", LOG_LOCAL5}, {"LOG_LOCAL6", LOG_LOCAL6},
      {"LOG_LOCAL7", LOG_LOCAL7},
  };
  for (const auto& e : kTable) {
    if (name == e.name) return e.value;
  }
  return LOG_DAEMON;
}

int syslogPriority(Log::Level level) {
  switch (level) {
    case Log::Crit: return LOG_CRIT;
    case Log::Err: return LOG_ERR;
    case Log::Warning: return LOG_WARNING;
    case Log::Info: return LOG_INFO;
    default: return LOG_DEBUG;
  }
}

const char* baseName(const char* file) {
  if (file == nullptr) return "";
  const char* slash = std::strrchr(file, '/');
  return slash != nullptr ? slash + 1 : file;
}

// "LEVEL | yyyymmdd-hhmmss.mmm | app | SUBSYSTEM | tid | file:line | "
std::string header(Log::Level level, const Subsystem& subsystem, const std::string& appName,
                   const char* file, int line) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  char stamp[64];  // room for any value the fields can hold
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(ts.tv_nsec / 1000000));
  std::string h;
  h.reserve(96);
  h += Log::levelName(level);
  h += " | ";
  h += stamp;
  h += " | ";
  if (!appName.empty()) {
    h += appName;
    h += " | ";
  }
  h += subsystem.getSubsystem();
  h += " | ";
  h += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  h += " | ";
  h += baseName(file);
  h += ':';
  h += std::to_string(line);
  h += " | ";
  return h;
}

}  // namespace

void Log::initialize(Type type, Level level, const std::string& appName,
                     ExternalLogger* externalLogger, const std::string& syslogFacility,
                     MessageStructure /*structure: lines are always unstructured text*/,
                     const std::string& instanceName) {
  std::lock_guard<std::mutex> lock(configMutex());
  Config& c = config();
  c.type = type;
  c.appName = appName;
  c.external = externalLogger;
  c.syslogFacility = facilityByName(syslogFacility);
  c.instanceName = instanceName;
  gLevel.store(level);
}

void Log::setLevel(Level level) { gLevel.store(level); }

Log::Level Log::level() { return static_cast<Level>(gLevel.load()); }

Log::Type Log::type() {
  std::lock_guard<std::mutex> lock(configMutex());
  return config().type;
}

bool Log::isLogging(Level level, const Subsystem& subsystem) {
  Level threshold = subsystem.getLevel();
  if (threshold == None) threshold = Log::level();
  return static_cast<int>(level) <= static_cast<int>(threshold);
}

void Log::emit(Level level, const Subsystem& subsystem, const char* file, int line,
               const char* /*function*/, std::string_view message) {
  Config c;
  {
    std::lock_guard<std::mutex> lock(configMutex());
    c = config();
  }
  // Every line of the stack, the engine and the program passes here: a password in the user
  // part of an address (a dialled "sip:bob:secret@host", a request line) never leaves it.
  std::string text;
  if (!qtx::utils::MaskUriPasswords(message, text)) text = message;
  std::string withHeaders;
  if (c.type != OnlyExternalNoHeaders) {
    withHeaders = header(level, subsystem, c.appName, file, line);
    withHeaders += text;
  }
  if (c.external != nullptr) {
    const bool more = (*c.external)(level, subsystem, c.appName, file, line, text, withHeaders,
                                    c.instanceName);
    if (!more) return;
  }
  switch (c.type) {
    case OnlyExternal:
    case OnlyExternalNoHeaders:
      return;
    case Syslog:
      ::openlog(c.appName.empty() ? nullptr : c.appName.c_str(), LOG_PID, c.syslogFacility);
      ::syslog(syslogPriority(level), "%s", withHeaders.c_str());
      return;
    case Cout:
      std::fprintf(stdout, "%s\n", withHeaders.c_str());
      std::fflush(stdout);
      return;
    default:
      std::fprintf(stderr, "%s\n", withHeaders.c_str());
      return;
  }
}

const char* Log::levelName(Level level) {
  switch (level) {
    case Crit: return "CRIT";
    case Err: return "ERR";
    case Warning: return "WARNING";
    case Info: return "INFO";
    case Debug: return "DEBUG";
    case Stack: return "STACK";
    default: return "NONE";
  }
}

}  // namespace sip
