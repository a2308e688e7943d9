// The browser host in the UI process with a real web view under an Xvfb of the test's own:
// initialisation outcomes, the page served from a skin the skin tool packed, the alert rule of
// missing files, the navigation and link rules, the context-menu commands, messages before a
// view and the close path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/base/DesktopHelpers.h"
#include "app/browser/CEF3Application.h"
#include "app/browser/TestSkin.h"
#include "app/browser/WebKitTestDisplay.h"
#include "app/framework/TextConvert.h"
#include "app/glue/LibraryWrapper.h"

// Fontconfig's caches and JavaScriptCore's process-wide data stay until the process ends.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace browser {
namespace {

// The display and the bus of the whole suite.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(display_.Start()); }
  void TearDown() override { display_.Stop(); }

 private:
  webkit_test::TestDisplay display_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

using webkit_test::RunUntil;

// The shell's side: loads the page once the view exists, as the phone application does.
class Sink : public IContainerApplicationEvent {
 public:
  explicit Sink(IApplication*& host) : host_(host) {}
  void OnApplicationStarted() override {
    ++started;
    if (host_ && !firstPage.empty()) host_->LoadURL(UTF8ToU16(firstPage), u"");
  }
  void OnProcessMessage(const std::u16string& name, const std::vector<CVariant>&) override {
    messages.push_back(U16ToUTF8(name));
  }
  void OnMenuClick(int, bool) override {}
  void OnTrayBalloonClick(int, int) override {}
  void OnFileDialogResult(const std::u16string&) override {}
  void OnAudioDeviceDetected(bool, const std::u16string&) override {}
  void OnCommandLine(const std::vector<CVariant>&) override {}
  void OnPowerSuspend() override {}
  void OnPowerResume() override {}
  bool OnShutdown(bool) override { return false; }
  void OnAutoAway(bool) override {}

  std::string firstPage = "file:///index.html";
  int started = 0;
  std::vector<std::string> messages;

 private:
  IApplication*& host_;
};

const std::map<std::string, std::string> kSkin = {
    {"index.html", "<html><head><title>index</title></head><body>index<img src=missing.png></body></html>"},
    {"nostyle.html", "<html><head><link rel=stylesheet href=missing.css><title>nostyle</title></head></html>"},
    {"second.html", "<html><head><title>second</title></head></html>"},
    {"img/dot.png", "not really a png"},
};

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempFolder("browser-host");
    ASSERT_FALSE(root_.empty());
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ASSERT_TRUE(test::PackTestSkin(kSkin, root_));
    // The desktop's URL opener, recording what it is given.
    ASSERT_EQ(::mkdir((root_ + "/bin").c_str(), 0700), 0);
    ASSERT_TRUE(test::WriteText(root_ + "/bin/xdg-open", "#!/bin/sh\necho \"$1\" >> " + root_ + "/opened\n"));
    ASSERT_EQ(::chmod((root_ + "/bin/xdg-open").c_str(), 0700), 0);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (root_ + "/bin:" + oldPath_).c_str(), 1);
    SetAlertPresenter([this](const std::u16string& message) { alerts_.push_back(U16ToUTF8(message)); });
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    gtk_widget_show_all(window_);
  }
  void TearDown() override {
    if (host_) host_->Release();
    hostInterface_ = nullptr;
    gtk_widget_destroy(window_);
    SetAlertPresenter(nullptr);
    ::setenv("PATH", oldPath_.c_str(), 1);
    RunUntil([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  }

  // A host initialised (no skin beside the test program) with the test's skin loaded into it.
  void MakeHost() {
    host_ = CreateCEF3Application();
    hostInterface_ = host_;
    host_->SetEventSink(&sink_);
    std::vector<CVariant> arguments{CVariant(u"Vorlan5")};
    const CDetailedErrorNoAPI error = host_->Initialize(arguments);
    ASSERT_EQ(error.layerCode.GetValue(), 4);
    XWrapperImp::IPhoneHandler quiet;
    CLibraryWrapper engine(quiet, nullptr);
    CDetailedErrorNoAPI loaded;
    ASSERT_TRUE(host_->LoadSkinFrom(UTF8ToU16(root_ + "/Skin.vs2"), UTF8ToU16(root_ + "/Skin.sgn"), loaded));
  }

  std::string Uri() const { return host_->GetView()->GetURI(); }
  std::string Title() const {
    WebKitWebView* view = host_->GetView()->GetMainView();
    const char* title = view ? webkit_web_view_get_title(view) : nullptr;
    return title ? title : "";
  }
  std::string PageLog() const { return test::ReadText(U16ToUTF8(host_->GetLogFilePath())); }
  bool AwaitLoaded(const std::string& uri, int times = 1) {
    return RunUntil([&] {
      const std::string log = PageLog();
      int seen = 0;
      for (size_t at = log.find("Loaded " + uri + "\n"); at != std::string::npos;
           at = log.find("Loaded " + uri + "\n", at + 1))
        ++seen;
      return seen >= times;
    });
  }

  std::string root_, oldPath_;
  IApplication* hostInterface_ = nullptr;
  Sink sink_{hostInterface_};
  CCEF3Application* host_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  std::vector<std::string> alerts_;
};

TEST_F(BrowserHostTest, InitialisationOutcomesAndTheRecreatedLogFile) {
  // The old page log goes: the file starts empty at every start.
  ASSERT_EQ(::mkdir((root_ + "/data").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root_ + "/data/Vorlan5").c_str(), 0700), 0);
  ASSERT_TRUE(test::WriteText(root_ + "/data/Vorlan5/logfile_cef.txt", "old lines\n"));
  CCEF3Application* host = CreateCEF3Application();
  std::vector<CVariant> arguments{CVariant(u"Vorlan5")};
  CDetailedErrorNoAPI error = host->Initialize(arguments);
  EXPECT_EQ(error.cause.GetValue(), 127);
  EXPECT_EQ(error.layerCode.GetValue(), 4);  // no skin beside the test program
  EXPECT_EQ(U16ToUTF8(error.text.GetValue()), "Can't find the skin file.()");
  EXPECT_EQ(U16ToUTF8(host->GetLogFilePath()), root_ + "/data/Vorlan5/logfile_cef.txt");
  EXPECT_EQ(test::ReadText(root_ + "/data/Vorlan5/logfile_cef.txt"), "");
  std::vector<uint8_t> untouched{1, 2};
  EXPECT_EQ(host->ReadSkinFile(u"index.html", untouched), 0u);  // no bundle loaded
  EXPECT_EQ(untouched.size(), 2u);
  host->Release();

  // A data folder that cannot be made: layer code 1 with the system's error number.
  ASSERT_TRUE(test::WriteText(root_ + "/plainfile", "x"));
  ::setenv("XDG_DATA_HOME", (root_ + "/plainfile").c_str(), 1);
  host = CreateCEF3Application();
  error = host->Initialize(arguments);
  EXPECT_EQ(error.layerCode.GetValue(), 1);
  EXPECT_EQ(U16ToUTF8(error.text.GetValue()), "Failed to create CEF log directory");
  EXPECT_NE(error.systemCode.GetValue(), 0);
  host->Release();
}

TEST_F(BrowserHostTest, ThePageComesFromTheSkinAndOnlyMissingPagesScriptsAndStylesAlert) {
  MakeHost();
  std::vector<uint8_t> bytes;
  EXPECT_EQ(host_->ReadSkinFile(u"IMG/DOT.PNG", bytes), std::string("not really a png").size());
  EXPECT_FALSE(host_->SendPhoneMessage(u"onmenuclick", {CVariant::FromLong(1), CVariant::FromBool(false)}));
  EXPECT_FALSE(host_->HasBrowser());
  EXPECT_TRUE(host_->CreateBrowser(content_));
  EXPECT_TRUE(host_->HasBrowser());
  EXPECT_EQ(sink_.started, 1);
  // Off screen until its page has loaded: WebKit draws a view by waiting on this loop for the
  // web process's picture, which a page still loading its files from this loop cannot give.
  GtkWidget* view = GTK_WIDGET(host_->GetView()->GetMainView());
  EXPECT_FALSE(gtk_widget_get_visible(view));
  // "file:///index.html" is the skin's page; its missing image raises nothing.
  ASSERT_TRUE(AwaitLoaded("vorlan-skin:///index.html"));
  EXPECT_TRUE(gtk_widget_get_visible(view));
  EXPECT_TRUE(RunUntil([&] { return Title() == "index"; }));
  EXPECT_TRUE(alerts_.empty());
  // Messages cross once the view exists; an empty value refuses the send.
  EXPECT_TRUE(host_->SendPhoneMessage(u"onmenuclick", {CVariant::FromLong(1), CVariant::FromBool(false)}));
  EXPECT_FALSE(host_->SendPhoneMessage(u"onmenuclick", {CVariant()}));

  // Another page of the same skin is a navigation elsewhere: cancelled, the page stays.
  host_->LoadURL(u"file:///second.html", u"");
  EXPECT_TRUE(RunUntil([&] { return g_main_context_pending(nullptr) == FALSE; }, std::chrono::seconds(5)));
  EXPECT_EQ(Uri(), "vorlan-skin:///index.html");
  // The reload command loads the same address again.
  EXPECT_TRUE(host_->OnContextMenuCommand(CCEF3Application::kCommandReload));
  ASSERT_TRUE(AwaitLoaded("vorlan-skin:///index.html", 2));
  EXPECT_FALSE(host_->OnContextMenuCommand(26502));
  EXPECT_TRUE(host_->OnContextMenuCommand(CCEF3Application::kCommandInspector));
  EXPECT_TRUE(RunUntil([&] {
    return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(host_->GetView()->GetMainView())) != nullptr;
  }));
}

TEST_F(BrowserHostTest, AMissingStyleSheetStopsThePageWithTheAlert) {
  sink_.firstPage = "file:///nostyle.html";
  MakeHost();
  ASSERT_TRUE(host_->CreateBrowser(content_));
  ASSERT_TRUE(RunUntil([&] { return !alerts_.empty(); }));
  EXPECT_EQ(alerts_, std::vector<std::string>{"Failed to load skin file!"});
  // A page that stopped is on screen as well.
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(host_->GetView()->GetMainView())); }));
}

TEST_F(BrowserHostTest, LinksOfOtherSchemesAreRefusedAndOnlyMailReachesTheDesktop) {
  sink_.firstPage = "";
  MakeHost();
  ASSERT_TRUE(host_->CreateBrowser(content_));
  // Each is a first load of the empty view; the view loads none of them.
  for (const char* uri :
       {"sip:100@127.0.0.1", "tel:+15550100", "callto:100", "ssh://127.0.0.1/", "mailto:someone@example.org"}) {
    host_->LoadURL(UTF8ToU16(uri), u"");
  }
  ASSERT_TRUE(RunUntil([&] { return test::ReadText(root_ + "/opened") == "mailto:someone@example.org\n"; }));
  EXPECT_EQ(Uri(), "");
}

TEST_F(BrowserHostTest, ClosingTheBrowserQuitsItsLoop) {
  MakeHost();
  EXPECT_TRUE(host_->CloseBrowser());  // no view: nothing to close, nothing printed
  ASSERT_TRUE(host_->CreateBrowser(content_));
  ASSERT_TRUE(AwaitLoaded("vorlan-skin:///index.html"));
  // Standard output into a file of the test while the host closes the view.
  const std::string out = root_ + "/stdout";
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 1);
  bool quit = false;
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<CCEF3Application*>(self)->CloseBrowser();
        return G_SOURCE_REMOVE;
      },
      host_);
  quit = host_->RunMessageLoop();  // ends when the closed view quits it
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(file);
  EXPECT_TRUE(quit);
  EXPECT_FALSE(host_->HasBrowser());
  // A page without unload handlers closes at the first attempt: no attempt line.
  EXPECT_EQ(test::ReadText(out), "");
}

TEST(BrowserViewRules, ContextMenuAndDrags) {
  EXPECT_FALSE(webkit_ui::KeepsContextMenu(false));
  EXPECT_TRUE(webkit_ui::KeepsContextMenu(true));
  struct Row {
    std::vector<std::string> targets;
    bool refused;
  };
  const Row rows[] = {
      {{"_NETSCAPE_URL", "text/uri-list", "text/plain"}, true},  // a link from a browser
      {{"text/x-moz-url"}, true},
      {{"text/uri-list"}, false},              // files
      {{"text/plain", "UTF8_STRING"}, false},  // text
      {{}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.targets));
    EXPECT_EQ(webkit_ui::RefusesDrag(row.targets), row.refused);
  }
}

}  // namespace
}  // namespace browser
