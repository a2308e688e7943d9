// The main program: the headless JSON-RPC server ("--start-as-rpc-api-server"), the help and
// the single-instance hand-over of its starts; SIGINT and SIGTERM end it cleanly. A start that
// asks for the window becomes the window program beside it (Vorlan5Window.cpp).
#include <csignal>
#include <cstdlib>
#include <vector>

#include "app/base/CommandLine.h"
#include "app/framework/Tools.h"
#include "app/narvio/NarvioService.h"
#include "app/phone/Phone.h"
#include "app/shell/ContainerApplicationCommon.h"
#include "app/shell/StopSignals.h"
#include "app/shell/WindowProgram.h"

int main(int argc, char** argv) {
  // A peer that closes a connection while we write fails that connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<CVariant> arguments;
  ArgumentsToVariants(argc, argv, arguments);
  InstallPhoneFactory();
  // The key that scrambles stored passwords; no option holds it.
  if (const char* key = std::getenv("VORLAN_PASSWORD_KEY")) SetPasswordKeyText(key);
  // The transcription service's address instead of the build's (https only).
  if (const char* url = std::getenv("VORLAN_NARVIO_URL")) CNarvioService::SetBaseAddressOverride(url);

  command_line::ExitCode status = 0;
  bool window = false;
  {
    CContainerApplicationCommon application;
    CStopSignals stopSignals([&application] { application.StopRPCStandalone(); });
    window = application.Run(arguments, status);
  }
  // Everything of this start is gone (the stop signals' thread joined): the window program
  // starts from a process as fresh as an exec makes it.
  if (window) status = ExecWindowProgram(argv);
  return status;
}
