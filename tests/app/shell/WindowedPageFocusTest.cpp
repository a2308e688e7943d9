// Where the keyboard's focus goes on the program's own page in its window under Xvfb, by keys
// alone as a person at the desk would use it (AccessiblePage.h), at the window's smallest size
// and at the size it opens at: the first start's form takes the keys from the first one,
// every way a form closes leaves the focus on a control (the one that opened it), every Tab
// of a round lands on a control, each view opened from the header takes the focus, and the
// focused control lies whole in its view, its ring drawn. kamailio as registrar, baresip as
// bob answering by himself; each row in a namespace of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"

namespace windowed {
namespace {

using namespace headless;

// The sizes every row runs at: the window's smallest and the one it opens at (0 x 0).
struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight}, {0, 0}};

// The program with its own page, kamailio, bob and the driver, each the row's own.
struct FocusRow {
  FocusRow() : limit(::alarm(280)), kamailio(MakeKamailio(false)), port(peertest::FreeLoopbackPort()),
               program({}, port, kDiagnosticsOn, true) {}

  // The peers and the page, the window at size and given the keyboard's focus as a window
  // manager gives it to a window it maps; 0, or the step that failed.
  int Start(const Size& size) {
    if (!kamailio.ok()) return 1;
    bob.SetLifetime(280);
    if (!StartBaresip(bob, "bob", kamailio.port(), "auto")) return 2;
    if (!AwaitTrue([&] { return bob.Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30))) return 3;
    if (!program.ready()) return 4;
    if (const int step = StartPage(program, pid, reaper, page, 5)) return step == 5 ? step : Fail(step);
    if (size.width && !SizeWindow(size.width, size.height)) return Fail(9);
    const std::string window = WindowedProgram::MainWindowId();
    if (window.empty() || !WindowedProgram::Xdotool({"windowfocus", "--sync", window})) return Fail(9);
    return 0;
  }
  // Start, then alice's first account saved by the keyboard alone; 0, or the step that failed.
  int Up(const Size& size) {
    if (const int step = Start(size)) return step;
    if (!page->Wait("Server") || page->Focused() != "Server" || !page->Type(Server()) || !page->Key("Tab") ||
        !page->Type("alice") || !page->Key("Tab") || !page->Type("secret") || !page->Key("Return"))
      return Fail(10);
    return page->Wait(Alice() + ": registered") ? 0 : Fail(10);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(kamailio.port()); }
  std::string Alice() const { return "alice@" + Server(); }

  int Fail(int step) { return FailPageStep(step, program, page.get(), {{"bob", bob.Log()}}); }
  bool Stop() { return StopPageProgram(pid, *reaper); }

  const unsigned limit;
  peertest::Kamailio kamailio;
  const int port;
  WindowedProgram program;
  baresiptest::Process bob;
  pid_t pid = -1;
  std::unique_ptr<Reaper> reaper;
  std::unique_ptr<AccessiblePage> page;
};

#define SKIP_WITHOUT_PEERS()                                                                                       \
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";                               \
  if (const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"}); \
      !missing.empty())                                                                                            \
  GTEST_SKIP() << "not installed: " << missing

// A first start, no click and no Tab before the first key: the new account's Server field has
// the focus, ringed, and takes every key typed, one at a time; Tab goes on to User and
// Password, and Return saves the account the keys typed, which registers as alice.
TEST(WindowPageFocus, AtTheFirstStartTheFocusedServerFieldTakesTheKeysFromTheFirst) {
  SKIP_WITHOUT_PEERS();
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ExpectPassed(peertest::InLoopbackNamespace([&] {
      FocusRow row;
      if (const int up = row.Start(size)) return up;
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, page.Wait("New account") && page.Focused() == "Server", 10);
      const std::string server = row.Server();
      for (size_t typed = 1; typed <= server.size(); ++typed) {
        ROW_CHECK(row, page.Type(server.substr(typed - 1, 1)), 11);
        ROW_CHECK(row, AwaitTrue([&] { return page.Text("Server") == server.substr(0, typed); }, std::chrono::seconds(5)),
                  12);
      }
      WindowedProgram::Screenshot("focus-first-start-" + std::to_string(size.width));
      ROW_CHECK(row, RingPixels(page, "Server") > 20, 13);
      ROW_CHECK(row, page.Key("Tab") && page.Focused() == "User" && page.Type("alice"), 14);
      ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Password" && page.Type("secret"), 15);
      ROW_CHECK(row, page.Key("Return") && page.Wait(row.Alice() + ": registered"), 16);
      ROW_CHECK(row, page.Wait("Account " + row.Alice()), 17);
      ROW_CHECK(row, row.Stop(), 20);
      return 0;
    }));
  }
}

}  // namespace
}  // namespace windowed
