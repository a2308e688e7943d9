// bench_browser_binding: the cost of the page binding against the cheapest native property a
// JavaScriptCore class can have, twice. First in a script context of this program's own over
// the test phone; then in a real web view (under a display and a bus of its own, as the
// web-view tests have them) with our web-process extension and the real phone, beside a module
// of the bench that puts the bare class into the page. Each time: 100,000 reads of the bare
// class's constant (the anchor), 100,000 reads of a phone property through the binding, and
// 100,000 calls of a phone method with two arguments; the script measures with
// performance.now() or Date.now(), this program prints the ratios.
// Aims: reads at most 3x the anchor, calls at most 4x.
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "BindingObjects.h"
#include "TestPageScheme.h"
#include "WebKitTestDisplay.h"
#include "app/browser/CEF3APIProvider.h"
#include "app/browser/CEF3RenderProcess.h"
#include "platform/webkit/web/MainContext.h"
#include "peer/temp_folder.h"

namespace {

JSCValue* ConstantGetter(gpointer, gpointer) { return jsc_value_new_number(jsc_context_get_current(), 42); }

double Measure(JSCContext* context, const char* loopBody) {
  char script[512];
  std::snprintf(
      script, sizeof script,
      "(function () { var now = (typeof performance !== 'undefined') ? function () { return performance.now(); }"
      " : Date.now; var sink = 0; var t0 = now(); for (var i = 0; i < 100000; i++) { %s } var t1 = now();"
      " globalThis.sink = sink; return t1 - t0; })()",
      loopBody);
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  const double ms = value ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  return ms;
}

void Print(const char* where, double anchorMs, double readMs, double callMs) {
  std::printf("%s\n", where);
  std::printf("anchor reads   %8.2f ms\n", anchorMs);
  std::printf("binding reads  %8.2f ms  %.2fx the anchor (aim: at most 3x)\n", readMs, readMs / anchorMs);
  std::printf("binding calls  %8.2f ms  %.2fx the anchor (aim: at most 4x)\n", callMs, callMs / anchorMs);
}

#ifdef VORLAN_WEB_EXTENSION
// The page's "name=milliseconds" reports.
void OnReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* reports = static_cast<std::map<std::string, std::string>*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string entry = text ? text : "";
  g_free(text);
  const size_t equals = entry.find('=');
  if (equals != std::string::npos) (*reports)[entry.substr(0, equals)] = entry.substr(equals + 1);
}

void ServePage(WebKitURISchemeRequest* request, gpointer) {
  webkit_test::ServeFolderFile(request, VORLAN_BENCH_PAGE_DIR);
}

// The three figures measured by the page of a real web view; false when it did not report.
bool MeasureInWebView(double& anchorMs, double& readMs, double& callMs) {
  webkit_test::TestDisplay display;
  if (!display.Start()) {
    std::fprintf(stderr, "web view: the display, the bus or GTK did not start\n");
    return false;
  }
  // The phone of the web process gets a home of its own, without its JSON-RPC server.
  std::string pattern = peertest::TempPattern("vorlan-bench-");
  if (!::mkdtemp(pattern.data())) return false;
  const std::string home = pattern;
  std::filesystem::create_directories(home + "/data/Vorlan5");
  std::filesystem::create_directories(home + "/extensions");
  std::ofstream(home + "/data/Vorlan5/Config.xml")
      << "<?xml version=\"1.0\"?>\n<options>\n<rpc_api>\n  <enabled>false</enabled>\n</rpc_api>\n</options>\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  std::error_code ec;
  std::filesystem::create_symlink(VORLAN_WEB_EXTENSION, home + "/extensions/libvorlan5_web_extension.so", ec);
  std::filesystem::create_symlink(VORLAN_BENCH_ANCHOR, home + "/extensions/bench_binding_anchor.so", ec);

  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
  webkit_web_context_set_web_extensions_directory(context, (home + "/extensions").c_str());
  webkit_web_context_set_sandbox_enabled(context, FALSE);
  webkit_web_context_register_uri_scheme(context, "vorlan-bench", ServePage, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "vorlan-bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::map<std::string, std::string> reports;
  webkit_user_content_manager_register_script_message_handler(content, "report");
  g_signal_connect(content, "script-message-received::report", G_CALLBACK(OnReport), &reports);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "vorlan-bench:///index.html");
  const bool done = webkit_test::RunUntil([&] { return reports.count("error") || reports.count("calls"); },
                                          std::chrono::seconds(120));
  if (reports.count("error")) std::fprintf(stderr, "web view: the page failed: %s\n", reports["error"].c_str());
  const bool measured = done && reports.count("calls") && reports.count("anchor") && reports.count("reads");
  if (measured) {
    anchorMs = std::atof(reports["anchor"].c_str());
    readMs = std::atof(reports["reads"].c_str());
    callMs = std::atof(reports["calls"].c_str());
  }
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  webkit_test::RunUntil([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  display.Stop();
  std::filesystem::remove_all(home, ec);
  return measured;
}
#endif

}  // namespace

int main() {
#ifdef VORLAN_WEB_EXTENSION
  // The web view first: once this process has run a script context of its own, WebKit's view
  // here never starts its load.
  double pageAnchorMs = 0, pageReadMs = 0, pageCallMs = 0;
  if (!MeasureInWebView(pageAnchorMs, pageReadMs, pageCallMs)) return 1;
  Print("in a web view, with the real phone in its web process", pageAnchorMs, pageReadMs, pageCallMs);
#endif
  using binding_test::TestRoot;
  webkit_web::MarkMainContextThread();
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  SetPhoneFactory([](IApplicationMessageSender*) -> IPhoneBase* { return new TestRoot(); });
  if (!manager.Start(nullptr, nullptr, &CCEF3RenderProcess::PostSchedulerTask)) return 1;
  JSCContext* context = jsc_context_new();
  auto provider = std::make_unique<CCEF3APIProvider>();
  provider->SetContext(context);
  manager.AddProvider(provider.get());

  static int anchorInstance = 0;
  JSCClass* bare = jsc_context_register_class(context, "BenchAnchor", nullptr, nullptr, nullptr);
  jsc_class_add_property(bare, "value", JSC_TYPE_VALUE, G_CALLBACK(ConstantGetter), nullptr, nullptr, nullptr);
  JSCValue* anchor = jsc_value_new_object(context, &anchorInstance, bare);
  jsc_context_set_value(context, "anchor", anchor);

  // Warm both paths once so that neither pays for the first compilation.
  Measure(context, "sink += anchor.value; sink += vorlanAPI.number; vorlanAPI.count(1, 2);");
  const double anchorMs = Measure(context, "sink += anchor.value;");
  const double readMs = Measure(context, "sink += vorlanAPI.number;");
  const double callMs = Measure(context, "sink += vorlanAPI.count(1, 2);");
  Print("in a script context of this program", anchorMs, readMs, callMs);

  g_object_unref(anchor);
  manager.RemoveProvider(provider.get());
  provider.reset();
  manager.DestroyRootObject();
  manager.GetScheduler().Stop();
  g_object_unref(context);

  return 0;
}
