// The option groups through the real headless program and JSON-RPC: the forwarding mode read
// from Config.xml and set by a client, a custom property tree saved with a name XML cannot
// hold left out, and a crash of the program (SIGSEGV) that leaves a report the next start
// lists as pending and a client then drops. Each run in a network namespace of the test's own.
#include <cstdlib>
#include <filesystem>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"

namespace {

using namespace headless;
namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Succeeds(AccountClient& client, const std::string& method, const std::string& params, const std::string& result) {
  return CallAnswering(client.ws, Request(++client.id, method, params), client.callbacks)
             .find(R"("result":)" + result) != std::string::npos;
}

TEST(HeadlessOptionGroups, ForwardingCustomPropertiesAndACrashReport) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    // The program's crash handler hands the crash on to the handler before it; under the
    // address sanitizer that is its report, which ends the program with status 1 instead of
    // the signal. This row checks our handler alone (runs in the namespace's own process).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = (asan ? std::string(asan) + ":" : std::string()) +
                                "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ServedProgram program(
        "<forwarding_and_auto_answer>\n  <mode>FORWARD_DELAY</mode>\n</forwarding_and_auto_answer>\n");
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);

    const std::string forwarding = client.Get(client.root, "optionsForwardingAndAutoAnswer");
    CHILD_CHECK(!forwarding.empty(), 3);
    CHILD_CHECK(client.Get(forwarding, "mode") == "3", 4);
    CHILD_CHECK(client.Get(forwarding, "enable") == "false", 5);
    CHILD_CHECK(Succeeds(client, "set", forwarding + R"(,"forwardExtension","sip:1009@127.0.0.1")", "\""), 6);

    const std::string gui = client.Get(client.root, "optionsGUI");
    const std::string tree = client.Get(gui, "customProperties");
    CHILD_CHECK(!tree.empty() && tree.find("scriptObject") != std::string::npos, 7);
    CHILD_CHECK(Succeeds(client, "execute", tree + R"(,"addString","greeting","hi")", "0"), 8);
    CHILD_CHECK(Succeeds(client, "execute", tree + R"(,"addString","a b","lost")", "0"), 9);
    CHILD_CHECK(Succeeds(client, "execute", tree + R"(,"addLong","n")", "2"), 10);

    const std::string crash = client.Get(client.root, "optionsCrashHandler");
    CHILD_CHECK(client.Get(crash, "hasPendingReports") == "false", 11);
    CHILD_CHECK(client.Get(crash, "enabled") == "true", 12);

    CHILD_CHECK(Succeeds(client, "execute", client.root + R"(,"saveOptions")", ""), 13);
    const std::string data = program.sandbox.Root() + "/data/Vorlan5";
    const std::string config = ReadBytes(data + "/Config.xml");
    CHILD_CHECK(config.find("<mode>FORWARD_DELAY</mode>") != std::string::npos, 14);
    CHILD_CHECK(config.find("<forward_extension>sip:1009@127.0.0.1</forward_extension>") != std::string::npos, 15);
    CHILD_CHECK(config.find("<greeting type=\"string\">hi</greeting>") != std::string::npos, 16);
    CHILD_CHECK(config.find("lost") == std::string::npos, 17);

    // The program crashes: the signal ends it, and its report waits in the database.
    CHILD_CHECK(::kill(program.pid, SIGSEGV) == 0, 18);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 128 + SIGSEGV, 19);
    program.reaper.Release();
    const std::vector<std::string> pending = Names(data + "/Crashpad/pending");
    CHILD_CHECK(pending.size() == 2 && fs::path(pending[0]).extension() == ".annotations" &&
                    fs::path(pending[1]).extension() == ".dmp",
                20);
    CHILD_CHECK(ReadBytes(data + "/Crashpad/pending/" + pending[0]).find("sentry[release]=5.6.13\n") == 0, 21);

    // The next start lists it; the user declines to send it.
    const pid_t again = StartServer(program.sandbox, program.port);
    CHILD_CHECK(again > 0, 22);
    Reaper reaper(again);
    AccountClient second;
    CHILD_CHECK(second.Open(program.port), 23);
    const std::string crash2 = second.Get(second.root, "optionsCrashHandler");
    CHILD_CHECK(second.Get(crash2, "hasPendingReports") == "true", 24);
    CHILD_CHECK(Succeeds(second, "execute", crash2 + R"(,"processPendingReports",false,false,"")", "2"), 25);
    CHILD_CHECK(Succeeds(second, "execute", crash2 + R"(,"processPendingReports",false,false,"","")", "0"), 26);
    CHILD_CHECK(second.Get(crash2, "hasPendingReports") == "false", 27);
    const std::string dump = fs::path(pending[1]).stem().string();
    CHILD_CHECK(fs::exists(data + "/Crashpad/completed/" + dump + ".skipped"), 28);
    CHILD_CHECK(Names(data + "/Crashpad/pending").empty(), 29);
    CHILD_CHECK(second.Get(second.Get(second.root, "optionsForwardingAndAutoAnswer"), "mode") == "3", 30);
    return 0;
  }));
}

}  // namespace
