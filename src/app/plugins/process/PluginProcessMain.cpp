// The plug-in process main.
#include "app/plugins/process/PluginProcessMain.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>

#include "app/base/CommandLine.h"
#include "app/framework/TextConvert.h"
#include "app/plugins/process/ExternalPluginIPCClient.h"

namespace {
// The leading decimal digits ("123x" gives 123); 0 when there are none or too many.
int LeadingPort(const std::u16string& text) {
  long long value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    if (value > 0x7fffffff) return 0;
  }
  return static_cast<int>(value);
}
}  // namespace

int PluginProcessMain(const CCommandLineParser& options) {
  const std::u16string port = options.GetOptionValue("plugin-port");
  if (port.empty()) return 8;
  const std::u16string id = options.GetOptionValue("plugin-id");
  if (id.empty()) return 9;
  if (options.HasOption("debug-plugin")) {
    std::cout << "Plugin " << U16ToUTF8(id) << " process " << ::getpid() << " waiting for debugger to attach"
              << std::endl;
    ::pause();
  }
  try {
    auto client = std::make_unique<CExternalPluginIPCClient>(U16ToUTF8(id), LeadingPort(port));
    const int result = client->Run();
    client.reset();
    return result;
  } catch (...) {
    return 6;
  }
}
