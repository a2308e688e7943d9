// The real program in its window mode under Xvfb with a skin of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/WindowedProgram.h"

namespace windowed {
namespace {

using headless::Reaper;
using headless::WaitForExit;

// A page that shows something; it needs no phone.
const std::map<std::string, std::string> kPlainSkin = {
    {"index.html",
     "<html><head><title>plain</title><link rel=stylesheet href=style.css></head>"
     "<body><h1 id=ready>Skin shown</h1></body></html>"},
    {"style.css", "body{background:#2a6;color:#fff;font:40px sans-serif}"},
};

// A page that walks from "vorlanAPI" to the SIP options, sets one and applies them, then shows
// what the phone holds in its title.
const std::map<std::string, std::string> kOptionsSkin = {
    {"index.html",
     "<html><head><title>options</title><script src=options.js></script></head><body>options</body></html>"},
    {"options.js",
     "const api = window.vorlanAPI;\n"
     "api.registerCallback('phone', function(event) { if (event === 'shutdown') api.shutdown(); });\n"
     "const sip = api.optionsSIP;\n"
     "sip.overrideDomainName = true;\n"
     "sip.domainName = 'window-row.example';\n"
     "const applied = api.applyOptions();\n"
     "api.setWindowCaption('applied ' + applied + ' ' + api.optionsSIP.domainName);\n"},
};

// A page that tries to leave for another origin once it is shown.
const std::map<std::string, std::string> kLeavingSkin = {
    {"index.html",
     "<html><head><title>leaving</title><script src=leaving.js></script></head>"
     "<body>leaving</body></html>"},
    {"leaving.js",
     "vorlanAPI.registerCallback('phone', function(event) {\n"
     "  if (event === 'shutdown') vorlanAPI.shutdown();\n"
     "});\n"
     "window.addEventListener('load', function() {\n"
     "  setTimeout(function() { location.href = 'https://elsewhere.invalid/'; }, 0);\n"
     "});\n"},
};

// A page that only answers the phone's end.
const std::map<std::string, std::string> kQuittingSkin = {
    {"index.html",
     "<html><head><title>quitting</title><script src=quitting.js></script></head><body>quitting</body></html>"},
    {"quitting.js",
     "vorlanAPI.registerCallback('phone', function(event) { if (event === 'shutdown') vorlanAPI.shutdown(); });\n"},
};

// Of the built-in headsets only the generic one, whose library the row puts in place.
constexpr char kGenericHeadsetOnly[] =
    "<hid>\n  <use_generic_hid>true</use_generic_hid>\n  <use_jabra_hid>false</use_jabra_hid>\n"
    "  <use_plantronics_hid>false</use_plantronics_hid>\n  <use_sennheiser_hid>false</use_sennheiser_hid>\n</hid>\n";

// The JSON-RPC client of the headless rows, authenticated on the program's server.
bool OpenClient(WsTestClient& client, int port) {
  const bool connected = AwaitTrue([&] { return client.Connect(port); }, std::chrono::seconds(90));
  return connected &&
         headless::Call(client, headless::Request(1, "authenticate", std::string("\"") + headless::kToken + "\""))
                 .find(R"("result":true)") != std::string::npos;
}

// The page set an option through the binding; the JSON-RPC server of the same phone reads it.
TEST(WindowedProgram, ThePageSetsAnOptionTheServerOfTheSamePhoneReads) {
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";
  const int rc = peertest::InLoopbackNamespace([] {
    const int port = peertest::FreeLoopbackPort();
    WindowedProgram program(kOptionsSkin, port);
    CHILD_CHECK(program.ready(), 1);
    const pid_t pid = program.Start({});
    CHILD_CHECK(pid > 0, 2);
    Reaper reaper(pid);
    CHILD_CHECK(program.AwaitPageLog("Loaded vorlan-skin:///index.html"), 3);
    WsTestClient client;
    CHILD_CHECK(OpenClient(client, port), 4);
    const std::string root = headless::ObjectOf(headless::Call(client, headless::Request(2, "getRootObject", "")));
    CHILD_CHECK(!root.empty(), 5);
    const std::string sip =
        headless::ObjectOf(headless::Call(client, headless::Request(3, "get", root + R"(,"optionsSIP")")));
    CHILD_CHECK(!sip.empty(), 6);
    int id = 4;
    CHILD_CHECK(AwaitTrue(
                    [&] {
                      return headless::Call(client, headless::Request(++id, "get", sip + R"(,"domainName")"))
                                 .find(R"("result":"window-row.example")") != std::string::npos;
                    },
                    std::chrono::seconds(30)),
                7);
    // The caption the page set reached the window.
    CHILD_CHECK(AwaitTrue([] { return !WindowedProgram::MainWindowId("applied 0 window-row.example").empty(); },
                          std::chrono::seconds(30)),
                8);
    WindowedProgram::Screenshot("options-set-by-the-page");
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 9);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 10);
    reaper.Release();
    return 0;
  });
  headless::ExpectPassed(rc);
}

// A "--dial" start hands the number to the phone, which dials from its default account (none
// here, as it logs); the page's navigation elsewhere is cancelled and the UI process's line
// about it reaches the phone's log; a quit asks the phone first and ends with status 0 after
// its "shutdown".
TEST(WindowedProgram, ADialStartReachesThePhoneAndQuittingEndsWithStatusZero) {
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";
  const int rc = peertest::InLoopbackNamespace([] {
    // A Config.xml (it needs a port) that turns the phone's debug log on.
    WindowedProgram program(kLeavingSkin, peertest::FreeLoopbackPort(), headless::kDiagnosticsOn);
    CHILD_CHECK(program.ready(), 1);
    const pid_t pid = program.Start({"--dial=1002"});
    CHILD_CHECK(pid > 0, 2);
    Reaper reaper(pid);
    CHILD_CHECK(program.AwaitPageLog("Loaded vorlan-skin:///index.html"), 3);
    const std::string log =
        headless::AwaitLogLine(program.sandbox(), "Command-line dial of 1002: no account to dial from.");
    if (log.empty()) {
      for (const std::string& file : headless::LogFiles(program.sandbox()))
        std::fprintf(stderr, "%s:\n%s\n", file.c_str(), ReadBytes(file).c_str());
    }
    CHILD_CHECK(!log.empty(), 4);
    CHILD_CHECK(
        !headless::AwaitLogLine(program.sandbox(),
                                "OnBeforeBrowse From: [vorlan-skin:///index.html] to [https://elsewhere.invalid/]")
             .empty(),
        41);
    WindowedProgram::Screenshot("dial-start");
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 5);
    const int status = WaitForExit(pid, std::chrono::seconds(60));
    reaper.Release();
    if (status != 0) std::fprintf(stderr, "status %d\n%s\n", status, ReadBytes(program.sandbox().Errors()).c_str());
    CHILD_CHECK(status == 0, 6);
    const std::string after = headless::AwaitLogLine(program.sandbox(), "Shutdown - closing the application.");
    CHILD_CHECK(!after.empty(), 7);
    return 0;
  });
  headless::ExpectPassed(rc);
}

// The shell's own start: the window and the tray (registered with a StatusNotifier watcher of
// the test's own on the bus), a second start's "--show" handed over to the running program
// (whose phone acts on the command line; the second start says where it went), and the quit
// through the phone's "shutdown" with status 0.
TEST(WindowedProgram, WindowAndTrayShowASecondStartIsHandedOverAndTheQuitEndsWithStatusZero) {
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";
  const int rc = peertest::InLoopbackNamespace([] {
    WindowedProgram program(kLeavingSkin, peertest::FreeLoopbackPort(), headless::kDiagnosticsOn);
    CHILD_CHECK(program.ready(), 1);
    // The watcher lives while its standard input stays open.
    int watcherOut = -1, watcherIn = -1;
    pid_t watcher = peertest::SpawnWithOutput({"/usr/bin/python3", WATCHER_SCRIPT}, &watcherOut, &watcherIn);
    CHILD_CHECK(watcher > 0 && peertest::ReadLine(watcherOut, std::chrono::seconds(60)) == "ready", 2);
    const pid_t pid = program.Start({});
    CHILD_CHECK(pid > 0, 3);
    Reaper reaper(pid);
    const std::string registered = peertest::ReadLine(watcherOut, std::chrono::seconds(90));
    CHILD_CHECK(registered == "registered" || (std::fprintf(stderr, "watcher: [%s]\n%s\n", registered.c_str(),
                                                            ReadBytes(program.sandbox().Errors()).c_str()),
                                               false),
                4);
    CHILD_CHECK(program.AwaitPageLog("Loaded vorlan-skin:///index.html"), 5);
    std::string window;
    CHILD_CHECK(
        AwaitTrue([&] { return !(window = WindowedProgram::MainWindowId()).empty(); }, std::chrono::seconds(30)), 6);
    WindowedProgram::Screenshot("window-and-tray");

    // A second start hands "--show" to the running program and ends at once with status 0.
    const pid_t second = program.Start({"--show", "--dial=1003"});
    CHILD_CHECK(second > 0, 7);
    CHILD_CHECK(WaitForExit(second, std::chrono::seconds(60)) == 0, 8);
    // It says so on standard error, naming where the running program listens.
    const std::string said = "The command line was handed to the running instance at 127.0.0.1:19940.";
    CHILD_CHECK(ReadBytes(program.sandbox().Errors()).find(said) != std::string::npos ||
                    (std::fprintf(stderr, "%s\n", ReadBytes(program.sandbox().Errors()).c_str()), false),
                12);
    // The running program's phone acts on it: it dials the number handed over with it.
    CHILD_CHECK(
        !headless::AwaitLogLine(program.sandbox(), "Command-line dial of 1003: no account to dial from.").empty(), 9);
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 10);
    const int status = WaitForExit(pid, std::chrono::seconds(60));
    reaper.Release();
    ::close(watcherIn);
    peertest::StopProcess(watcher);
    ::close(watcherOut);
    CHILD_CHECK(status == 0, 11);
    return 0;
  });
  headless::ExpectPassed(rc);
}

// The phone lived in the web process: the program does not survive it.
// The phone in WebKit's web process runs the headset plug-ins from the program's folder, which
// the UI process names to it: the helper beside the program starts the test library as
// "Plugins/headlink-generic.so"; the quit puts the headset on hook and closes it.
TEST(WindowedProgram, TheWebProcessRunsTheHeadsetPluginBesideTheProgramUntilTheQuit) {
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";
  const int rc = peertest::InLoopbackNamespace([] {
    WindowedProgram program(kQuittingSkin, peertest::FreeLoopbackPort(), kGenericHeadsetOnly);
    CHILD_CHECK(program.ready(), 1);
    std::error_code ec;
    std::filesystem::create_directory(program.folder() + "/Plugins", ec);
    std::filesystem::create_symlink(VORLAN_TEST_PLUGIN, program.folder() + "/Plugins/headlink-generic.so", ec);
    CHILD_CHECK(!ec, 2);
    std::filesystem::create_symlink(VORLAN_PLUGIN_HELPER, program.folder() + "/Vorlan5Helper", ec);
    CHILD_CHECK(!ec, 3);
    const std::string calls = program.sandbox().Root() + "/headset-calls.log";
    program.sandbox().environment.push_back("VORLAN_TEST_PLUGIN_LOG=" + calls);
    const pid_t pid = program.Start({});
    CHILD_CHECK(pid > 0, 4);
    Reaper reaper(pid);
    CHILD_CHECK(program.AwaitPageLog("Loaded vorlan-skin:///index.html"), 5);
    CHILD_CHECK(
        AwaitTrue([&] { return ReadBytes(calls).find("OpenDevice\n") != std::string::npos; }, std::chrono::seconds(60)),
        6);
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 7);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 8);
    reaper.Release();
    // The plug-in process's "stop": on hook, then closed, the last the library was asked.
    const std::string last = "SetOnHook 1\nCloseDevice\n";
    const auto closedLast = [&] {
      const std::string log = ReadBytes(calls);
      return log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0;
    };
    const bool closed = AwaitTrue(closedLast, std::chrono::seconds(30));
    if (!closed) std::fprintf(stderr, "headset calls:\n%s\n", ReadBytes(calls).c_str());
    CHILD_CHECK(closed, 9);
    return 0;
  });
  headless::ExpectPassed(rc);
}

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
