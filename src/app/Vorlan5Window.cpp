// The window program, started by the main program (Vorlan5 beside it) in its place when a start
// asks for the window; SIGINT and SIGTERM take the window's quit path. Started on its own it
// behaves as the main program does, the headless mode included.
#include <csignal>
#include <cstdlib>
#include <vector>

#include "app/base/CommandLine.h"
#include "app/framework/Tools.h"
#include "app/narvio/NarvioService.h"
#include "app/phone/Phone.h"
#include "app/shell/StopSignals.h"
#include "app/shell/window/VorlanApp.h"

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

  CVorlanApp application;
  CStopSignals stopSignals([&application] { application.RequestStop(); });
  command_line::ExitCode status = 0;
  // True only in the window mode: the browser host is initialised, the window comes next.
  if (application.Run(arguments, status)) status = application.RunWindowed();
  return status;
}
