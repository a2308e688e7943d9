// The real Vorlan5 program in its window mode, as the windowed rows start it: in a network
// namespace of the row's own (the single-instance port is fixed), on an Xvfb with a private
// D-Bus session bus (and, for the rows that drive the page through its accessibility tree,
// at-spi2-core's bus), as a copy beside a skin of the test's own (packed by the skin tool with
// the build's keys) with the build's web-process extension, painted in software.
#pragma once

#include <dirent.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/browser/TestSkin.h"
#include "app/shell/HeadlessProgram.h"
#include "peer/xvfb.h"

// Text drawn through fontconfig keeps its caches until the process ends: not a leak of ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace windowed {

// The children of pid named (by /proc comm) name; 0 when there is none.
inline pid_t ChildNamed(pid_t parent, const std::string& name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    if (ppid == parent && comm.rfind(name.substr(0, 15), 0) == 0) {
      found = pid;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Polls until done answers true (at most limit); no main loop runs meanwhile.
inline bool AwaitTrue(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::poll(nullptr, 0, 50);
  }
  return true;
}

// The window program the build made beside binary.
inline std::string WindowProgramBeside(const std::string& binary) {
  return (std::filesystem::path(binary).parent_path() / "Vorlan5-window").string();
}

// True when the build made the web-process extension (the phone lives in it).
inline bool HasWebExtension() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(VORLAN5_BINARY).parent_path() / "web-extensions";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".so") return true;
  return false;
}

// The display, the bus, the program's folder with its skin and extension, and the sandbox.
class WindowedProgram {
 public:
  // skin: the test skin's files; none for the program's own skin. accessible: with the
  // accessibility bus, which the program's page then joins. asoundrc: the sandbox's ALSA
  // configuration (headless::Sandbox).
  WindowedProgram(const std::map<std::string, std::string>& skin, int port, const std::string& extraSections = "",
                  bool accessible = false, const std::string& asoundrc = "")
      : sandbox_(port, extraSections, asoundrc), runtime_(sandbox_.Root() + "/runtime", "vorlan-run") {
    bus_ = std::make_unique<peertest::DbusSession>();
    display_ = std::make_unique<peertest::Xvfb>();
    if (!bus_->ok()) {
      NotReady("the session bus did not start");
      return;
    }
    if (!display_->ok()) {
      NotReady("Xvfb did not start");
      return;
    }
    if (accessible) {
      accessibility_ = std::make_unique<peertest::AccessibilityBus>();
      if (!accessibility_->ok()) {
        NotReady("the accessibility bus did not start");
        return;
      }
    }
    folder_ = sandbox_.Root() + "/program";
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // The program hands the window mode to the window program beside it.
    std::filesystem::copy_file(VORLAN5_BINARY, folder_ + "/Vorlan5", ec);
    if (!ec) std::filesystem::copy_file(WindowProgramBeside(VORLAN5_BINARY), folder_ + "/Vorlan5-window", ec);
    if (ec) {
      NotReady("copying the program: " + ec.message());
      return;
    }
    const std::string extensions = std::filesystem::path(VORLAN5_BINARY).parent_path().string() + "/web-extensions";
    std::filesystem::create_directory_symlink(extensions, folder_ + "/web-extensions", ec);
    if (ec) {
      NotReady("linking the web extensions: " + ec.message());
      return;
    }
    if (skin.empty()) {
      // The program's own skin, as the build packed it beside the program.
      const std::string built = std::filesystem::path(VORLAN5_BINARY).parent_path().string();
      std::filesystem::copy_file(built + "/Skin.vs2", folder_ + "/Skin.vs2", ec);
      if (!ec) std::filesystem::copy_file(built + "/Skin.sgn", folder_ + "/Skin.sgn", ec);
      if (ec) {
        NotReady("copying the skin: " + ec.message());
        return;
      }
    } else if (!browser::test::PackTestSkin(skin, folder_)) {
      NotReady("the test skin could not be packed");
      return;
    }
    if (runtime_.Path().empty()) {
      NotReady("the runtime folder could not be made");
      return;
    }
    sandbox_.binary = folder_ + "/Vorlan5";
    sandbox_.environment = {"DISPLAY=" + display_->display(), "XAUTHORITY=" + std::string(std::getenv("XAUTHORITY")),
                            "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(), "GSETTINGS_BACKEND=memory",
                            // Xvfb has no GL: WebKit paints in software.
                            "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                            // The sockets the program makes (the accessibility bridge's own
                            // server among them) lie in a short folder: without one GLib's
                            // runtime folder is the sandbox's cache, and a long TMPDIR passed
                            // the 107 bytes a socket's name holds.
                            "XDG_RUNTIME_DIR=" + runtime_.Path()};
    if (!accessible) sandbox_.environment.push_back("NO_AT_BRIDGE=1");  // no accessibility bus to reach
#ifdef VORLAN_ASAN_RUNTIME
    // WebKit's web process is not sanitized, our extension in it is; WebKit's own allocations
    // there are not ours to count.
    sandbox_.environment.push_back(std::string("LD_PRELOAD=") + VORLAN_ASAN_RUNTIME);
    sandbox_.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    // This process's GTK only takes screenshots: it stays off the accessibility bus.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ready_ = gtk_init_check(nullptr, nullptr);
    if (!ready_) NotReady("GTK could not open the display " + display_->display());
  }
  bool ready() const { return ready_; }
  // The folder of the program's copy.
  const std::string& folder() const { return folder_; }
  const headless::Sandbox& sandbox() const { return sandbox_; }
  headless::Sandbox& sandbox() { return sandbox_; }
  pid_t Start(const std::vector<std::string>& arguments) { return sandbox_.Start(arguments); }

  // The page's log file in the program's data folder.
  std::string PageLog() const { return ReadBytes(sandbox_.Root() + "/data/Vorlan5/logfile_cef.txt"); }
  // Waits until the page log holds piece (at most limit).
  bool AwaitPageLog(const std::string& piece, std::chrono::seconds limit = std::chrono::seconds(90)) const {
    return AwaitTrue([&] { return PageLog().find(piece) != std::string::npos; }, limit);
  }
  // Waits until the screen's pixel at (x, y) has the colour (0xRRGGBB); the window is painted.
  static bool AwaitPixel(int x, int y, uint32_t rgb, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return AwaitTrue([&] { return PixelAt(x, y) == rgb; }, limit);
  }
  static uint32_t PixelAt(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = root ? gdk_pixbuf_get_from_window(root, x, y, 1, 1) : nullptr;
    if (!shot) return 0xFFFFFFFF;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    const uint32_t rgb = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    g_object_unref(shot);
    return rgb;
  }

  // Runs xdotool with the arguments on the display; true when it ended with status 0, and
  // its standard output in *out when given.
  static bool Xdotool(const std::vector<std::string>& arguments, std::string* out = nullptr) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int fd = -1;
    pid_t pid = peertest::SpawnWithOutput(argv, &fd);
    if (pid <= 0) return false;
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The program's main window (titled "Vorlan5" at first), found by xdotool; "" when none.
  static std::string MainWindowId(const std::string& title = "Vorlan5") {
    std::string out;
    if (!Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &out)) return "";
    return out.substr(0, out.find('\n'));
  }
  // A left click at (x, y) of the window's content.
  static bool Click(const std::string& window, int x, int y) {
    return Xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Text typed into the field that has the focus (by XTEST: GTK ignores events sent to a window).
  static bool Type(const std::string& /*window*/, const std::string& text) {
    return Xdotool({"type", "--delay", "20", text});
  }

  // A key (xdotool's name: "Tab", "Return") pressed in the field that has the focus.
  static bool Key(const std::string& name) { return Xdotool({"key", "--delay", "20", name}); }

  // The screen's pixels in a box, as RGB bytes row after row ("" when it cannot be read).
  static std::string ScreenPixels(int x, int y, int width, int height) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root || width <= 0 || height <= 0) return "";
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
    if (!shot) return "";
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* bytes = gdk_pixbuf_read_pixels(shot);
    std::string out;
    out.reserve(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
      for (int column = 0; column < gdk_pixbuf_get_width(shot); ++column)
        out.append(reinterpret_cast<const char*>(bytes + row * stride + column * channels), 3);
    g_object_unref(shot);
    return out;
  }

  // The whole screen as a PNG in the test's output folder (TEST_TMPDIR), kept after the run.
  static bool Screenshot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return false;
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!shot) return false;
    const char* out = std::getenv("TEST_TMPDIR");
    const std::string path = std::string(out && *out ? out : "/tmp") + "/" + name + ".png";
    const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    if (saved) std::fprintf(stderr, "screenshot: %s\n", path.c_str());
    return saved;
  }

 private:
  headless::Sandbox sandbox_;
  peertest::ShortTempFolder runtime_;  // after sandbox_, which holds its link
  std::unique_ptr<peertest::DbusSession> bus_;
  std::unique_ptr<peertest::Xvfb> display_;
  std::unique_ptr<peertest::AccessibilityBus> accessibility_;
  std::string folder_;
  bool ready_ = false;
  // Why the row cannot start the program, on standard error where its failure is read.
  void NotReady(const std::string& why) { std::fprintf(stderr, "windowed program not ready: %s\n", why.c_str()); }
};

}  // namespace windowed
