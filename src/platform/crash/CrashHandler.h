// The in-process crash handler. InstallCrashHandler catches SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGSYS and SIGTRAP on an alternate signal stack; on a crash it writes a minidump
// (system information, the exception, the crashing thread with its registers and stack, the
// module list with build ids) as "pending/<uuid>.dmp" of the database with the annotations
// beside it, then lets the signal end the process as it would have. Everything the handler
// needs is prepared here: it makes only async-signal-safe calls.
#pragma once

#include <map>
#include <string>

namespace platform::crash {

using Annotations = std::map<std::string, std::string>;

// Installs (or, called again, re-prepares) the handler for this process over the database
// folder; false when the folder or the signal stack cannot be set up. The dump's name is
// chosen here, so one process writes at most one report.
bool InstallCrashHandler(const std::string& database, const Annotations& annotations);
// The shell's side of "starthandlingcrashes": the phone's process (handlerProcessId) handles
// its own crashes, and this process installs the same handler over the same database, its
// annotations naming that process. False when the handler cannot be installed.
bool ConnectCrashHandler(int handlerProcessId, const std::string& database);
// The dump file the installed handler would write; empty before an install.
std::string PendingDumpPath();

}  // namespace platform::crash
