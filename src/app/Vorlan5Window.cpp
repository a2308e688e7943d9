// The window program, started by the main program (Vorlan5 beside it) in its place when a start
// asks for the window; SIGINT and SIGTERM take the window's quit path. Started on its own it
// behaves as the main program does, the headless mode included.
#include <vector>

#include "app/browser/CEF3Application.h"
#include "app/shell/ProgramStart.h"
#include "app/shell/StopSignals.h"
#include "app/shell/window/VorlanApp.h"
#include "utils/base/memory_return.h"

int main(int argc, char** argv) {
  qtx::utils::SetProgramAllocator();  // before any thread
  LeaveGLForSoftwarePaint();
  std::vector<CVariant> arguments = PrepareProgram(argc, argv);
  CVorlanApp application;
  CStopSignals stopSignals([&application] { application.RequestStop(); });
  command_line::ExitCode status = 0;
  // True only in the window mode: the browser host is initialised, the window comes next.
  if (application.Run(arguments, status)) status = application.RunWindowed();
  return status;
}
