// Stands in for the helper program under its name, Vorlan5Helper, until the real one lands:
// it parses the helper's command line and runs the plug-in process main.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/base/CommandLine.h"
#include "app/plugins/process/PluginProcessMain.h"

int main(int argc, char** argv) {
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
