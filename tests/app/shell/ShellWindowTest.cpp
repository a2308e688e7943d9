// The window shell under an Xvfb of the test's own: the main window's place and sizes, the
// close policy, the shutdown hand-shake with the phone, the timer's auto-away reports and the
// hand-over of a command line and the modal alert, with the browser host a double.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/base/DesktopHelpers.h"
#include "app/shell/PhoneApplication.h"
#include "app/shell/ShellDisplay.h"
#include "app/shell/ShellDoubles.h"
#include "app/shell/window/VorlanApp.h"
#include "platform/gtk/MainWindow.h"

// X11 last: its macros (None, Status, ...) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "peer/temp_folder.h"

namespace {
using namespace shell_test;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment(true));

// The size and place X gives the window (no window manager: no frame around it).
struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};
Geometry GeometryOf(GtkWindow* window) {
  Geometry g;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  if (!w) return g;
  Display* display = GDK_WINDOW_XDISPLAY(w);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, GDK_WINDOW_XID(w), &attributes)) return g;
  ::Window child;
  XTranslateCoordinates(display, GDK_WINDOW_XID(w), attributes.root, 0, 0, &g.x, &g.y, &child);
  g.width = attributes.width;
  g.height = attributes.height;
  return g;
}

bool HasGeometry(GtkWindow* window, int width, int height) {
  return RunUntil([&] {
    XSync(GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(window))), False);
    Geometry g = GeometryOf(window);
    return g.width == width && g.height == height;
  });
}

// Counts the iconify requests a window manager would get (WM_CHANGE_STATE to the root).
struct IconifyWatch {
  IconifyWatch() {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    // The request names the client's window, so the filter sees every event.
    gdk_window_add_filter(nullptr, &IconifyWatch::Filter, this);
  }
  ~IconifyWatch() { gdk_window_remove_filter(nullptr, &IconifyWatch::Filter, this); }
  static GdkFilterReturn Filter(GdkXEvent* x, GdkEvent*, gpointer self) {
    auto* event = static_cast<XEvent*>(x);
    if (event->type == ClientMessage &&
        event->xclient.message_type == XInternAtom(event->xclient.display, "WM_CHANGE_STATE", False) &&
        event->xclient.data.l[0] == IconicState) {
      ++static_cast<IconifyWatch*>(self)->requests;
    }
    return GDK_FILTER_CONTINUE;
  }
  int requests = 0;
};

struct Shell {
  Shell() {
    app.SetApplication(&host);
    app.SetEventReceivers(&phone, &phone);
  }
  bool Open() {
    if (!app.CreateApplication()) return false;
    window = app.GetMainWindow()->Window();
    return RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && GeometryOf(window).width > 0; });
  }
  Journal journal;
  FakeHost host{journal};
  CVorlanApp app;
  CPhoneApplication phone{&host, &app, {u"/usr/bin/Vorlan5"}};
  GtkWindow* window = nullptr;
};

TEST(ShellWindow, OpensAtItsPlaceWithTheBrowserInside) {
  Shell shell;
  ASSERT_TRUE(shell.Open());
  EXPECT_EQ(shell.journal, Journal{"CreateBrowser"});
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default())
                               ? gdk_display_get_primary_monitor(gdk_display_get_default())
                               : gdk_display_get_monitor(gdk_display_get_default(), 0),
                           &area);
  ASSERT_TRUE(HasGeometry(shell.window, 800, 600));
  ASSERT_TRUE(RunUntil([&] { return GeometryOf(shell.window).x == 300; }));
  Geometry g = GeometryOf(shell.window);
  EXPECT_EQ(g.x, 300);
  EXPECT_EQ(g.y, area.y);
  EXPECT_STREQ(gtk_window_get_title(shell.window), "Vorlan5");

  // A screenshot, kept for a look when the row failed.
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(shell.window));
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(w, 0, 0, g.width, g.height)) {
    EXPECT_EQ(gdk_pixbuf_get_width(shot), 800);
    std::string pattern = peertest::TempPattern("vorlan-shell-window-");
    if (::mkdtemp(pattern.data())) {
      const std::string file = std::string(pattern) + "/window.png";
      if (HasFailure() && gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr)) {
        std::printf("screenshot: %s\n", file.c_str());
      } else {
        ::rmdir(pattern.c_str());
      }
    }
    g_object_unref(shot);
  }
}

TEST(ShellWindow, SizesFollowTheirLimits) {
  Shell shell;
  // Before the window exists the size is only stored.
  EXPECT_TRUE(shell.app.SetWindowSize(300, 400));
  EXPECT_EQ(shell.app.GetWidth(), 410);
  // The window's minimum is the page's smallest size (the display draws text at 96 dpi).
  ASSERT_TRUE(shell.Open());
  EXPECT_TRUE(shell.app.SetWindowSize(300, 300));
  EXPECT_TRUE(HasGeometry(shell.window, CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight));
  EXPECT_FALSE(shell.app.SetWindowSize(-1, 500));
  EXPECT_EQ(shell.app.GetWidth(), CVorlanApp::kPageMinWidth);
  EXPECT_EQ(shell.app.GetHeight(), CVorlanApp::kPageMinHeight);
  EXPECT_TRUE(shell.app.SetWindowSize(640, 700));
  EXPECT_TRUE(HasGeometry(shell.window, 640, 700));

  // A maximum of -1 is the monitor's size, whatever height comes with it.
  EXPECT_TRUE(shell.app.SetWindowMaxSize(-1, 5));
  EXPECT_TRUE(shell.app.SetWindowSize(5000, 5000));
  EXPECT_TRUE(HasGeometry(shell.window, 1280, 1024));
  EXPECT_TRUE(shell.app.SetWindowMaxSize(700, 800));
  EXPECT_TRUE(HasGeometry(shell.window, 700, 800));
  // A lower minimum lets the stored size go below the old one.
  EXPECT_TRUE(shell.app.SetWindowMinSize(200, 300));
  EXPECT_TRUE(shell.app.SetWindowSize(250, 350));
  EXPECT_TRUE(HasGeometry(shell.window, 250, 350));

  shell.app.SetWindowCaption(u"Vorlan5 \u2013 1001");
  EXPECT_STREQ(gtk_window_get_title(shell.window), "Vorlan5 \xe2\x80\x93 1001");
  shell.app.RequestAttention();
  EXPECT_TRUE(gtk_window_get_urgency_hint(shell.window));
}

TEST(ShellWindow, ClosePolicy) {
  struct Row {
    const char* name;
    bool minimizeOnClose;
    bool hideToTray;
    bool visible;
    int iconifyRequests;
    Journal sent;
  };
  const Row rows[] = {
      {"hidden to the tray", true, true, false, 0, {}},
      {"iconified", true, false, true, 1, {}},
      {"the phone is asked and the window kept", false, false, true, 0, {"send onshutdown[false,true]"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell shell;
    ASSERT_TRUE(shell.Open());
    shell.journal.clear();
    shell.phone.OnProcessMessage(u"minonclose", {CVariant::FromBool(row.minimizeOnClose)});
    shell.phone.OnProcessMessage(u"mintotray", {CVariant::FromBool(row.hideToTray)});
    IconifyWatch watch;
    gtk_window_close(shell.window);
    EXPECT_TRUE(RunUntil([&] { return watch.requests >= row.iconifyRequests; }));
    gtk_shell::RunPendingEvents();
    EXPECT_EQ(watch.requests, row.iconifyRequests);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(shell.window)), row.visible);
    EXPECT_EQ(shell.journal, row.sent);
  }
}

TEST(ShellWindow, QuitIsNegotiatedWithThePhone) {
  Shell shell;
  ASSERT_TRUE(shell.Open());
  shell.journal.clear();
  // Twice before the phone answered: asked twice, the loop goes on.
  shell.app.Terminate(false);
  shell.app.Terminate(true);
  EXPECT_EQ(shell.journal, (Journal{"send onshutdown[false]", "send onshutdown[true]"}));
  // The phone has shut down: the browser closes once, and the window may now close.
  shell.journal.clear();
  shell.phone.OnProcessMessage(u"shutdown", {});
  shell.phone.OnProcessMessage(u"shutdown", {});
  EXPECT_EQ(shell.journal, Journal{"CloseBrowser"});
  gtk_window_close(shell.window);
  EXPECT_TRUE(RunUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(shell.window)); }));
  shell.journal.clear();
  shell.app.Terminate(false);
  EXPECT_EQ(shell.journal, Journal{"QuitMessageLoop"});
}

// The windowed program's run: the window appears at the first turn of the host's loop, the
// timer ticks, a quit asks the phone, the phone's "shutdown" closes the browser, which ends
// the loop; then the host is shut down and the run answers 0.
TEST(ShellWindow, RunWindowedLastsFromTheFirstTurnToThePhonesShutdown) {
  Shell shell;
  shell.host.loops = true;
  int ticks = 0;
  shell.app.SetIdleSource([&ticks] { return ++ticks, int64_t{0}; });
  struct Script {
    Shell* shell;
    int* ticks;
    std::chrono::steady_clock::time_point limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool sawWindow = false;
  } script{&shell, &ticks};
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Script*>(data);
        gtk_shell::MainWindow* window = s->shell->app.GetMainWindow();
        if (std::chrono::steady_clock::now() > s->limit) {
          s->shell->host.QuitMessageLoop();  // never came up: end the row
          return G_SOURCE_REMOVE;
        }
        if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window->Window())) || *s->ticks < 1) return G_SOURCE_CONTINUE;
        s->sawWindow = true;
        s->shell->app.Terminate(false);
        s->shell->phone.OnProcessMessage(u"shutdown", {});
        return G_SOURCE_REMOVE;
      },
      &script);
  EXPECT_EQ(shell.app.RunWindowed(), 0);
  EXPECT_TRUE(script.sawWindow);
  EXPECT_EQ(shell.journal, (Journal{"CreateBrowser", "send onshutdown[false]", "CloseBrowser", "Shutdown"}));
}

TEST(ShellWindow, QuitWithoutABrowserEndsAtOnce) {
  Shell shell;
  ASSERT_TRUE(shell.Open());
  shell.journal.clear();
  shell.host.hasBrowser = false;  // the message is lost, so nobody would answer
  shell.app.Terminate(false);
  EXPECT_EQ(shell.journal, Journal{"QuitMessageLoop"});
}

TEST(ShellWindow, TimerReportsOnlyChangesOfTheAwayState) {
  Shell shell;
  std::deque<int64_t> idle = {0, 180, 181, 181, 5000, -1, 1, 0, 0};
  shell.app.SetIdleSource([&] {
    int64_t v = idle.front();
    idle.pop_front();
    return v;
  });
  Journal expected[] = {{}, {}, {"send onautoaway[true]"}, {}, {}, {}, {}, {"send onautoaway[false]"}, {}};
  for (const Journal& e : expected) {
    shell.journal.clear();
    shell.app.DoTimer();
    EXPECT_EQ(shell.journal, e);
  }
  // With a time-out of 0, one idle second is away.
  shell.phone.OnProcessMessage(u"setautoawaytime", {CVariant::FromLong(0)});
  idle = {1};
  shell.journal.clear();
  shell.app.DoTimer();
  EXPECT_EQ(shell.journal, Journal{"send onautoaway[true]"});
}

// An idle window sleeps: each tick arms the next one for when the away state could change,
// the short interval only while away.
TEST(ShellWindow, TheTimersNextTickComesWhenTheAwayStateCouldChange) {
  Shell shell;
  int64_t idle = 0;
  shell.app.SetIdleSource([&] { return idle; });
  struct Row {
    int64_t idle;
    unsigned next;  // milliseconds
  };
  // Time-out 180: present, then away (181), then back (0).
  const Row rows[] = {{0, 181000}, {120, 61000}, {181, 500}, {30, 500}, {0, 181000}, {-1, 60000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.idle);
    idle = row.idle;
    shell.app.DoTimer();
    EXPECT_EQ(shell.app.GetNextTickMilliseconds(), row.next);
  }
}

TEST(ShellWindow, HandedOverCommandLineReachesThePhone) {
  Shell shell;
  ASSERT_TRUE(shell.Open());
  shell.app.Hide();
  shell.journal.clear();
  EXPECT_TRUE(shell.app.ReceiveCommandLine(u"/usr/bin/Vorlan5\n--show"));
  EXPECT_EQ(shell.journal, Journal{"send oncommandline[\"/usr/bin/Vorlan5\",\"--show\"]"});
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.window)));  // "show" raised it first
  EXPECT_TRUE(gtk_window_get_urgency_hint(shell.window));

  CVorlanApp headless;  // no receiver of the shell's events
  EXPECT_FALSE(headless.ReceiveCommandLine(u"/usr/bin/Vorlan5\n--show"));
}

// xdg-mime runs a shell script per link type: the phone's request to become the link handler
// returns at once and the registration runs beside the window's loop. The stand-in xdg-mime
// on PATH waits for a file the row makes only after the request has returned; a request
// that waited for it would find no such file when the stand-in gives up.
TEST(ShellWindow, TheLinkHandlerRegistersBesideTheWindowsLoop) {
  const std::string folder = peertest::MakeTempFolder("vorlan-link-handler");
  ASSERT_FALSE(folder.empty());
  {
    std::ofstream script(folder + "/xdg-mime");
    script << "#!/bin/sh\nfor i in $(seq 100); do\n  if [ -e '" << folder << "/go' ]; then echo \"$@\" > '" << folder
           << "/ran'; exit 0; fi\n  sleep 0.1\ndone\necho gave up > '" << folder << "/ran'\n";
  }
  ASSERT_EQ(::chmod((folder + "/xdg-mime").c_str(), 0755), 0);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (folder + ":" + path).c_str(), 1);
  {
    CVorlanApp app;
    EXPECT_TRUE(app.RegisterProtocolHandler(true));
    std::ofstream(folder + "/go") << "go\n";
    app.AwaitLinkHandler();
  }
  ::setenv("PATH", path.c_str(), 1);
  std::ifstream ran(folder + "/ran");
  std::string line;
  std::getline(ran, line);
  EXPECT_EQ(line, "default vorlan5-url-handler.desktop x-scheme-handler/sip x-scheme-handler/sips x-scheme-handler/tel "
                  "x-scheme-handler/callto");
  std::filesystem::remove_all(folder);
}

TEST(ShellWindow, MinimizeAndRestore) {
  Shell shell;
  ASSERT_TRUE(shell.Open());
  shell.app.SetHideToTray(true);
  shell.app.Minimize();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell.window)));
  shell.app.Restore();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.window)));
  shell.app.SetHideToTray(false);
  IconifyWatch watch;
  shell.app.Minimize();
  EXPECT_TRUE(RunUntil([&] { return watch.requests == 1; }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.window)));
}

// What the alert dialog showed; the test answers it as a user would.
struct AlertWatch {
  static gboolean Poll(gpointer self) {
    auto* watch = static_cast<AlertWatch*>(self);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
      gchar* text = nullptr;
      g_object_get(w->data, "text", &text, nullptr);
      watch->text = text ? text : "";
      g_free(text);
      watch->title = gtk_window_get_title(GTK_WINDOW(w->data));
      watch->modal = gtk_window_get_modal(GTK_WINDOW(w->data));
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
      watch->source = 0;
    }
    g_list_free(windows);
    return watch->source ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  AlertWatch() { source = g_timeout_add(20, &AlertWatch::Poll, this); }
  ~AlertWatch() {
    if (source) g_source_remove(source);
  }
  guint source = 0;
  std::string text, title;
  bool modal = false;
};

TEST(ShellWindow, AlertIsADialogWhileTheWindowLives) {
  const std::u16string message = u"The skin cannot be loaded: 100% <gone>";
  {
    Shell shell;
    ::testing::internal::CaptureStderr();
    ShowAlert(u"Title", message);  // no window yet
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "The skin cannot be loaded: 100% <gone>\n");
    ASSERT_TRUE(shell.Open());
    AlertWatch watch;
    ::testing::internal::CaptureStderr();
    ShowAlert(u"Title", message);  // returns once the dialog is answered
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(watch.text, "The skin cannot be loaded: 100% <gone>");
    EXPECT_EQ(watch.title, "Vorlan5");  // the title argument is not shown
    EXPECT_TRUE(watch.modal);
  }
  ::testing::internal::CaptureStderr();
  ShowAlert(u"Title", message);  // the window shell is gone
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "The skin cannot be loaded: 100% <gone>\n");
}

}  // namespace
