// Stands in for the helper program under its name, Vorlan5Helper, until the real one lands:
// it parses the helper's command line and runs the plug-in process main.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/base/CommandLine.h"
#include "app/plugins/process/PluginProcessMain.h"

namespace {

const char* gTermNote = nullptr;

void NoteTermination(int) {
  int fd = ::open(gTermNote, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "SIGTERM", 7);
    ::close(fd);
  }
  ::_exit(128 + SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  // Rows that see how the host ends a plug-in that never stops name a file here: SIGTERM
  // writes "SIGTERM" into it.
  if ((gTermNote = std::getenv("VORLAN_TEST_HELPER_TERM")) != nullptr) ::signal(SIGTERM, NoteTermination);
  // Rows that need the host before its plug-in connects name a FIFO here: the stand-in
  // waits for one byte from it first.
  if (const char* hold = std::getenv("VORLAN_TEST_HELPER_HOLD")) {
    int fd = ::open(hold, O_RDONLY | O_CLOEXEC);
    char byte = 0;
    if (fd >= 0) (void)!::read(fd, &byte, 1);
    if (fd >= 0) ::close(fd);
  }
  std::vector<CVariant> arguments;
  ArgumentsToVariants(argc, argv, arguments);
  CCommandLineParserHelper parser;
  if (!parser.Parse(arguments)) return 1;
  if (!parser.HasOption("start-plugin-process")) return 1;
  return PluginProcessMain(parser);
}
