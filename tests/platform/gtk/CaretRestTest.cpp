// The caret's rest in the main window (CaretRest) under an Xvfb of the test's own, with a real
// web view holding a text field and the desktop's blink settings given by an XSETTINGS
// manager, as a desktop gives them: a key typed into the field, then nothing: the caret blinks
// (two pictures of the field, the web process busy), then past the desktop's timeout rests
// drawn (one picture, with the caret) and the web process's wake-ups fall; the next key makes
// it blink again at the desktop's period. Also when the desktop changed its settings after the
// window was made (a shorter timeout, the blink switched on, a new period while the caret
// rests), and with a timeout long enough for WebKit's blink to fall behind its period.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peer/xvfb.h"
#include "platform/gtk/MainWindow.h"
// X11 last: its macros (None, Status, ...) clash with the headers above.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/gtk/XSettingsManager.h"

// Fontconfig's caches and JavaScriptCore's process-wide data stay until the process ends.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace {

using Clock = std::chrono::steady_clock;

// The desktop's blink: on or off, its period (shown, then hidden) in ms, its timeout in s.
struct Blink {
  int blinks, period, timeout;
};

// The bus, the display with its settings manager, and GTK opened on them, for the whole run.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);            // no accessibility bus to reach
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // GTK's settings come from the display only
    // Without a GPU under Xvfb: no accelerated compositing, no DMA-BUF renderer, or the view
    // may never paint.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    bus_ = std::make_unique<peertest::DbusSession>();
    ASSERT_TRUE(bus_->ok());
    display_ = std::make_unique<peertest::Xvfb>();
    ASSERT_TRUE(display_->ok());
    manager_ = std::make_unique<platform_test::XSettingsManager>();
    ASSERT_TRUE(manager_->ok());
    Set({1, 1000, 2});  // before GTK opens the display: its first settings are the desktop's
    input_ = XOpenDisplay(nullptr);
    ASSERT_NE(input_, nullptr);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    if (input_) XCloseDisplay(input_);
    manager_.reset();
    display_.reset();
    bus_.reset();
  }
  static void Set(const Blink& blink) {
    manager_->Set({{"Net/CursorBlink", blink.blinks},
                   {"Net/CursorBlinkTime", blink.period},
                   {"Gtk/CursorBlinkTimeout", blink.timeout}});
  }
  // The test's own connection for its keys and clicks (XTest) and for reading the screen.
  static Display* Input() { return input_; }

 private:
  std::unique_ptr<peertest::DbusSession> bus_;
  std::unique_ptr<peertest::Xvfb> display_;
  static inline std::unique_ptr<platform_test::XSettingsManager> manager_;
  static inline Display* input_ = nullptr;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Desktop);

// Turns the main loop until done answers true; false after limit.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
void Turn(std::chrono::milliseconds time) {
  RunUntil([] { return false; }, time);
}

int Setting(const char* name) {
  int value = 0;
  g_object_get(gtk_settings_get_default(), name, &value, nullptr);
  return value;
}

// The desktop's blink set and seen by GTK (the period only when GTK takes it now: while the
// caret rests, the period is CaretRest's own).
bool DesktopSets(const Blink& blink) {
  Desktop::Set(blink);
  return RunUntil([&] {
    gboolean blinks = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blinks, nullptr);
    return (blinks ? 1 : 0) == blink.blinks && Setting("gtk-cursor-blink-timeout") == blink.timeout;
  });
}

// Every thread's wake-ups so far (voluntary and not) of each web process this test started.
std::map<std::string, long> WebProcessWakeups() {
  std::map<std::string, long> wakeups;
  DIR* proc = ::opendir("/proc");
  if (!proc) return wakeups;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm, stat;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    const size_t close = stat.rfind(')');
    int parent = 0;
    if (comm.rfind("WebKitWebProces", 0) != 0 || close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1 || parent != ::getpid())
      continue;
    if (DIR* tasks = ::opendir(("/proc/" + pid + "/task").c_str())) {
      while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream status("/proc/" + pid + "/task/" + task->d_name + "/status");
        for (std::string line; std::getline(status, line);)
          if (line.find("ctxt_switches:") != std::string::npos)
            wakeups[pid] += std::atol(line.c_str() + line.find(':') + 1);
      }
      ::closedir(tasks);
    }
  }
  ::closedir(proc);
  return wakeups;
}

// The main window with a web view whose page holds one text field at a known place.
class Page {
 public:
  Page() : window_("caret", 400, 120, 0) {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Page::OnLoad), this);
    gtk_box_pack_start(GTK_BOX(window_.Content()), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_html(view_,
                              "<html><body style='margin:0;background:#fff'><input id=f style='position:absolute;"
                              "left:20px;top:20px;width:300px;height:40px;border:0;outline:none;padding:0 4px;"
                              "background:#fff;color:#000;caret-color:#000;font:28px monospace'></body></html>",
                              "about:blank");
  }
  ~Page() { g_signal_handlers_disconnect_by_data(view_, this); }

  // The page loaded and drawn, and the field's box on the screen known.
  bool Ready() {
    if (!RunUntil([&] { return loaded_; })) return false;
    Turn(std::chrono::milliseconds(500));
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_.Window()));
    int x = 0, y = 0, inX = 0, inY = 0;
    if (!window || !gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_.Window()), 0, 0, &inX, &inY))
      return false;
    gdk_window_get_origin(window, &x, &y);
    fieldX_ = x + inX + 20;
    fieldY_ = y + inY + 20;
    return true;
  }
  // A click into the field, as a person clicks: the field takes the focus.
  void Click() {
    Display* d = Desktop::Input();
    XTestFakeMotionEvent(d, -1, fieldX_ + 150, fieldY_ + 20, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    Turn(std::chrono::milliseconds(300));
  }
  void Type(KeySym key) {
    Display* d = Desktop::Input();
    const KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
  }
  // The dark pixels of the field on the screen now: its text and, when shown, the caret.
  int DarkPixels() const {
    Display* d = Desktop::Input();
    XImage* image = XGetImage(d, DefaultRootWindow(d), fieldX_, fieldY_, 300, 40, AllPlanes, ZPixmap);
    if (!image) return -1;
    int dark = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 300; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        if (((p >> 16) & 0xff) < 96 && ((p >> 8) & 0xff) < 96 && (p & 0xff) < 96) ++dark;
      }
    XDestroyImage(image);
    return dark;
  }

 private:
  static void OnLoad(WebKitWebView*, WebKitLoadEvent event, void* self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Page*>(self)->loaded_ = true;
  }

  gtk_shell::MainWindow window_;  // its CaretRest is what is tested
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool loaded_ = false;
  int fieldX_ = 0, fieldY_ = 0;
};

// What the field showed over a while, sampled every few milliseconds with the main loop
// turning, and the web processes' wake-ups a second meanwhile.
struct Seen {
  std::set<int> pictures;  // the dark pixel counts seen
  double wakeups = -1;
  bool Blinks() const { return pictures.size() >= 2 && *pictures.rbegin() - *pictures.begin() >= 10; }
  bool Steady() const { return pictures.size() == 1; }
};
Seen Watch(const Page& page, std::chrono::milliseconds time) {
  Seen seen;
  const std::map<std::string, long> before = WebProcessWakeups();
  const auto start = Clock::now(), end = start + time;
  while (Clock::now() < end) {
    seen.pictures.insert(page.DarkPixels());
    RunUntil([] { return false; }, std::chrono::milliseconds(40));
  }
  // Of the processes there throughout: an earlier view's, ending meanwhile, takes its count along.
  long wakeups = 0;
  for (const auto& [pid, after] : WebProcessWakeups())
    if (const auto was = before.find(pid); was != before.end()) wakeups += after - was->second;
  seen.wakeups = wakeups / std::chrono::duration<double>(Clock::now() - start).count();
  return seen;
}
std::string Print(const Seen& seen) {
  std::string out = "pictures:";
  for (int p : seen.pictures) out += " " + std::to_string(p);
  return out + ", wake-ups a second: " + std::to_string(seen.wakeups);
}

// The desktop's blink when the window is made, when the key is typed, and while the caret
// rests; the steps below are each case's.
struct Case {
  const char* name;
  Blink made, typed, resting;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CaretRestTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaretRestTest, ACaretLeftAlonePastTheTimeoutRestsDrawnAndBlinksAgainAtTheNextKey) {
  const Case& c = GetParam();
  // From the desktop's own values, whatever an earlier case left set in GTK.
  gtk_settings_reset_property(gtk_settings_get_default(), "gtk-cursor-blink-time");
  ASSERT_TRUE(DesktopSets(c.made));
  Page page;
  ASSERT_TRUE(page.Ready());
  ASSERT_TRUE(DesktopSets(c.typed));
  page.Click();
  page.Type(XK_a);
  const auto typed = Clock::now();

  // Within the timeout the caret blinks at the desktop's period: two pictures.
  const Seen blinking = Watch(page, std::chrono::milliseconds(c.typed.period * 3 / 2));
  ASSERT_TRUE(blinking.Blinks()) << Print(blinking);
  // Past the timeout it rests, drawn: two periods after it at the latest, one picture for a
  // period and a half, with the caret, and the web process far quieter.
  const auto restBy = typed + std::chrono::seconds(c.typed.timeout) + std::chrono::milliseconds(2 * c.typed.period);
  RunUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(restBy - Clock::now()));
  const Seen resting = Watch(page, std::chrono::milliseconds(c.typed.period * 3 / 2));
  EXPECT_TRUE(resting.Steady()) << Print(resting);
  EXPECT_EQ(*resting.pictures.rbegin(), *blinking.pictures.rbegin()) << "the caret at rest is not drawn: "
                                                                      << Print(resting) << "; " << Print(blinking);
  EXPECT_LT(resting.wakeups * 3, blinking.wakeups) << Print(resting) << "; " << Print(blinking);

  // The desktop's settings while it rests, then a key: it blinks again, at the desktop's period.
  ASSERT_TRUE(DesktopSets(c.resting));
  page.Type(XK_b);
  Turn(std::chrono::milliseconds(100));
  EXPECT_EQ(Setting("gtk-cursor-blink-time"), c.resting.period);
  const Seen again = Watch(page, std::chrono::milliseconds(c.resting.period * 3 / 2));
  EXPECT_TRUE(again.Blinks()) << Print(again);
}

// Short timeouts and periods, for a row of seconds: GTK's own are 10 s and 1.2 s.
INSTANTIATE_TEST_SUITE_P(
    Desktops, CaretRestTest,
    ::testing::Values(Case{"AsSetAtTheStart", {1, 1000, 2}, {1, 1000, 2}, {1, 1000, 2}},
                      Case{"ATimeoutMadeShorter", {1, 1000, 10}, {1, 1000, 2}, {1, 1000, 2}},
                      Case{"TheBlinkSwitchedOn", {0, 1000, 2}, {1, 1000, 2}, {1, 1000, 2}},
                      Case{"ANewPeriodWhileTheCaretRests", {1, 1000, 2}, {1, 1000, 2}, {1, 600, 2}},
                      // Thirty turns of WebKit's caret, each a frame or so slower than half the
                      // period: where the period's own count says shown, the caret is hidden.
                      Case{"ALongTimeout", {1, 800, 12}, {1, 800, 12}, {1, 800, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
