// The real program in its window mode under Xvfb with a skin of the test's own.
#include "app/shell/WindowedProgram.h"

#include <gtest/gtest.h>

namespace windowed {
namespace {

using headless::Reaper;
using headless::WaitForExit;

// A page that shows something; it needs no phone.
const std::map<std::string, std::string> kPlainSkin = {
    {"index.html", "<html><head><title>plain</title><link rel=stylesheet href=style.css></head>"
                   "<body><h1 id=ready>Skin shown</h1></body></html>"},
    {"style.css", "body{background:#2a6;color:#fff;font:40px sans-serif}"},
};

// The phone lived in the web process: the program does not survive it.
TEST(WindowedProgram, KillingTheWebProcessEndsTheProgramWithStatusOne) {
  const int rc = peertest::InLoopbackNamespace([] {
    WindowedProgram program(kPlainSkin, 0);
    CHILD_CHECK(program.ready(), 1);
    const pid_t pid = program.Start({});
    CHILD_CHECK(pid > 0, 2);
    Reaper reaper(pid);
    // The page is shown: loaded from the skin and painted in the window (x 300, top edge).
    CHILD_CHECK(program.AwaitPageLog("Loaded vorlan-skin:///index.html"), 3);
    CHILD_CHECK(WindowedProgram::AwaitPixel(310, 300, 0x22aa66), 4);
    WindowedProgram::Screenshot("killed-web-process-shown");
    const pid_t web = ChildNamed(pid, "WebKitWebProcess");
    CHILD_CHECK(web > 0 && ::kill(web, SIGKILL) == 0, 5);
    const int status = WaitForExit(pid, std::chrono::seconds(60));
    reaper.Release();
    if (status != 1) std::fprintf(stderr, "status %d\n%s\n", status, ReadBytes(program.sandbox().Errors()).c_str());
    CHILD_CHECK(status == 1, 6);
    CHILD_CHECK(program.PageLog().find("RenderProcessTerminated with status: ") != std::string::npos, 7);
    return 0;
  });
  headless::ExpectPassed(rc);
}

}  // namespace
}  // namespace windowed
