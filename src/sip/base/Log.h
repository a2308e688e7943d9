// Logging facility of the SIP stack: levels, named subsystems with optional own levels,
// and one process-wide destination (standard output or error, syslog, or an external
// logger that receives each finished line). The engine's log manager installs itself as
// the external logger so stack and engine lines share one route. Any thread.
#pragma once

#include <atomic>
#include <sstream>
#include <string>
#include <string_view>

namespace sip {

class Subsystem;
class ExternalLogger;

class Log {
 public:
  // Where lines go. File and VSDebugWindow are not kept by this stack and go to standard
  // error; OnlyExternal* deliver only to the external logger.
  enum Type {
    Cout = 0,
    Syslog = 1,
    File = 2,
    Cerr = 3,
    VSDebugWindow = 4,
    OnlyExternal = 5,
    OnlyExternalNoHeaders = 6,
  };

  // A line is logged when its level is at or below the threshold; None (-1) lines always pass.
  enum Level {
    None = -1,
    Crit = 2,
    Err = 3,
    Warning = 4,
    Info = 6,
    Debug = 7,
    Stack = 8,
  };

  enum MessageStructure { Unstructured = 0, JsonCee = 1 };

  // Sets the destination for every later line. The external logger is not owned and must
  // stay alive until another initialize() replaces it. syslogFacility is a name such as
  // "LOG_DAEMON" or "LOG_LOCAL0" (unknown names use LOG_DAEMON).
  static void initialize(Type type, Level level, const std::string& appName,
                         ExternalLogger* externalLogger = nullptr,
                         const std::string& syslogFacility = "LOG_DAEMON",
                         MessageStructure structure = Unstructured,
                         const std::string& instanceName = std::string());

  static void setLevel(Level level);
  static Level level();
  static Type type();

  // True when a line of this level for this subsystem would be delivered: the subsystem's
  // own level when it has one, else the global level.
  static bool isLogging(Level level, const Subsystem& subsystem);

  // Formats and delivers one line (no level check: callers ask isLogging first).
  // file may be a path; only its last component is shown.
  static void emit(Level level, const Subsystem& subsystem, const char* file, int line,
                   const char* function, std::string_view message);

  // "CRIT", "ERR", "WARNING", "INFO", "DEBUG", "STACK", "NONE"
  static const char* levelName(Level level);
};

// A named source of log lines ("SIP", "TRANSPORT", "WRAPPER", ...). Level None means the
// global level decides.
class Subsystem {
 public:
  explicit Subsystem(std::string name, Log::Level level = Log::None)
      : name_(std::move(name)), level_(level) {}
  virtual ~Subsystem() = default;
  Subsystem(const Subsystem&) = delete;
  Subsystem& operator=(const Subsystem&) = delete;

  const std::string& getSubsystem() const { return name_; }
  Log::Level getLevel() const { return static_cast<Log::Level>(level_.load()); }
  void setLevel(Log::Level level) { level_.store(level); }

  // The stack's own subsystems.
  static Subsystem APP;
  static Subsystem CONTENTS;
  static Subsystem DNS;
  static Subsystem DUM;
  static Subsystem PRESENCE;
  static Subsystem SDP;
  static Subsystem SIP;
  static Subsystem TRANSPORT;
  static Subsystem TRANSACTION;
  static Subsystem STATS;
  static Subsystem TEST;

 private:
  std::string name_;
  std::atomic<int> level_;
};

// Receives every finished line when installed through Log::initialize. message is the
// bare text, messageWithHeaders the same text behind the standard header (empty for
// OnlyExternalNoHeaders). Returning false ends the line's delivery; true lets a Cout,
// Cerr or Syslog destination print it as well. Called on the logging thread with no lock
// of the facility held.
class ExternalLogger {
 public:
  virtual ~ExternalLogger() = default;
  virtual bool operator()(Log::Level level, const Subsystem& subsystem,
                          const std::string& appName, const char* file, int line,
                          const std::string& message, const std::string& messageWithHeaders,
                          const std::string& instanceName) = 0;
};

}  // namespace sip

// Builds a line only when it will be delivered:
//   SIP_LOG(sip::Log::Info, sip::Subsystem::TRANSPORT, "bound " << port);
#define SIP_LOG(level, subsystem, stream_expr)                                        \
  do {                                                                                 \
    if (::sip::Log::isLogging((level), (subsystem))) {                                 \
      std::ostringstream sip_log_stream_;                                              \
      sip_log_stream_ << stream_expr;                                                  \
      ::sip::Log::emit((level), (subsystem), __FILE__, __LINE__, __func__,             \
                       sip_log_stream_.str());                                         \
    }                                                                                  \
  } while (0)

#define SIP_STACK_LOG(subsystem, e) SIP_LOG(::sip::Log::Stack, subsystem, e)
#define SIP_DEBUG_LOG(subsystem, e) SIP_LOG(::sip::Log::Debug, subsystem, e)
#define SIP_INFO_LOG(subsystem, e) SIP_LOG(::sip::Log::Info, subsystem, e)
#define SIP_WARNING_LOG(subsystem, e) SIP_LOG(::sip::Log::Warning, subsystem, e)
#define SIP_ERR_LOG(subsystem, e) SIP_LOG(::sip::Log::Err, subsystem, e)
#define SIP_CRIT_LOG(subsystem, e) SIP_LOG(::sip::Log::Crit, subsystem, e)
