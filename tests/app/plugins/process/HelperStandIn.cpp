// Stands in for the helper program under its name, Vorlan5Helper, until the real one lands:
// it parses the helper's command line and runs the plug-in process main.
#include <vector>

#include "app/base/CommandLine.h"
#include "app/plugins/process/PluginProcessMain.h"

int main(int argc, char** argv) {
  std::vector<CVariant> arguments;
  ArgumentsToVariants(argc, argv, arguments);
  CCommandLineParserHelper parser;
  if (!parser.Parse(arguments)) return 1;
  if (!parser.HasOption("start-plugin-process")) return 1;
  return PluginProcessMain(parser);
}
