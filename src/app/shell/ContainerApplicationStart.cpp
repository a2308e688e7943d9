// The start-up decisions of the main program and its headless RPC-server mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/base/CommonPaths.h"
#include "app/base/EventLoop.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/shell/ContainerApplicationCommon.h"
#include "app/shell/PhoneRPCHost.h"

namespace {
constexpr const char* kSource = "ContainerApplicationCommon";
constexpr int kBasePort = 19940;

// A line break, the text, another line break, flushed.
void WriteLine(FILE* stream, const std::string& text) {
  std::fprintf(stream, "\n%s\n", text.c_str());
  std::fflush(stream);
}

// A file type in words.
std::string WhatIsThere(mode_t mode) {
  if (S_ISREG(mode)) return "a plain file";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something";
}

// The loop the provider manager's timer thread posts to. The timer belongs to the
// process-wide manager, so it is stopped and the wake-up made inert before the loop goes.
struct WakeTarget {
  std::mutex mutex;
  CEventLoop* loop = nullptr;
};
}  // namespace

bool CContainerApplicationCommon::Run(std::vector<CVariant>& arguments, command_line::ExitCode& status) {
  CCommandLineParserMain parser;
  parser.Parse(arguments);  // a failed parse is logged and leaves no options
  if (parser.HasOption("help")) {
    WriteLine(stdout, U16ToUTF8(GetMainHelpText(u"Vorlan5 command line", 80)));
    status = 0;
    return false;
  }
  if (parser.HasOption("vdi-show-ipc-port")) {
    WriteLine(stdout, std::to_string(kBasePort + GetPerUserPortOffset()));
    status = 0;
    return false;
  }
  if (!parser.HasOption("start-as-rpc-api-server")) return StartWindowMode(arguments, parser, status);
  if (EndsAtSingleInstance(arguments, parser.HasOption("use-vdi"), status)) return false;
  InitRPCStandalone(arguments, status);
  return false;
}

bool CContainerApplicationCommon::EndsAtSingleInstance(std::vector<CVariant>& arguments, bool useVdi,
                                                       command_line::ExitCode& status) {
  if (!CheckSingleInstance(arguments, useVdi)) return false;
  status = GetHandOverExitStatus();
  if (status != 0) {
    WriteLine(stderr, "The command line was not handed to the running instance.");
    return true;
  }
  // A start that ends here prints what became of its command line: the user sees nothing else.
  const std::string where = "127.0.0.1:" + std::to_string(handOverPort_);
  if (handOver_ == eHandOver_tag::kPortTaken) {
    WriteLine(stderr, "The single-instance port is taken and nothing there took the command line.");
  } else if (!handOverWritten_) {
    WriteLine(stderr, "The command line could not be written to the running instance at " + where + ".");
  } else if (acknowledged_) {
    WriteLine(stderr, "The command line was handed to the running instance at " + where + ".");
  } else {
    WriteLine(stderr, "The running instance at " + where + " did not acknowledge the command line within " +
                          std::to_string(kAcknowledgementWait.count() / 1000) +
                          " s: a headless phone does not act on command lines.");
  }
  return true;
}

// The window mode is another program's: this one only says that it is wanted.
bool CContainerApplicationCommon::StartWindowMode(std::vector<CVariant>& /*arguments*/,
                                                  const CCommandLineParserMain& /*parser*/,
                                                  command_line::ExitCode& /*status*/) {
  return true;
}

void CContainerApplicationCommon::InitRPCStandalone(std::vector<CVariant>& arguments, command_line::ExitCode& status) {
  // A data folder the program cannot enter would leave it serving on the defaults, with a
  // fresh token no one knows, unable to read or save its options: it says so and stops.
  const std::string data = U16ToUTF8(GetUserDataPath(u"Vorlan5"));
  struct stat found {};
  // Something else where the folder should be: "Permission denied" would send the user
  // looking at modes instead of at what is there.
  if (::stat(data.c_str(), &found) == 0 && !S_ISDIR(found.st_mode)) {
    WriteLine(stderr, "The data folder " + data + " cannot be used: " + WhatIsThere(found.st_mode) +
                          " is there, not a folder.");
    WriteLine(stdout, "Failed to start web socket API server.");
    status = 5;
    return;
  }
  if (::access(data.c_str(), R_OK | X_OK) != 0) {
    const int error = errno;
    WriteLine(stderr, "The data folder " + data + " cannot be used: " + std::strerror(error) + ".");
    WriteLine(stdout, "Failed to start web socket API server.");
    status = 5;
    return;
  }
  auto host = std::make_unique<CPhoneRPCHost>(this, arguments, [this] { StopRPCStandalone(); });
  auto loop = std::make_unique<CEventLoop>();
  auto wake = std::make_shared<WakeTarget>();
  wake->loop = loop.get();
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loop_ = loop.get();
    if (stopRequested_) loop->Stop();
  }
  auto poke = [wake]() {
    std::lock_guard<std::mutex> lock(wake->mutex);
    if (!wake->loop) return false;
    return wake->loop->Post([] { CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents(); });
  };
  if (host->Start(poke)) {
    WriteLine(stdout, "Started web socket API server.");
    loop->Run(0, false);
    status = 0;
  } else {
    WriteLine(stdout, "Failed to start web socket API server.");
    status = 5;
  }
  host.reset();
  // The provider manager outlives this mode: its timer thread must not reach the loop.
  CAPIProviderManager::GetInstance().GetScheduler().Stop();
  {
    std::lock_guard<std::mutex> lock(wake->mutex);
    wake->loop = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loop_ = nullptr;
  }
  loop.reset();
}

void CContainerApplicationCommon::StopRPCStandalone() {
  std::lock_guard<std::mutex> lock(loopMutex_);
  stopRequested_ = true;
  if (loop_) loop_->Stop();
}
