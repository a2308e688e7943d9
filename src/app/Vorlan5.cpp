// The main program: the headless JSON-RPC server ("--start-as-rpc-api-server"), the help and
// the single-instance hand-over of its starts; SIGINT and SIGTERM end it cleanly. A start that
// asks for the window becomes the window program beside it (Vorlan5Window.cpp).
#include <vector>

#include "app/shell/ContainerApplicationCommon.h"
#include "app/shell/ProgramStart.h"
#include "app/shell/StopSignals.h"
#include "app/shell/WindowProgram.h"
#include "utils/base/memory_return.h"

int main(int argc, char** argv) {
  qtx::utils::SetProgramAllocator();  // before any thread
  std::vector<CVariant> arguments = PrepareProgram(argc, argv);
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
