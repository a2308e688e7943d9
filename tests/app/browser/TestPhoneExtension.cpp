// The web-view tests' own web-process module, loaded in place of ours from a folder of its own:
// the same host of the web process (the first page, its window objects and their providers,
// the scheduler's jobs on the main context), with the binding tests' test phone as the phone.
// A page reaches through it what no real phone object gives a page: a LONG wider than 32 bits
// and a callback fired from another thread. Web process main thread.
#include <webkit2/webkit-web-extension.h>

#include "BindingObjects.h"
#include "app/browser/CEF3RenderProcess.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  SetPhoneFactory([](IApplicationMessageSender*) -> IPhoneBase* { return new binding_test::TestRoot(); });
  // Both live as long as the web process, as ours do.
  static auto* host = new CCEF3RenderProcess(nullptr);
  static auto* pageHost = new webkit_web::CWebPageHost(extension, host);
  host->SetPageHost(pageHost);
}
