// The page binding in a real web view: WebKitGTK under an Xvfb and a D-Bus session bus of the
// test's own, our web-process extension (with the phone, its engine and its JSON-RPC server in
// the web process), and a test page whose scripts report each check to the test through a
// script message handler. The test drives what only the shell can: the messages to the phone,
// the second load, the popup's check and a "file" address. A second web context loads the
// tests' own module instead, whose phone is the binding tests' test phone.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestPageScheme.h"
#include "WebKitTestDisplay.h"
#include "app/browser/PhoneMessages.h"
#include "peer/peer_port.h"
#include "peer/temp_folder.h"

// Fontconfig keeps its caches until the process ends and frees them only when asked to,
// which GTK never does: not a leak of ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace {

constexpr char kScheme[] = "vorlan-test";

// The test page's files, served from the source tree under the test's own scheme.
void ServePageFile(WebKitURISchemeRequest* request, gpointer) {
  webkit_test::ServeFolderFile(request, VORLAN_WEBVIEW_PAGE_DIR);
}

class WebViewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(display_.Start()) << "the display, the bus or GTK did not start";
    home_ = peertest::MakeTempFolder("vorlan-webview");
    ASSERT_FALSE(home_.empty());
    for (const char* sub : {"/data", "/data/Vorlan5", "/config", "/cache", "/tmp"})
      ASSERT_EQ(g_mkdir_with_parents((home_ + sub).c_str(), 0700), 0);
    // The phone of the web process reads its settings from here; its JSON-RPC server takes a
    // port of its own, so suites side by side do not meet. Its check for updates at start is
    // off, as a user may set it: its answer ("update_check") would come to the page's "phone"
    // callback at a moment of its own, among the notices the test sends.
    std::ofstream(home_ + "/data/Vorlan5/Config.xml")
        << "<?xml version=\"1.0\"?>\n<options>\n<general>\n  <check_for_updates>false</check_for_updates>\n"
        << "</general>\n<rpc_api>\n  <enabled>true</enabled>\n  <port>" << peertest::FreeLoopbackPort()
        << "</port>\n</rpc_api>\n</options>\n";
    for (auto [name, sub] : {std::pair{"HOME", ""},
                             {"XDG_DATA_HOME", "/data"},
                             {"XDG_CONFIG_HOME", "/config"},
                             {"XDG_CACHE_HOME", "/cache"},
                             {"TMPDIR", "/tmp"}})
      ::setenv(name, (home_ + sub).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
#ifdef VORLAN_ASAN_RUNTIME
    // WebKit's web process is not built with the sanitizers our extension is built with: their
    // runtime must come first there. Its own leaks are WebKit's, not ours. This process read
    // its options at start, so they stay as they are here.
    ::setenv("LD_PRELOAD", VORLAN_ASAN_RUNTIME, 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
#endif
  }
  void TearDown() override {
    ::unsetenv("LD_PRELOAD");
    display_.Stop();
    if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
  }

 private:
  webkit_test::TestDisplay display_;
  std::string home_;
};

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WebViewEnvironment);

using webkit_test::RunUntil;

class WebViewBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
    webkit_web_context_set_web_extensions_directory(context_, ExtensionsFolder());
    webkit_web_context_set_sandbox_enabled(context_, FALSE);
    webkit_web_context_register_uri_scheme(context_, kScheme, ServePageFile, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content_, "report");
    g_signal_connect(content_, "script-message-received::report", G_CALLBACK(OnReport), this);
    view_ = NewView(nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnTerminated), this);
    window_ = Show(view_);
  }
  void TearDown() override {
    for (GtkWidget* window : {popupWindow_, window_})
      if (window) gtk_widget_destroy(window);
    g_object_unref(content_);
    g_object_unref(context_);
    RunUntil([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  }

  // Where WebKit finds the web-process module it loads: ours, with the real phone.
  virtual const char* ExtensionsFolder() const { return VORLAN_WEB_EXTENSIONS_DIR; }

  WebKitWebView* NewView(WebKitWebView* related) {
    auto* view = static_cast<GObject*>(
        related
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    return WEBKIT_WEB_VIEW(view);
  }
  static GtkWidget* Show(WebKitWebView* view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    return window;
  }

  static void OnReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebViewBindingTest*>(data);
    // The page posts "name=value".
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const std::string entry = text ? text : "";
    g_free(text);
    const size_t equals = entry.find('=');
    self->reports_[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
    auto* self = static_cast<WebViewBindingTest*>(data);
    self->popup_ = self->NewView(view);
    self->popupWindow_ = Show(self->popup_);
    return GTK_WIDGET(self->popup_);
  }
  static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebViewBindingTest*>(data);
    std::string entry = webkit_user_message_get_name(message);
    for (const CVariant& argument : browser::TupleToArguments(webkit_user_message_get_parameters(message)))
      entry += " " + std::string(argument.GetText().begin(), argument.GetText().end());
    self->messages_.push_back(entry);
    return TRUE;
  }
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
    static_cast<WebViewBindingTest*>(data)->failedLoads_.push_back(uri);
    return FALSE;
  }
  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<WebViewBindingTest*>(data)->terminated_ = true;
  }

  // A message to the phone in the web process, as the shell sends it.
  void SendToPhone(const std::string& name, const std::vector<CVariant>& arguments) {
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(name.c_str(), browser::ArgumentsToTuple(arguments)), nullptr, nullptr, nullptr);
  }
  void Run(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  bool WaitFor(const std::string& name) {
    return RunUntil([&] { return terminated_ || reports_.count(name) > 0; }) && !terminated_;
  }
  bool HasMessage(const std::string& entry) const {
    for (const std::string& m : messages_)
      if (m == entry) return true;
    return false;
  }
  std::string Report(const std::string& name) { return reports_.count(name) ? reports_[name] : "(none)"; }

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebView* popup_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* popupWindow_ = nullptr;
  std::map<std::string, std::string> reports_;
  std::vector<std::string> messages_;
  std::vector<std::string> failedLoads_;
  bool terminated_ = false;
};

TEST_F(WebViewBindingTest, ThePageDrivesThePhoneOfItsWebProcess) {
  webkit_web_view_load_uri(view_, "vorlan-test:///index.html");
  ASSERT_TRUE(WaitFor("ready")) << "the page never reported";
  const std::map<std::string, std::string> first = {
      {"type", "object"},
      {"functionBack", "true"},
      {"date", "2021-06-07 08:09:10"},
      {"detached", "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      {"register", "0"},
      {"registerAgain", "0"},
      {"caption", "0"},
      {"defaultAccount", "0:true"},
  };
  for (const auto& [name, expected] : first) EXPECT_EQ(Report(name), expected) << name;
  // The phone's own start-up commands come too; the caption is among them.
  ASSERT_TRUE(RunUntil([&] { return HasMessage("setWindowCaption Binding test"); }));
  // The page's console lines go to the UI process too (for its page log), with their address.
  ASSERT_TRUE(
      RunUntil([&] { return HasMessage("vorlan:console  vorlan-test:///index.html  a console line of the page"); }));

  // The shell's notices reach the phone; its "phone" callback is the one registered last.
  SendToPhone("oncommandline", {CVariant(u"Vorlan5"), CVariant(u"--testing")});
  SendToPhone("onwindowstatechanged", {CVariant(u"minimized"), CVariant(u"second")});
  ASSERT_TRUE(WaitFor("phoneCallback"));
  EXPECT_EQ(Report("phoneCallback"), "minimized|second");
  EXPECT_EQ(Report("firstCallback"), "(none)");

  Run(view_, "withTestObjects()");
  ASSERT_TRUE(WaitFor("popupKept")) << Report("testObject") << " " << Report("sharedMethod") << " " << Report("error");
  const std::map<std::string, std::string> objects = {
      {"testObject", "object"},
      {"sharedMethod", "true"},
      {"constant", "56"},
      {"sameObject", "true"},
      {"write", "7"},
      // Gone while its JavaScript object stays: found nowhere among the live objects.
      {"destroyed", "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      // Popups share the web process, not the phone.
      {"popupOwn", "undefined"},
      {"popupKept", "object"},
  };
  for (const auto& [name, expected] : objects) EXPECT_EQ(Report(name), expected) << name;

  // The page's next window object ends its provider; the popup still holds the old root.
  webkit_web_view_load_uri(view_, "vorlan-test:///index.html?again");
  ASSERT_TRUE(WaitFor("again"));
  EXPECT_EQ(Report("again"), "object:true");
  Run(popup_, "afterOpenerLeft()");
  ASSERT_TRUE(WaitFor("afterReload"));
  EXPECT_EQ(Report("afterReload"), "The API provider has already been destroyed");

  // No file of the disk reaches the page, whoever asks for it: the web process cancels the
  // request and the view is left empty.
  std::string hostname;
  ASSERT_TRUE(g_file_test("/etc/hostname", G_FILE_TEST_EXISTS));
  {
    gchar* text = nullptr;
    ASSERT_TRUE(g_file_get_contents("/etc/hostname", &text, nullptr, nullptr));
    hostname = g_strstrip(text);
    g_free(text);
  }
  webkit_web_view_load_uri(view_, "file:///etc/hostname");
  ASSERT_TRUE(RunUntil([&] {
    const char* uri = webkit_web_view_get_uri(view_);
    return terminated_ || !failedLoads_.empty() ||
           (!webkit_web_view_is_loading(view_) && uri && std::string(uri) != "file:///etc/hostname");
  }));
  Run(view_,
      "window.webkit.messageHandlers.report.postMessage('shown=' + "
      "(document.documentElement ? document.documentElement.textContent : ''))");
  ASSERT_TRUE(WaitFor("shown"));
  EXPECT_EQ(Report("shown").find(hostname), std::string::npos) << Report("shown");
  EXPECT_FALSE(terminated_);
}

// The same web-process host with the tests' module in place of ours: its phone is the binding
// tests' test phone, which gives the page what no real phone object does.
class TestPhoneWebViewTest : public WebViewBindingTest {
 protected:
  const char* ExtensionsFolder() const override { return VORLAN_TEST_PHONE_EXTENSION_DIR; }
};

TEST_F(TestPhoneWebViewTest, WideNumbersAndCallbacksFromAnotherThreadReachThePageAsTheyShould) {
  webkit_web_view_load_uri(view_, "vorlan-test:///testphone.html");
  ASSERT_TRUE(WaitFor("threadCallback")) << "fired: " << Report("fired");
  const std::map<std::string, std::string> expected = {
      {"big", "number:1"},  // a LONG of 2^32+1: its low 32 bits
      {"size", "number:7"},
      {"number", "-5"},
      {"onMainContext", "true"},
      {"register", "0"},
      {"fired", "1"},
      // Fired from another thread: run on the main context once the firing call had returned.
      {"threadCallback", "true|true|from a thread|7"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Report(name), value) << name;
  EXPECT_FALSE(terminated_);
}

// The page ends the phone from inside a callback the provider runs: the provider and the phone
// stay until the call has unwound (they were freed beneath it), then go and the shell is told.
TEST_F(TestPhoneWebViewTest, APhoneEndedFromAPageCallbackGoesOnceTheCallIsOver) {
  webkit_web_view_load_uri(view_, "vorlan-test:///shutdown.html");
  ASSERT_TRUE(WaitFor("fired"));
  ASSERT_TRUE(RunUntil([&] { return terminated_ || HasMessage("shutdown"); }));
  EXPECT_EQ(Report("inCallback"), "object");
  EXPECT_EQ(Report("fired"), "1");
  EXPECT_TRUE(HasMessage("shutdown"));
  EXPECT_FALSE(terminated_);
}

}  // namespace
