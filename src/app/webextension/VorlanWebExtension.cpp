// The web-process extension WebKit loads from the extensions folder beside the program: it
// makes the web process the phone's home (the provider manager, the phone, the engine and
// the JSON-RPC server live here, so the page's calls stay synchronous) and binds the first
// page to it. Runs on the web process's main thread for the life of the process.
#include <webkit2/webkit-web-extension.h>

#include <csignal>
#include <cstdlib>

#include "app/base/CommonPaths.h"
#include "app/browser/CEF3RenderProcess.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/narvio/NarvioService.h"
#include "app/phone/Phone.h"

namespace {

constexpr const char* kSource = "VorlanWebExtension";

void StartPhone(IPhoneBase* root, AppLogger& logger) {
  auto* phone = dynamic_cast<CPhone*>(root);
  if (!phone) return;
  // Before the start: its first apply opens the debug log when "enable_debug_log" is set.
  phone->GetOptions().diagnostics.SetLogger(&logger);
  phone->Start();
  if (!phone->GetOptions().rpcApi.IsListening())
    LogApp(kSource, __LINE__, eLogLevelInfo, u"The JSON-RPC server is not listening in the web process.");
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  // A peer that closes a connection while we write fails that connection, not the page.
  std::signal(SIGPIPE, SIG_IGN);
  InstallPhoneFactory();
  // WebKit's program runs this process: the UI process names ours, where the plug-ins, the
  // helper program and the phone's resources are.
  if (userData && g_variant_is_of_type(const_cast<GVariant*>(userData), G_VARIANT_TYPE_STRING))
    SetApplicationFolder(UTF8ToU16(g_variant_get_string(const_cast<GVariant*>(userData), nullptr)));
  // The same settings from the environment as the program's own (the web process inherits it).
  if (const char* key = std::getenv("VORLAN_PASSWORD_KEY")) SetPasswordKeyText(key);
  if (const char* url = std::getenv("VORLAN_NARVIO_URL")) CNarvioService::SetBaseAddressOverride(url);
  // Both live as long as the web process: WebKit never unloads an extension.
  static auto* host = new CCEF3RenderProcess(&StartPhone);
  static auto* pageHost = new webkit_web::CWebPageHost(extension, host);
  host->SetPageHost(pageHost);
}
