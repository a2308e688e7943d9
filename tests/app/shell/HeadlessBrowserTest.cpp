// Debian's Chromium, headless, as a client of the real headless program: a page served by a
// small HTTP server of the test's own on 127.0.0.1 opens the WebSocket with the subprotocol
// "text", authenticates, walks from the root object, changes, applies and saves an option,
// answers the "phone" callback and posts its findings back to that server; a connection
// without the subprotocol fails. All inside the test's network namespace.
#include <thread>

#include "HeadlessProgram.h"
#include "app/framework/BrowserPage.h"
#include "app/framework/HeadlessChromium.h"

namespace {

using namespace headless;
using namespace browsertest;

std::string SourceFile(const char* name) {
  const char* root = std::getenv("VORLAN_SOURCE_DIR");
  const std::filesystem::path base =
      root ? std::filesystem::path(root) / "tests/app/shell" : std::filesystem::path(__FILE__).parent_path();
  return (base / name).string();
}

TEST(HeadlessBrowser, ChromiumPageDrivesTheProgram) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed (scripts/packages.d/20-test-peers.txt)";
  const std::string page = ReadBytes(SourceFile("headless_page.html"));
  ASSERT_FALSE(page.empty());
  ExpectPassed(peertest::InLoopbackNamespace([&] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);

    PageServer server(page);
    CHILD_CHECK(server.Port() > 0, 4);
    // The browser's socket, in its temporary folder and reached through a link in its profile,
    // takes a name of 107 bytes at most, which a long TMPDIR passes: both in a short folder.
    peertest::ShortTempFolder browserFolder(program.sandbox.Root() + "/chromium", "vorlan-chromium");
    CHILD_CHECK(!browserFolder.Path().empty(), 3);
    const std::string profile = browserFolder.Path() + "/profile";
    std::vector<std::string> arguments = HeadlessChromiumArguments(profile);
    arguments.push_back("http://127.0.0.1:" + std::to_string(server.Port()) +
                        "/page?port=" + std::to_string(program.port) + "&token=" + kToken);
    const std::string browserLog = program.sandbox.Root() + "/chromium.txt";
    const pid_t browser = StartBrowser(arguments, browserLog, browserFolder.Path());
    CHILD_CHECK(browser > 0, 5);
    Reaper browserReaper(browser);
    // The browser starts slowly on a loaded machine; the namespace's alarm bounds the whole case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!server.HasReport() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!server.HasReport()) std::fprintf(stderr, "%s\n", ReadBytes(browserLog).c_str());
    CHILD_CHECK(server.HasReport(), 6);
    const std::string report = server.Report();
    std::fprintf(stderr, "report: %s\n", report.c_str());
    CHILD_CHECK(report.find(R"("results":[true,true,"v2.10.20.14","chromium.example",0,0,0])") != std::string::npos, 7);
    CHILD_CHECK(report.find(R"([{"type":"scriptObject","scriptObject":5},"options_save",)") != std::string::npos, 8);
    CHILD_CHECK(report.find(R"("withoutSubprotocol":"refused")") != std::string::npos, 9);
    CHILD_CHECK(report.find("Chrome") != std::string::npos, 10);
    CHILD_CHECK(ReadBytes(program.sandbox.Config()).find("<domain>chromium.example</domain>") != std::string::npos, 11);

    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 12);
    const int status = WaitForExit(program.pid, std::chrono::seconds(30));
    if (status != 0) std::fprintf(stderr, "exit status %d\n%s\n", status, ReadBytes(program.sandbox.Errors()).c_str());
    CHILD_CHECK(status == 0, 13);
    program.reaper.Release();
    return 0;
  }));
}

}  // namespace
