// The program's own skin in its window under Xvfb, driven only by clicks and keys (xdotool):
// an account added and registered at kamailio, a call to baresip connected with audio both
// ways, a key, hold and resume, hang-up, and baresip's call answered from the ring. The
// JSON-RPC server of the same phone only watches. A screenshot after each step.
#include <gtest/gtest.h>

#include <chrono>

#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/WindowedProgram.h"

namespace windowed {
namespace {

using namespace headless;

// Places of the skin's controls in the window's content (its style sheet fixes them).
struct Place {
  int x, y;
};
constexpr Place kServer{110, 53}, kNumber{160, 209};
// The left border of each text field clicked into, which the focus ring recolours.
constexpr Place kServerEdge{10, 53}, kNumberEdge{10, 209};
constexpr Place kFirstCallHold{10 + 480 + 35, 232 + 13}, kFirstCallHangUp{10 + 560 + 35, 232 + 13};
constexpr Place kKeyFive{10 + 44 + 20, 390 + 42 + 19};
constexpr Place kRingAnswer{10 + 400 + 35, 564 + 2 + 13};


// The phone's debug log on standard error, for a step that failed.
void DumpPhoneLog(const WindowedProgram& program) {
  for (const std::string& file : LogFiles(program.sandbox()))
    std::fprintf(stderr, "%s:\n%s\n", file.c_str(), ReadBytes(file).c_str());
}

// The screen position of the window's content origin.
bool WindowOrigin(const std::string& window, int& x, int& y) {
  std::string out;
  if (!WindowedProgram::Xdotool({"getwindowgeometry", "--shell", window}, &out)) return false;
  const size_t at = out.find("X="), bt = out.find("Y=");
  if (at == std::string::npos || bt == std::string::npos) return false;
  x = std::atoi(out.c_str() + at + 2);
  y = std::atoi(out.c_str() + bt + 2);
  return true;
}

TEST(WindowedSkin, AnAccountACallAndAnAnsweredRingByClicksAlone) {
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const int rc = peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    baresiptest::Process bob;
    CHILD_CHECK(StartBaresip(bob, "bob", kamailio.port(), "auto"), 2);
    CHILD_CHECK(AwaitTrue([&] { return bob.Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30)), 3);
    const int port = peertest::FreeLoopbackPort(false);
    WindowedProgram program({}, port,
                            std::string("<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n") + kDiagnosticsOn);
    CHILD_CHECK(program.ready(), 4);
    const pid_t pid = program.Start({});
    CHILD_CHECK(pid > 0, 5);
    Reaper reaper(pid);
    CHILD_CHECK(program.AwaitPageLog("Loaded vorlan-skin:///index.html"), 6);
    std::string window;
    CHILD_CHECK(
        AwaitTrue([&] { return !(window = WindowedProgram::MainWindowId()).empty(); }, std::chrono::seconds(30)), 7);
    int originX = 0, originY = 0;
    CHILD_CHECK(WindowOrigin(window, originX, originY), 8);
    AccountClient client;
    CHILD_CHECK(AwaitTrue([&] { return client.Open(port); }, std::chrono::seconds(60)), 9);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                        .find(R"("result":0)") != std::string::npos,
                9);
    WindowedProgram::Screenshot("skin-1-started");

    // The phone waits for the watcher's answer to each callback (2 s at most, then it drops the
    // connection): every step below answers what came meanwhile.
    const auto pump = [&] {
      AwaitCallbacks(
          client.ws, client.callbacks, [n = client.callbacks.size()](const auto& c) { return c.size() > n; }, 50);
      return true;
    };
    const auto click = [&](Place place) { return WindowedProgram::Click(window, place.x, place.y) && pump(); };
    const auto type = [&](const std::string& text) { return WindowedProgram::Type(window, text) && pump(); };
    // A click into a text field, answered once the field shows its focus (keys typed before
    // the web process has moved the focus would be lost).
    const auto focus = [&](Place field, Place edge) {
      const uint32_t before = WindowedProgram::PixelAt(originX + edge.x, originY + edge.y);
      return click(field) &&
             client.AnswerUntil([&] { return WindowedProgram::PixelAt(originX + edge.x, originY + edge.y) != before; });
    };

    // The account: server, user and password typed, "Add" pressed. The fields are left by Tab:
    // keys reach the page in order, while a click could overtake keys still on their way.
    const auto key = [&](const std::string& name) { return WindowedProgram::Key(name) && pump(); };
    const std::string server = "127.0.0.1:" + std::to_string(kamailio.port());
    CHILD_CHECK(focus(kServer, kServerEdge) && type(server), 10);
    CHILD_CHECK(key("Tab") && type("alice"), 11);
    CHILD_CHECK(key("Tab") && type("secret"), 12);
    WindowedProgram::Screenshot("skin-1-typed");
    CHILD_CHECK(key("Tab") && key("Return"), 13);
    int attempt = 0;
    CHILD_CHECK(client.AnswerUntil([&] {
      const int status = OptionsThroughProxy(kamailio.port(), ++attempt, "alice");
      return status != 404 && status != 0;
    }) || (WindowedProgram::Screenshot("skin-2-not-registered"), DumpPhoneLog(program), false),
                14);
    WindowedProgram::Screenshot("skin-2-registered");

    // A call to bob: number typed, "Call" clicked; connected, audio both ways.
    // The number typed and the call placed by Return, after the keys.
    CHILD_CHECK(focus(kNumber, kNumberEdge) && type("bob"), 20);
    CHILD_CHECK(key("Return"), 21);
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "outgoing").empty(); }) ||
                    (WindowedProgram::Screenshot("skin-3-no-call"), DumpPhoneLog(program), false),
                22);
    std::string call = CallOfEvent(client.callbacks, "outgoing");
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }) ||
                    (DumpPhoneLog(program), std::fprintf(stderr, "bob:\n%s\n", bob.Log().c_str()), false),
                23);
    CHILD_CHECK(client.Get(call, "state") == "4", 24);
    const auto decoded = [&] { return baresiptest::ReadWavSamples(bob.FileEndingIn("-dec.wav")).size(); };
    CHILD_CHECK(client.AnswerUntil([&] { return decoded() >= static_cast<size_t>(2 * kRate); }), 25);
    const long in = AudioCounter(client, call, "totalInputPackets");
    const long out = AudioCounter(client, call, "totalOutputPackets");
    CHILD_CHECK(in >= 0 && out >= 0, 26);
    CHILD_CHECK(client.AnswerUntil([&] {
      return AudioCounter(client, call, "totalInputPackets") > in &&
             AudioCounter(client, call, "totalOutputPackets") > out;
    }),
                27);
    WindowedProgram::Screenshot("skin-3-connected");

    // A key of the pad, which bob reports.
    CHILD_CHECK(click(kKeyFive), 28);
    CHILD_CHECK(client.AnswerUntil([&] { return bob.Log().find("received event: '5'") != std::string::npos; }), 29);

    // Hold, then resume, by the call's button. "hold" and "unhold" come once each, when asked;
    // the next click waits for the re-INVITE's answer (no glare).
    const auto settle = [&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
    };
    const auto count = [&](const std::string& name) {
      const std::vector<std::string> names = CallEvents(client.callbacks, call);
      return std::count(names.begin(), names.end(), name);
    };
    CHILD_CHECK(click(kFirstCallHold), 30);
    settle();
    CHILD_CHECK(count("hold") == 1 && client.Get(call, "isHold") == "true", 31);
    WindowedProgram::Screenshot("skin-4-held");
    CHILD_CHECK(click(kFirstCallHold), 33);
    settle();
    CHILD_CHECK(count("unhold") == 1 && client.Get(call, "isHold") == "false", 34);
    WindowedProgram::Screenshot("skin-5-resumed");

    // Hang-up: bob's dialog ends and the list empties.
    CHILD_CHECK(click(kFirstCallHangUp), 40);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 41);
    CHILD_CHECK(client.AnswerUntil([&] { return bob.Log().find("terminated") != std::string::npos; }), 42);
    WindowedProgram::Screenshot("skin-6-hung-up");

    // bob calls: the ring shows in the page (its banner's colour on screen) and a click answers it.
    CHILD_CHECK(bob.Command("/dial alice"), 50);
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 51);
    const std::string incoming = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.AnswerUntil([&] { return WindowedProgram::PixelAt(originX + 700, originY + 579) == 0xffe9a8; }),
                52);
    WindowedProgram::Screenshot("skin-7-ringing");
    CHILD_CHECK(click(kRingAnswer), 53);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, incoming), "accepted"); }), 54);
    CHILD_CHECK(client.Get(incoming, "state") == "4", 55);
    const size_t before = decoded();
    CHILD_CHECK(client.AnswerUntil([&] { return decoded() >= before + static_cast<size_t>(kRate); }), 56);
    WindowedProgram::Screenshot("skin-8-answered");
    CHILD_CHECK(bob.Command("/hangup"), 57);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, incoming), "removed"); }), 58);

    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 60);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 61);
    reaper.Release();
    return 0;
  });
  ExpectPassed(rc);
}

}  // namespace
}  // namespace windowed
