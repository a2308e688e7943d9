// What every row of the window's page does at its end or at a failed step: the step's
// screenshot, the page's accessibility tree and every log (the program's, the page's and
// the peers') on standard error; the program asked to end with SIGTERM and expected to end
// with status 0; and ROW_CHECK, which ends a row at its first failed step.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/WindowedProgram.h"

namespace windowed {

// peers: each peer's name and its log. Returns step.
inline int FailPageStep(int step, WindowedProgram& program, AccessiblePage* page,
                        const std::vector<std::pair<const char*, std::string>>& peers) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  WindowedProgram::Screenshot(name + "-step-" + std::to_string(step));
  if (page) std::fprintf(stderr, "page tree:\n%s\n", page->Dump().c_str());
  for (const std::string& file : headless::LogFiles(program.sandbox()))
    std::fprintf(stderr, "%s:\n%s\n", file.c_str(), ReadBytes(file).c_str());
  std::fprintf(stderr, "page log:\n%s\nerrors:\n%s\n", program.PageLog().c_str(),
               ReadBytes(program.sandbox().Errors()).c_str());
  for (const auto& [peer, log] : peers) std::fprintf(stderr, "%s:\n%s\n", peer, log.c_str());
  return step;
}

// The program started and its page shown in the accessibility tree (the header's navigation
// is the first the page draws): 0, or the step that failed, numbered from first (the start)
// to first + 3. From first + 1 on there is a page to show: the row's own Fail takes those.
inline int StartPage(WindowedProgram& program, pid_t& pid, std::unique_ptr<headless::Reaper>& reaper,
                     std::unique_ptr<AccessiblePage>& page, int first) {
  pid = program.Start({});
  if (pid <= 0) return first;
  reaper = std::make_unique<headless::Reaper>(pid);
  if (!program.AwaitPageLog("Loaded vorlan-skin:///index.html")) return first + 1;
  page = std::make_unique<AccessiblePage>();
  if (!page->ready()) return first + 2;
  // A start after another on the same folder finds the earlier start's load in the page's log
  // at once: its page is awaited in the tree as long as a first load in the log.
  if (!AwaitTrue([&] { return page->Wait("Default account state"); }, std::chrono::seconds(90))) return first + 3;
  // The page's accessibility bridge serves its own socket, whose name holds 107 bytes at most:
  // a row must not depend on where TMPDIR points (the window then came late to the tree, or
  // never, on a loaded machine).
  const std::string errors = ReadBytes(program.sandbox().Errors());
  if (errors.find("atk-bridge: Couldn't listen") != std::string::npos) {
    std::fprintf(stderr, "the page's accessibility bridge has no socket of its own:\n%s\n", errors.c_str());
    return first + 3;
  }
  return 0;
}

// The program ends on SIGTERM with status 0; its reaper lets it go either way.
inline bool StopPageProgram(pid_t pid, headless::Reaper& reaper) {
  if (::kill(pid, SIGTERM) != 0) return false;
  const int status = headless::WaitForExit(pid, std::chrono::seconds(60));
  reaper.Release();
  if (status != 0) std::fprintf(stderr, "the program ended with %d\n", status);
  return status == 0;
}

// The main window's box on the screen; false when it is not found.
inline bool WindowBox(int& x, int& y, int& width, int& height) {
  const std::string window = WindowedProgram::MainWindowId();
  std::string out;
  if (window.empty() || !WindowedProgram::Xdotool({"getwindowgeometry", "--shell", window}, &out)) return false;
  const auto number = [&](const char* key) {
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key));
  };
  x = number("X=");
  y = number("Y=");
  width = number("WIDTH=");
  height = number("HEIGHT=");
  return x >= 0 && y >= 0 && width > 0 && height > 0;
}

// The main window sized as a window manager sizes it, and seen at that size.
inline bool SizeWindow(int width, int height) {
  const std::string id = WindowedProgram::MainWindowId();
  if (id.empty() || !WindowedProgram::Xdotool({"windowsize", id, std::to_string(width), std::to_string(height)}))
    return false;
  return AwaitTrue(
      [&] {
        int x = 0, y = 0, w = 0, h = 0;
        return WindowBox(x, y, w, h) && w == width && h == height;
      },
      std::chrono::seconds(20));
}

// The control named name lies inside the window as the page is scrolled now.
inline bool InSight(AccessiblePage& page, const std::string& name) {
  int wx = 0, wy = 0, ww = 0, wh = 0, x = 0, y = 0, w = 0, h = 0;
  if (!WindowBox(wx, wy, ww, wh) || !page.Showing(name, x, y, w, h)) return false;
  std::fprintf(stderr, "%s at %d,%d %dx%d in the window %d,%d %dx%d\n", name.c_str(), x, y, w, h, wx, wy, ww, wh);
  return w > 0 && h > 0 && y >= wy && y + h <= wy + wh && x >= wx && x + w <= wx + ww;
}

// The screen's pixels in the box of the node named name that pass test(r, g, b); -1 when the
// box or its pixels could not be read. margin widens the box on each side, and inner > 0
// leaves its inside out but for a frame that wide at its edge (a ring drawn round the box).
template <typename Test>
int PixelsInBox(AccessiblePage& page, const std::string& name, Test test, int margin = 0, int inner = 0) {
  int x = 0, y = 0, width = 0, height = 0;
  if (!page.Box(name, x, y, width, height)) return -1;
  x -= margin;
  y -= margin;
  width += 2 * margin;
  height += 2 * margin;
  const std::string pixels = WindowedProgram::ScreenPixels(x, y, width, height);
  if (pixels.size() != static_cast<size_t>(width) * height * 3) return -1;
  int count = 0;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      const bool edge = row < inner || column < inner || row >= height - inner || column >= width - inner;
      if (inner > 0 && !edge) continue;
      const size_t at = (static_cast<size_t>(row) * width + column) * 3;
      if (test(static_cast<uint8_t>(pixels[at]), static_cast<uint8_t>(pixels[at + 1]),
               static_cast<uint8_t>(pixels[at + 2])))
        ++count;
    }
  return count;
}

// What the screen shows in the box of the node named name of the failure's red (the page's
// warning colour, text antialiased into the white of the card counted too). A box that could
// not be read is neither red nor free of it: a row that asks for either fails there.
enum class Red { kUnread, kNone, kDrawn };
inline Red DrawsRed(AccessiblePage& page, const std::string& name) {
  const int red = PixelsInBox(page, name, [](int r, int g, int b) { return r > 120 && r > g + 60 && r > b + 60; });
  if (red < 0) std::fprintf(stderr, "the box of %s could not be read\n", name.c_str());
  return red < 0 ? Red::kUnread : red == 0 ? Red::kNone : Red::kDrawn;
}

// The pixels of the focus ring's amber in a frame just round the control named name (the
// ring is drawn outside the control's box, less far from it than the gap to its neighbour).
inline int RingPixels(AccessiblePage& page, const std::string& name) {
  return PixelsInBox(page, name, [](int r, int g, int b) { return r > 200 && g > 140 && g < 220 && b < 90; }, 3, 4);
}

// Whether something takes connections at the single-instance port on the loopback.
inline bool SingleInstancePortTaken() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(19940);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

// The phone's process (WebKit's web process of the program pid, where the page's phone lives)
// ended by SIGKILL, as a crash ends it, then the program and what else it started; false when
// there was no phone's process, or the single-instance port stayed taken. A WebKit process
// left behind kept the port, and the next start handed its command line over to it.
inline bool CrashPhone(pid_t pid, headless::Reaper& reaper) {
  const pid_t web = ChildNamed(pid, "WebKitWebProcess");
  if (web <= 0 || ::kill(web, SIGKILL) != 0) return false;
  headless::WaitForExit(pid, std::chrono::seconds(60));
  reaper.Release();
  ::kill(-pid, SIGKILL);
  return AwaitTrue([] { return !SingleInstancePortTaken(); }, std::chrono::seconds(30));
}

// A local contact added through the Contacts view's form, as a person adds one: true once
// the list shows its "Call".
inline bool AddContact(AccessiblePage& page, const std::string& name, const std::string& number) {
  return page.Click("Contacts") && page.Click("Add contact") && page.Fill("Display name", name) &&
         page.Fill("Phone 1", number) && page.Click("Save contact") && page.Wait("Call " + name);
}

// number dialled from Phone's number field (the number typed over what the field held).
inline bool DialFromTheField(AccessiblePage& page, const std::string& number) {
  return page.Click("Phone") && page.Click("Number") && page.Key("ctrl+a") && page.Type(number) && page.Key("Return");
}

}  // namespace windowed

#define ROW_CHECK(row, condition, step)                                 \
  do {                                                                  \
    if (!(condition)) {                                                 \
      std::fprintf(stderr, "step %d failed: %s\n", (step), #condition); \
      return (row).Fail(step);                                          \
    }                                                                   \
  } while (0)
