// The program's own page in its window under Xvfb, used as a person at the desk would: every
// control found by its accessible name in the accessibility tree and clicked with xdotool
// where the tree says it is, keys typed into the focused one (AccessiblePage.h). The program
// runs against kamailio (with the presence modules) and baresip in a namespace of the row's
// own; the wire to baresip, baresip's log and the test's notification service and tray watcher
// tell what reached them. A failed step leaves a screenshot, the page's tree and the phone's log.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/MicrophoneFile.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/ToneLevel.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "peer/loopback_capture.h"
#include "peer/peer_port.h"
#include "peer/slapd.h"
#include "peer/sqlite_cli.h"

namespace windowed {
namespace {

using namespace headless;

// Capture from the tone file of MicrophoneFile, playback into nothing.
constexpr char kCallDevices[] = "pcm.!default { type asym playback.pcm \"null\" capture.pcm \"vorlan_mic\" }\n";

// A test's python3-dbus peer on the session bus (the notification service, the tray's
// watcher): it prints "ready" first, then a line for each thing it saw; commands on its input.
class BusPeer : public ScriptLines {
 public:
  using ScriptLines::ScriptLines;
  // Lines read until one holds piece (true), or none more came within the limit.
  bool AwaitLine(const std::string& piece, std::chrono::seconds limit = std::chrono::seconds(30)) {
    for (std::string line = ReadLine(limit); !line.empty(); line = ReadLine(limit)) {
      seen += line + "\n";
      if (line.find(piece) != std::string::npos) return true;
    }
    return false;
  }
  // A command, its answer's lines (up to "end") kept in seen.
  bool Ask(const std::string& command) { return WriteLine(command) && AwaitLine("end"); }
  std::string seen;
};

// The program with its own page, kamailio, baresip as bob and the driver, each row's own.
struct PageRow : WindowRow {
  // bobUser: bob's SIP user; presence: kamailio as presence server and bob publishing; video:
  // bob offers and sends VP8 from baresip's test picture.
  explicit PageRow(const std::string& bobUser = "bob", bool presence = false, const std::string& asoundrc = "",
                   bool video = false)
      : WindowRow(kDiagnosticsOn, asoundrc, presence), bobUser(bobUser), presence(presence), video(video) {
    peers.emplace_back("bob", &bob);
  }

  // Everything up to the page shown in the accessibility tree; 0, or the step that failed.
  // before: run once the display and buses are up, before the program starts (the bus peers).
  int Up(const std::function<bool()>& before = nullptr) {
    if (!kamailio.ok()) return 1;
    if (!StartBaresip(bob, bobUser, kamailio.port(), "auto", 400.0, "", video, presence)) return 2;
    if (!AwaitTrue([&] { return bob.Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30))) return 3;
    if (!program.ready()) return 4;
    if (before && !before()) return 5;
    if (const int step = StartPage(program, pid, reaper, page, 6)) return step == 6 ? step : Fail(step);
    return 0;
  }

  baresiptest::Process bob;
  const std::string bobUser;
  const bool presence;
  const bool video;
};

// The SIP requests among datagrams that start with method.
std::vector<std::string> Requests(const std::vector<std::string>& datagrams, const std::string& method) {
  std::vector<std::string> out;
  for (const std::string& d : datagrams)
    if (d.rfind(method + " ", 0) == 0) out.push_back(d);
  return out;
}

// The timer of the call named call reads at least seconds. A loaded machine may show one
// reading too briefly for the tree to be read in it, so a later one does as well.
bool TimerReaches(AccessiblePage& page, const std::string& call, int seconds) {
  return AwaitTrue(
      [&] {
        int minutes = 0, secs = 0;
        const std::string text = page.Text("Call timer @ " + call);
        return std::sscanf(text.c_str(), "%d:%d", &minutes, &secs) == 2 && minutes * 60 + secs >= seconds;
      },
      std::chrono::seconds(30));
}

// A JSON-RPC client of the same phone that only reads: the root object, or "" when it could
// not connect.
std::string ReadOnlyClient(WsTestClient& client, int port) {
  if (!AwaitTrue([&] { return client.Connect(port); }, std::chrono::seconds(60))) return "";
  if (Call(client, Request(1, "authenticate", std::string("\"") + kToken + "\"")).find(R"("result":true)") ==
      std::string::npos)
    return "";
  return ObjectOf(Call(client, Request(2, "getRootObject", "")));
}

// The tray's menu, read as a desktop's panel would, holds the page's entries; the icon's tool
// tip says the default account's state; its "Quit" ends the program with status 0.
TEST(WindowPage, TheTrayMenusQuitEndsTheProgramWithStatusZero) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    std::unique_ptr<BusPeer> watcher;
    const int up = row.Up([&] {
      watcher = std::make_unique<BusPeer>(WATCHER_SCRIPT);
      return watcher->ready();
    });
    if (up != 0) return up;
    ROW_CHECK(row, watcher->AwaitLine("registered", std::chrono::seconds(60)), 20);
    // The page builds the menu once it runs: asked again until it is there.
    const bool built = AwaitTrue(
        [&] {
          watcher->Ask("layout");
          return watcher->seen.find("1 Quit True standard") != std::string::npos;
        },
        std::chrono::seconds(30));
    std::fprintf(stderr, "watcher:\n%s\n", watcher->seen.c_str());
    ROW_CHECK(row, built, 21);
    for (const char* entry :
         {"1 Show window", "1 Hide window", "1 Presence True standard submenu", "2 Online", "2 Away"})
      ROW_CHECK(row, watcher->seen.find(entry) != std::string::npos, 22);
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 25);
    const std::string tooltip = "Vorlan5 · " + row.Alice() + ": registered";
    const bool told = AwaitTrue(
        [&] {
          watcher->Ask("tooltip");
          return watcher->seen.find(tooltip) != std::string::npos;
        },
        std::chrono::seconds(30));
    std::fprintf(stderr, "watcher:\n%s\n", watcher->seen.c_str());
    ROW_CHECK(row, told, 26);
    ROW_CHECK(row, watcher->Ask("click Quit"), 23);
    const int status = WaitForExit(row.pid, std::chrono::seconds(60));
    row.reaper->Release();
    std::fprintf(stderr, "status %d\n", status);
    CHILD_CHECK(status == 0, 24);
    return 0;
  }));
}

// An account added through the form with a wrong password shows why it is not registered, and
// the form says it was saved and that the server refused the user or password; with the
// password corrected it registers at kamailio and is the default account, on the page and for
// the API.
TEST(WindowPage, AWrongPasswordShowsTheReasonAndTheCorrectedAccountRegistersAsTheDefault) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("wrong"), 20);
    ROW_CHECK(row, page.Wait(row.Alice() + ": not registered (Unauthorized)"), 21);
    ROW_CHECK(
        row,
        page.Shows("Account form message",
                   "Saved, but the server refused the user or password (Unauthorized): correct them and save again"),
        22);
    WindowedProgram::Screenshot("account-wrong-password");

    ROW_CHECK(row, page.Click("Edit " + row.Alice()), 30);
    ROW_CHECK(row, page.Click("Password") && page.Key("ctrl+a") && page.Type("secret"), 31);
    ROW_CHECK(row, page.Click("Save account"), 32);
    ROW_CHECK(row, row.Registered(), 33);
    ROW_CHECK(row, page.Gone("(Unauthorized)"), 34);
    ROW_CHECK(row, page.Shows("Default account marker", "default"), 35);
    ROW_CHECK(row, page.Shows("Default account state", row.Alice() + ": registered"), 36);
    WindowedProgram::Screenshot("account-registered");

    WsTestClient client;
    const std::string root = ReadOnlyClient(client, row.port);
    ROW_CHECK(row, !root.empty(), 40);
    const std::string accounts = ObjectOf(Call(client, Request(3, "get", root + R"(,"accounts")")));
    const std::string chosen = ObjectOf(Call(client, Request(4, "get", accounts + R"(,"defaultAccount")")));
    ROW_CHECK(row, !chosen.empty(), 41);
    ROW_CHECK(
        row,
        Call(client, Request(5, "get", chosen + R"(,"username")")).find(R"("result":"alice")") != std::string::npos,
        42);
    ROW_CHECK(row, row.Stop(), 43);
    return 0;
  }));
}

// Whether samples (at kRate) hold frequency far above a neighbour (1300 Hz) and loud enough.
bool HoldsTone(const std::vector<int16_t>& samples, double frequency) {
  const double wanted = Power(samples, 1, kRate, frequency);
  return wanted > 1e5 && wanted > 50 * Power(samples, 1, kRate, 1300);
}

// What bob decoded of the second after now.
std::vector<int16_t> NextSecondBobDecoded(baresiptest::Process& bob) {
  const auto decoded = [&] { return baresiptest::ReadWavSamples(bob.FileEndingIn("-dec.wav")); };
  const size_t from = decoded().size();
  std::vector<int16_t> all;
  AwaitTrue([&] { return (all = decoded()).size() >= from + kRate; }, std::chrono::seconds(10));
  return all.size() >= from + kRate ? std::vector<int16_t>(all.begin() + static_cast<long>(from), all.end())
                                    : std::vector<int16_t>();
}

// A number typed on the keypad and dialled reaches baresip; the call's timer runs from the
// answer; a key of the pad is a tone, and so are digits typed on the keyboard (RFC 4733 events,
// the account's DTMF mode), each shown as sent; mute silences what bob hears and shows in the
// call's state; hold and resume reach bob
// as re-INVITEs (the first one holding the media); hang-up sends a BYE. A second call, dialled
// by Return, is transferred blind: bob gets a REFER.
TEST(WindowPage, AKeypadCallWithTimerMuteHoldTransferAndHangUpReachBaresip) {
  SKIP_WITHOUT_PEERS();
  const MicrophoneFile microphone;
  ASSERT_FALSE(microphone.folder.empty());
  ExpectPassed(peertest::InLoopbackNamespace([&microphone] {
    PageRow row("2002", false, microphone.Asoundrc(kCallDevices));
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    peertest::LoopbackCapture wire(row.bob.Port());
    std::vector<std::string> toBob;
    const auto drained = [&] {
      for (std::string& d : wire.Drain()) toBob.push_back(std::move(d));
      return toBob;
    };

    ROW_CHECK(row, page.Click("Phone"), 30);
    for (const char* key : {"Key 2", "Key 0", "Key 0", "Key 2"}) ROW_CHECK(row, page.Click(key), 31);
    ROW_CHECK(row, page.Text("Number") == "2002", 32);
    ROW_CHECK(row, page.Click("Call"), 33);
    ROW_CHECK(row, page.Wait("Call with 2002"), 34);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.bob.Log().find("Call established") != std::string::npos; },
                        std::chrono::seconds(30)),
              35);
    ROW_CHECK(row, Requests(drained(), "INVITE").size() == 1, 36);
    ROW_CHECK(row, page.Wait("connected"), 37);
    // The timer runs from the answer.
    ROW_CHECK(row, TimerReaches(page, "Call with 2002", 2), 38);
    WindowedProgram::Screenshot("call-connected");
    // A key of the pad during the call is a tone, which bob reports.
    ROW_CHECK(row, page.Click("Key 5"), 39);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.bob.Log().find("received event: '5'") != std::string::npos; },
                        std::chrono::seconds(20)),
              39);
    ROW_CHECK(row, page.Type("7#"), 45);
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    const std::string log = row.bob.Log();
                    return log.find("received event: '7'") != std::string::npos &&
                           log.find("received event: '#'") != std::string::npos;
                  },
                  std::chrono::seconds(20)),
              46);
    ROW_CHECK(row, page.Shows("Tones sent @ Call with 2002", "tones sent: 57#"), 47);

    // Mute: what bob hears of the program's tone falls silent, and comes back unmuted.
    ROW_CHECK(row, HoldsTone(NextSecondBobDecoded(row.bob), MicrophoneFile::kTone), 40);
    ROW_CHECK(row, page.Click("Mute @ Call with 2002") && page.Wait("Unmute"), 41);
    ROW_CHECK(row, page.Shows("Call state @ Call with 2002", "connected, muted"), 41);
    NextSecondBobDecoded(row.bob);  // what was on its way
    ROW_CHECK(row, !HoldsTone(NextSecondBobDecoded(row.bob), MicrophoneFile::kTone), 42);
    ROW_CHECK(row, page.Click("Unmute @ Call with 2002"), 43);
    ROW_CHECK(row,
              AwaitTrue([&] { return HoldsTone(NextSecondBobDecoded(row.bob), MicrophoneFile::kTone); },
                        std::chrono::seconds(10)),
              44);

    // Hold and resume: a re-INVITE each, the first putting bob's side on hold.
    ROW_CHECK(row, page.Click("Hold @ Call with 2002") && page.Wait("on hold"), 50);
    ROW_CHECK(row, AwaitTrue([&] { return Requests(drained(), "INVITE").size() == 2; }, std::chrono::seconds(20)), 51);
    const auto lastInvite = [&] {
      const std::string invite = Requests(toBob, "INVITE").back();
      std::fprintf(stderr, "re-INVITE:\n%s\n", invite.c_str());
      return invite;
    };
    const auto holds = [](const std::string& invite) {
      return invite.find("a=inactive") != std::string::npos || invite.find("a=sendonly") != std::string::npos;
    };
    ROW_CHECK(row, holds(lastInvite()), 52);
    WindowedProgram::Screenshot("call-on-hold");
    ROW_CHECK(row, page.Click("Resume @ Call with 2002") && page.Wait("connected"), 53);
    ROW_CHECK(row, AwaitTrue([&] { return Requests(drained(), "INVITE").size() == 3; }, std::chrono::seconds(20)), 54);
    ROW_CHECK(row, !holds(lastInvite()), 55);

    // Hang-up: a BYE.
    ROW_CHECK(row, page.Click("Hang up @ Call with 2002"), 60);
    ROW_CHECK(row, AwaitTrue([&] { return Requests(drained(), "BYE").size() == 1; }, std::chrono::seconds(20)), 61);
    ROW_CHECK(row, page.Gone("Call with 2002") || page.Wait("ended"), 62);

    // A second call, the number typed and dialled by Return, transferred blind to 2003.
    ROW_CHECK(row, page.Click("Number") && page.Key("ctrl+a") && page.Type("2002") && page.Key("Return"), 70);
    ROW_CHECK(row, AwaitTrue([&] { return Requests(drained(), "INVITE").size() == 4; }, std::chrono::seconds(20)), 71);
    ROW_CHECK(row, page.Wait("connected"), 72);
    ROW_CHECK(row, page.Click("Transfer @ Call with 2002") && page.Fill("Transfer to", "2003"), 73);
    ROW_CHECK(row, page.Click("Send transfer"), 74);
    ROW_CHECK(row, AwaitTrue([&] { return !Requests(drained(), "REFER").empty(); }, std::chrono::seconds(20)), 75);
    ROW_CHECK(row,
              Requests(toBob, "REFER").front().find("Refer-To: <sip:2003@") != std::string::npos ||
                  Requests(toBob, "REFER").front().find("Refer-To: sip:2003@") != std::string::npos,
              76);
    WindowedProgram::Screenshot("call-transferred");
    ROW_CHECK(row, row.Stop(), 80);
    return 0;
  }));
}

// A picture: neither one flat colour (an empty box) nor a few marks on one (a broken image's
// text): no colour covers half of it.
bool IsPicture(const std::string& pixels) {
  std::map<std::string, size_t> counts;
  for (size_t at = 0; at + 3 <= pixels.size(); at += 3) ++counts[pixels.substr(at, 3)];
  const size_t all = pixels.size() / 3;
  return all > 0 && std::all_of(counts.begin(), counts.end(), [&](const auto& c) { return c.second * 2 < all; });
}

// Waits until the screen in the box of the page's node named name holds a picture (the box at
// least of a size for bob's).
bool DrawsPicture(AccessiblePage& page, const std::string& name) {
  return AwaitTrue(
      [&] {
        int x = 0, y = 0, width = 0, height = 0;
        return page.Box(name, x, y, width, height) && width >= 100 && height >= 80 &&
               IsPicture(WindowedProgram::ScreenPixels(x, y, width, height));
      },
      std::chrono::seconds(20));
}

// A video call to bob from the page's "Video call": bob's picture (baresip's test bars, from
// the program's video server) is drawn in the call's "Remote video"; without a camera the page
// shows no self view and says why. "Stop video" takes bob's picture away, "Video" brings it
// back, and the hang-up ends the call at bob.
TEST(WindowPage, AVideoCallShowsBobsPictureAndVideoOffAndOnTakeItAwayAndBringItBack) {
  SKIP_WITHOUT_PEERS("vp8", "fakevideo", "snapshot");
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored))
    if (entry.path().filename().string().rfind("video", 0) == 0)
      GTEST_SKIP() << "this machine has video nodes: the row expects no camera";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row("bob", false, "", true);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);

    ROW_CHECK(row, page.Click("Phone") && page.Click("Number") && page.Key("ctrl+a") && page.Type("bob"), 21);
    ROW_CHECK(row, page.Click("Video call"), 22);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.bob.Log().find("Call established") != std::string::npos; },
                        std::chrono::seconds(30)),
              23);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), 24);
    ROW_CHECK(row, DrawsPicture(page, "Remote video @ Call with bob"), 25);
    WindowedProgram::Screenshot("video-call");
    ROW_CHECK(row, page.Gone("Self view"), 26);
    ROW_CHECK(row, page.Shows("Video state @ Call with bob", "no camera here: the peer's picture only"), 27);

    ROW_CHECK(row, page.Click("Stop video @ Call with bob"), 30);
    ROW_CHECK(row, page.Gone("Remote video"), 31);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), 32);
    ROW_CHECK(row, page.Click("Video @ Call with bob"), 33);
    ROW_CHECK(row, DrawsPicture(page, "Remote video @ Call with bob"), 34);
    ROW_CHECK(row, page.Gone("Self view"), 35);

    ROW_CHECK(row, page.Click("Hang up @ Call with bob"), 40);
    ROW_CHECK(row, AwaitTrue([&] { return row.bob.CallsClosed() == 1; }, std::chrono::seconds(20)), 41);
    ROW_CHECK(row, page.Gone("Remote video") && (page.Gone("Call with bob") || page.Wait("ended")), 42);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A video call to bob, whose baresip has no video: once connected the call says that the peer
// sent no video.
TEST(WindowPage, AVideoCallToAPeerWithoutVideoSaysSo) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    ROW_CHECK(row, page.Click("Phone") && page.Click("Number") && page.Key("ctrl+a") && page.Type("bob"), 21);
    ROW_CHECK(row, page.Click("Video call") && page.Shows("Call state @ Call with bob", "connected"), 22);
    ROW_CHECK(row, page.Shows("Video state @ Call with bob", "the peer sent no video"), 23);
    ROW_CHECK(row, page.Gone("Remote video"), 24);
    WindowedProgram::Screenshot("video-call-peer-without-video");
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  }));
}

// A call from baresip rings: the banner shows and the test's notification service is asked to
// show it; the banner's "Answer" connects it and closes the notification. A second call's
// notification is closed by its "Reject", and the history has it declined.
TEST(WindowPage, AnIncomingCallShowsTheBannerAndANotificationClosedByAnswerAndByReject) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    std::unique_ptr<BusPeer> notifications;
    const int up = row.Up([&] {
      notifications = std::make_unique<BusPeer>(NOTIFICATION_SCRIPT);
      return notifications->ready();
    });
    if (up != 0) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    ROW_CHECK(row, row.bob.Command("/dial alice"), 30);
    ROW_CHECK(row, page.Wait("Incoming call from bob"), 31);
    const bool notified = notifications->AwaitLine("notify ");
    std::fprintf(stderr, "notifications:\n%s\n", notifications->seen.c_str());
    ROW_CHECK(row, notified, 32);
    ROW_CHECK(row, notifications->seen.find("bob") != std::string::npos, 33);
    WindowedProgram::Screenshot("incoming-ringing");
    ROW_CHECK(row, page.Click("Answer"), 34);
    ROW_CHECK(row, page.Gone("Incoming call from bob"), 35);
    ROW_CHECK(row, notifications->AwaitLine("close 1"), 38);
    ROW_CHECK(row, page.Click("Phone") && page.Shows("Call state @ Call with bob", "connected"), 36);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.bob.Log().find("Call established") != std::string::npos; },
                        std::chrono::seconds(30)),
              37);
    WindowedProgram::Screenshot("incoming-answered");

    ROW_CHECK(row, page.Click("Hang up @ Call with bob") && page.Gone("Call with bob"), 39);
    ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait("Incoming call from bob"), 40);
    ROW_CHECK(row, notifications->AwaitLine("notify 2 "), 41);
    ROW_CHECK(row, page.Click("Reject") && page.Gone("Incoming call from bob"), 42);
    const bool closed = notifications->AwaitLine("close 2");
    std::fprintf(stderr, "notifications:\n%s\n", notifications->seen.c_str());
    ROW_CHECK(row, closed, 43);
    // The history: the rejected call declined, the answered one incoming.
    ROW_CHECK(row, page.Click("History") && page.Wait(" · declined") && page.Wait(" · incoming"), 44);
    ROW_CHECK(row, page.Gone(" · missed"), 45);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A local contact for bob shows the presence bob publishes at kamailio; a chat with bob works
// both ways with baresip's MESSAGE, each message with its time, and an empty text is not
// sent; the history's entries of the messages open the chat again, and its deletes (an
// entry's, "Delete all history") ask first.
TEST(WindowPage, ALocalContactShowsBobsPresenceAndAChatWithBobWorksBothWays) {
  SKIP_WITHOUT_PEERS("contact", "presence");
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row("bob", true);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Add contact"), 21);
    ROW_CHECK(row, page.Fill("Display name", "Bob") && page.Fill("Phone 1", "bob"), 22);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Chat with Bob"), 23);
    // baresip may send its first two publications at once, and the server then merges two
    // records of bob into a state that is not bob's: "online" is asked only when it took one.
    const std::string publication = "PUBLISH of bob for presence expires 600 if-match <null>";
    const std::string log = row.kamailio.log();
    ROW_CHECK(row, page.Shows("Presence of Bob", log.find(publication) == log.rfind(publication) ? "online" : ""), 24);
    WindowedProgram::Screenshot("contact-presence");

    ROW_CHECK(row, page.Click("Chat with Bob") && page.Wait("Chat with Bob"), 30);
    ROW_CHECK(row, page.Click("Send") && page.Shows("Chat state", "Type a message first"), 31);
    ROW_CHECK(row, page.Fill("Message", "hello bob") && page.Key("Return"), 32);
    ROW_CHECK(
        row,
        AwaitTrue([&] { return row.bob.Log().find("\"hello bob\"") != std::string::npos; }, std::chrono::seconds(30)),
        33);
    ROW_CHECK(row, page.Shows("Messages", "hello bob") && page.Shows("Messages", "me · sent"), 34);
    // The message's time follows its state.
    ROW_CHECK(row, page.Shows("Messages", "me · sent · "), 34);
    // bob answers only once baresip says alice is its current contact, whom "/message" writes to.
    const size_t said = row.bob.Log().size();
    ROW_CHECK(row, row.bob.Command("/contact_next"), 35);
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    return row.bob.Log().find("Current contact: Alice <sip:alice@127.0.0.1:" +
                                                  std::to_string(row.kamailio.port()) + ">",
                                              said) != std::string::npos;
                  },
                  std::chrono::seconds(20)),
              36);
    ROW_CHECK(row, row.bob.Command("/message hello alice"), 37);
    // The reply comes after alice's own message was let go, the last object of its class.
    ROW_CHECK(row, page.Shows("Messages", "hello alice") && page.Shows("Messages", "Bob · received · "), 38);
    // Read as it came, in the conversation on show: no notice stays in the status bar.
    ROW_CHECK(row, page.Gone("New message from Bob"), 38);
    WindowedProgram::Screenshot("chat-both-ways");
    // The history's message entries offer a chat, not a call back, and it opens the conversation.
    ROW_CHECK(row, page.Click("History") && page.Wait(" · message in") && page.Gone("Call back"), 39);
    // The entry names bob by his number, or by his contact's name where it shows one.
    ROW_CHECK(row, page.Click("Chat with bob") || page.Click("Chat with Bob"), 39);
    ROW_CHECK(row, page.Shows("Chat title", "Chat with Bob"), 39);
    // The history's deletes ask first: kept, the entries stay; confirmed, they go.
    ROW_CHECK(row, page.Click("History") && page.Shows("History state", "2 entries"), 40);
    ROW_CHECK(row, page.Click("Delete entry bob") || page.Click("Delete entry Bob"), 40);
    ROW_CHECK(row, page.Click("Keep entry") && page.Shows("History state", "2 entries"), 40);
    ROW_CHECK(row, page.Click("Delete entry bob") || page.Click("Delete entry Bob"), 40);
    ROW_CHECK(row, page.Click("Delete entry") && page.Shows("History state", "1 entry"), 40);
    ROW_CHECK(row, page.Click("Delete all history"), 40);
    ROW_CHECK(row, page.Click("Keep history") && page.Gone("Delete the whole history?"), 41);
    ROW_CHECK(row, page.Shows("History state", "1 entry") && page.Wait(" · message "), 42);
    ROW_CHECK(row, page.Click("Delete all history") && page.Click("Delete all"), 43);
    ROW_CHECK(row, page.Gone(" · message ") && page.Shows("History state", "0 entries"), 44);
    // A message that comes out of sight keeps its notice until its conversation is seen.
    ROW_CHECK(row, row.bob.Command("/message are you there"), 45);
    ROW_CHECK(row, page.Shows("New message", "New message from Bob: are you there"), 45);
    ROW_CHECK(row, page.Click("Chat") && page.Shows("Messages", "are you there"), 46);
    ROW_CHECK(row, page.Gone("New message from Bob"), 46);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A conversation with bob, a message sent and one received, then the program ended and
// started again: the Chat view lists the stored conversation under bob's contact's name, and
// opened, it shows both messages and sends from there.
TEST(WindowPage, TheChatViewListsTheStoredConversationsAfterAStart) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    ROW_CHECK(row, AddContact(page, "Bob", "bob") && page.Click("Chat with Bob"), 21);
    ROW_CHECK(row, page.Fill("Message", "hello bob") && page.Key("Return"), 30);
    ROW_CHECK(
        row,
        AwaitTrue([&] { return row.bob.Log().find("\"hello bob\"") != std::string::npos; }, std::chrono::seconds(30)),
        31);
    ROW_CHECK(row, page.Shows("Messages", "me · sent"), 32);
    ROW_CHECK(row, row.Stop(), 33);

    if (const int failed = row.StartAgain(40)) return failed;
    AccessiblePage& again = *row.page;
    ROW_CHECK(row, again.Click("Chat") && again.Click("Conversation with Bob"), 50);
    ROW_CHECK(row, again.Gone("No conversations yet"), 51);
    ROW_CHECK(row, again.Shows("Chat title", "Chat with Bob") && again.Shows("Messages", "hello bob"), 52);
    ROW_CHECK(row, again.Shows("Default account state", ": registered"), 53);
    ROW_CHECK(row, again.Fill("Message", "back again") && again.Key("Return"), 54);
    ROW_CHECK(
        row,
        AwaitTrue([&] { return row.bob.Log().find("\"back again\"") != std::string::npos; }, std::chrono::seconds(30)),
        55);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// A message bob never answers (his baresip stopped, kamailio waiting on his binding) when the
// program ends, once the history holds it as awaiting its answer: after the next start his
// conversation shows it failed, with the reason of that end, beside the earlier one he took;
// before, it read "earlier" as a delivered one does. At the smallest size and at the first,
// his contact's name 40 characters long.
void UnansweredAtTheEnd(bool crash, const std::string& reason) {
  AtEachSize([&](const RowSize& size) {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    ROW_CHECK(row, AddContact(page, kLongName, "bob") && page.Click(std::string("Chat with ") + kLongName), 21);
    ROW_CHECK(row, page.Fill("Message", "hello bob") && page.Key("Return"), 30);
    ROW_CHECK(row, page.Shows("Messages", "me · sent"), 31);
    ROW_CHECK(row, ::kill(row.bob.Pid(), SIGSTOP) == 0, 32);
    ROW_CHECK(row, page.Fill("Message", "left waiting") && page.Key("Return"), 33);
    ROW_CHECK(row, page.Shows("Messages", "me · sending"), 34);
    // The history's event of a text awaiting its answer (0x20001800), in the file.
    const std::string db = row.program.sandbox().Root() + "/data/Vorlan5/HistoryV2.db";
    ROW_CHECK(
        row,
        AwaitTrue(
            [&] { return peertest::SqliteQuery(db, "SELECT COUNT(*) FROM Detail WHERE Event = 536877056") == "1"; },
            std::chrono::seconds(30)),
        35);
    // A clean stop, or SIGKILL as a crash ends it.
    ROW_CHECK(row, crash ? CrashPhone(row.pid, *row.reaper) : row.Stop(), 36);
    ::kill(row.bob.Pid(), SIGCONT);

    if (const int failed = row.StartAgain(40)) return failed;
    AccessiblePage& again = *row.page;
    ROW_CHECK(row, SizeWindow(size), 49);
    ROW_CHECK(row, again.Click("Chat") && again.Click(std::string("Conversation with ") + kLongName), 50);
    ROW_CHECK(row, again.Shows("Messages", "hello bob") && again.Shows("Messages", "me · earlier"), 51);
    ROW_CHECK(row, again.Shows("Messages", "me · failed (" + reason + ")"), 52);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

TEST(WindowPage, AMessageUnansweredAtTheEndShowsFailedAfterTheNextStart) {
  SKIP_WITHOUT_PEERS();
  UnansweredAtTheEnd(false, "no answer: the program stopped");
}

TEST(WindowPage, AMessageAwaitingItsAnswerAtACrashShowsFailedAfterTheNextStart) {
  SKIP_WITHOUT_PEERS();
  UnansweredAtTheEnd(true, "no answer: the program ended before it came");
}

// A call placed from a local contact "Bob Tester" with the number bob: the call card shows the
// contact's name with the number beside it, and its history row the name and the number once
// each (the peer's name and number are both "bob").
TEST(WindowPage, ACallToAContactShowsItsNameWithTheNumberBeside) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Add contact"), 21);
    ROW_CHECK(row, page.Fill("First name", "Bob") && page.Fill("Last name", "Tester") && page.Fill("Phone 1", "bob"),
              22);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Call Bob Tester"), 23);
    ROW_CHECK(row, page.Click("Call Bob Tester"), 24);
    ROW_CHECK(row, page.Shows("Call state @ Call with Bob Tester", "connected"), 25);
    ROW_CHECK(row, page.Shows("Call peer @ Call with Bob Tester", "Bob Tester"), 26);
    ROW_CHECK(row, page.Shows("Call number @ Call with Bob Tester", "bob"), 27);
    WindowedProgram::Screenshot("call-to-a-contact");
    ROW_CHECK(row, page.Click("Hang up @ Call with Bob Tester") && page.Gone("Call with Bob Tester"), 28);
    ROW_CHECK(row, page.Click("History") && page.Wait("Bob Tester · bob · "), 30);
    ROW_CHECK(row, page.Gone("bob · bob"), 31);
    WindowedProgram::Screenshot("history-of-a-contact");
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// The history lists an answered outgoing call and a missed one (the missed count shown until
// the history is looked at), the "Missed" filter keeps the missed one, and its "call back"
// dials bob again. The contacts view meanwhile, with none stored, says its list is empty.
TEST(WindowPage, TheHistoryListsTheCallsAndTheMissedOneAndCallBackDials) {
  SKIP_WITHOUT_PEERS();
  // The second and third calls come once every object of the first is gone: the page must
  // still read them (the classes' prototypes outlive their objects).
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    peertest::LoopbackCapture wire(row.bob.Port());
    std::vector<std::string> toBob;
    const auto invites = [&] {
      for (std::string& d : wire.Drain()) toBob.push_back(std::move(d));
      return Requests(toBob, "INVITE").size();
    };

    ROW_CHECK(row, page.Click("Phone") && page.Fill("Number", "bob") && page.Key("Return"), 30);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected") && TimerReaches(page, "Call with bob", 1), 31);
    ROW_CHECK(row, page.Click("Hang up @ Call with bob"), 32);
    ROW_CHECK(row, AwaitTrue([&] { return row.bob.CallsClosed() == 1; }, std::chrono::seconds(30)), 33);
    // bob calls and gives up before the answer.
    ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait("Incoming call from bob"), 34);
    ROW_CHECK(row, row.bob.Command("/hangup") && page.Gone("Incoming call from bob"), 35);
    ROW_CHECK(row, page.Shows("Missed calls", "1 missed call"), 36);
    // No contact is stored: the list says so in words, drawn in its box, and a search that
    // finds none says that.
    const std::pair<const char*, const char*> empty[] = {{"", "No contacts"},
                                                         {"bob", "No contact matches the search"}};
    for (const auto& [search, said] : empty) {
      ROW_CHECK(row, page.Click("Contacts") && page.Fill("Search contacts", search), 37);
      ROW_CHECK(row, page.Shows("Contacts count", "0 contacts") && page.Shows("Contacts list", said), 38);
      const int ink =
          PixelsInBox(page, "Contacts list", [](int r, int g, int b) { return r < 160 && g < 160 && b < 170; });
      std::fprintf(stderr, "the empty list's ink pixels: %d\n", ink);
      ROW_CHECK(row, ink > 0, 39);
    }
    WindowedProgram::Screenshot("contacts-empty");

    ROW_CHECK(row, page.Click("History"), 40);
    ROW_CHECK(row, page.Wait(" · outgoing") && page.Wait(" · missed"), 41);
    ROW_CHECK(row, page.Gone("missed call"), 42);
    WindowedProgram::Screenshot("history-all");
    ROW_CHECK(row, page.Click("Missed") && page.Gone(" · outgoing") && page.Wait(" · missed"), 43);
    const size_t before = invites();
    ROW_CHECK(row, page.Click("Call back bob"), 44);
    ROW_CHECK(row, AwaitTrue([&] { return invites() > before; }, std::chrono::seconds(20)), 45);
    ROW_CHECK(row, page.Wait("Call with bob"), 46);
    WindowedProgram::Screenshot("history-called-back");
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A small CSV file chosen in the file dialog: the import is headed by the file's name, shows its
// columns with a field each, imports the good lines and shows the malformed one it refused, with
// its line and reason.
TEST(WindowPage, ACsvFileImportedThroughTheFileDialogShowsItsRefusedLine) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    // Line 3 is no CSV: text after a closing quote.
    const std::string file = row.program.sandbox().Root() + "/friends.csv";
    std::ofstream(file) << "First name,Last name,Work phone\nAnn,Lee,1001\n\"Bad\"x,Row,1002\nCarl,Moe,1003\n";
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Import CSV"), 20);
    // The shell's file dialog: the path typed into its location field.
    ROW_CHECK(row, page.Wait("Import contacts from a CSV file"), 21);
    ROW_CHECK(row, page.Point("Import contacts from a CSV file") && page.Key("ctrl+l") && page.Type(file), 22);
    // The location field's completion pop-up may take the first click (it closes then).
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt)
      chosen = page.Click("Open @ Import contacts from a CSV file") && page.Gone("Import contacts from a CSV file");
    ROW_CHECK(row, chosen, 22);
    // Headed by the file's name, its folder beside it in smaller type; the raw path is no text.
    ROW_CHECK(row, page.Shows("Import file", "friends.csv") && page.Shows("Import folder", row.program.sandbox().Root()),
              23);
    ROW_CHECK(row, page.Gone(file), 19);
    {
      int x = 0, y = 0, nameHeight = 0, folderHeight = 0, width = 0;
      ROW_CHECK(row, page.Box("Import file", x, y, width, nameHeight) && page.Box("Import folder", x, y, width, folderHeight),
                18);
      std::fprintf(stderr, "file name %d px high, folder %d px\n", nameHeight, folderHeight);
      ROW_CHECK(row, folderHeight > 0 && folderHeight < nameHeight, 17);
    }
    ROW_CHECK(row, page.Wait("Field of column 1: First name") && page.Wait("Field of column 3: Work phone"), 24);
    WindowedProgram::Screenshot("csv-columns");
    ROW_CHECK(row, page.Click("Import contacts"), 25);
    ROW_CHECK(row, page.Shows("Import result", "Line 3 refused: text after a closing quote"), 26);
    ROW_CHECK(row, page.Shows("Import result", "2 contacts imported, 1 line refused"), 27);
    WindowedProgram::Screenshot("csv-imported");
    ROW_CHECK(row, page.Click("Close import") && page.Wait("Call Ann Lee") && page.Wait("Call Carl Moe"), 28);
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  }));
}

// A directory at a port where nothing listens, added in the settings beside a working one:
// the contacts view shows it unreachable with the reason, and three searches typed in a row
// each list the working one's entry while it is still shown unreachable.
TEST(WindowPage, ADirectoryThatCannotBeReachedIsShownUnreachableBesideAWorkingOne) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Slapd slapd(
        "dn: ou=People,dc=test\nobjectClass: organizationalUnit\nou: People\n\n"
        "dn: cn=Dora Field,ou=People,dc=test\nobjectClass: inetOrgPerson\ncn: Dora Field\nsn: Field\n"
        "givenName: Dora\ntelephoneNumber: 0201234567\n");
    if (!slapd.ok()) return 1;
    const std::string nowhere = "127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort());
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::pair<std::string, std::string> directories[] = {{"Away", nowhere}, {"Staff", slapd.hostPort()}};
    for (const auto& [name, host] : directories) {
      ROW_CHECK(row, page.Click("Settings") && page.Click("Add directory"), 20);
      ROW_CHECK(row,
                page.Fill("Service name", name) && page.Fill("Directory host", host) &&
                    page.Fill("Directory root", "ou=People,dc=test"),
                21);
      ROW_CHECK(row, page.Click("Save service") && page.Wait("Remove " + name), 22);
    }
    const std::string unreachable = "Away unreachable: no connection to its server";
    ROW_CHECK(row, page.Click("Contacts") && page.Shows("Directories state", unreachable), 23);
    ROW_CHECK(row, page.Wait("Call Dora Field"), 24);
    WindowedProgram::Screenshot("directory-unreachable");
    // Typed on: "D", "Do", "Dora".
    for (const char* text : {"D", "o", "ra"}) {
      ROW_CHECK(row, page.Fill("Search contacts", text) && page.Wait("Call Dora Field"), 25);
      ROW_CHECK(row, page.Shows("Directories state", unreachable), 26);
    }
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  }));
}

// Escape with a call up hangs it up only when nothing else takes it. A question opened during
// the call ("Delete all history") takes its "keep" answer from it; the contact search loses
// its text; the number field its text, then its focus; and after each bob is still in the call
// (no BYE reached him). With the focus on the call's card, Escape hangs up: bob gets the BYE.
TEST(WindowPage, EscapeHangsUpTheCallOnlyWhenNothingElseTakesIt) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 20);
    ROW_CHECK(row, page.Click("Phone") && page.Fill("Number", "bob") && page.Key("Return"), 21);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), 22);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.bob.Log().find("Call established") != std::string::npos; },
                        std::chrono::seconds(30)),
              23);
    // A hang-up reaches bob at once: two seconds after the key, the wire to him tells whether a
    // BYE came.
    peertest::LoopbackCapture wire(row.bob.Port());
    std::vector<std::string> toBob;
    const auto byes = [&] {
      for (std::string& d : wire.Drain()) toBob.push_back(std::move(d));
      return Requests(toBob, "BYE").size();
    };
    const auto stillUp = [&] {
      ::sleep(2);
      return byes() == 0;
    };
    const std::string question = "Delete the whole history?";
    ROW_CHECK(row, page.Click("History") && page.Click("Delete all history") && page.Wait(question), 30);
    ROW_CHECK(row, page.Key("Escape") && page.Gone(question), 31);
    ROW_CHECK(row, stillUp(), 32);

    ROW_CHECK(row, page.Click("Contacts") && page.Fill("Search contacts", "zq"), 40);
    ROW_CHECK(row, page.Key("Escape") && stillUp(), 41);
    ROW_CHECK(row, page.Text("Search contacts").find("zq") == std::string::npos, 42);

    // The number field still holds the number dialled.
    ROW_CHECK(row, page.Click("Phone") && page.Text("Number").find("bob") != std::string::npos, 50);
    ROW_CHECK(row, page.Click("Number") && page.Key("Escape") && stillUp(), 51);
    ROW_CHECK(row, page.Text("Number").find("bob") == std::string::npos, 52);
    ROW_CHECK(row, page.Key("Escape") && stillUp(), 53);
    ROW_CHECK(row, page.Focused() != "Number", 54);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), 55);
    WindowedProgram::Screenshot("escape-kept-the-call");

    ROW_CHECK(row, page.Click("Call peer @ Call with bob") && page.Key("Escape"), 60);
    ROW_CHECK(row, AwaitTrue([&] { return byes() == 1; }, std::chrono::seconds(20)), 61);
    ROW_CHECK(row, page.Gone("Call with bob"), 62);
    ROW_CHECK(row, row.Stop(), 70);
    return 0;
  }));
}

// The settings list the contact services this desktop can hold: the local contacts, and not
// the address book, which only macOS keeps. A phonebook's "Remove" asks first, naming it, with
// the answer that keeps it in the focus: kept, it stays in the list and in the options file
// saved after; removed, it leaves both.
TEST(WindowPage, TheSettingsListOnlyServicesThatHoldContactsHereAndAPhonebooksRemovalAsks) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Click("Settings") && page.Shows("Contact services", "(local)"), 20);
    ROW_CHECK(row, page.Gone("(address book)"), 21);

    const std::string book = "http://127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort()) + "/book.xml";
    ROW_CHECK(
        row,
        page.Click("Add phonebook") && page.Fill("Service name", "Office book") && page.Fill("Phonebook address", book),
        30);
    ROW_CHECK(row, page.Click("Save service") && page.Wait("Office book (phonebook)"), 31);
    // Saved from the bar; whether the options file then names the phonebook.
    const auto savedWith = [&](bool named) {
      return page.Click("Save settings") && page.Shows("Settings state", "Saved") &&
             AwaitTrue(
                 [&] {
                   const std::string options = ReadBytes(row.program.sandbox().Root() + "/data/Vorlan5/Config.xml");
                   return (options.find("Office book") != std::string::npos) == named;
                 },
                 std::chrono::seconds(10));
    };
    ROW_CHECK(row, savedWith(true), 32);

    const std::string question = "Remove the phonebook Office book?";
    ROW_CHECK(row, page.Click("Remove Office book") && page.Wait(question), 40);
    ROW_CHECK(row, page.Focused() == "Keep phonebook", 41);
    WindowedProgram::Screenshot("service-removal-asked");
    // Return answers with the focused choice.
    ROW_CHECK(row, page.Key("Return") && page.Gone(question), 42);
    ROW_CHECK(row, page.Wait("Office book (phonebook)") && savedWith(true), 43);

    ROW_CHECK(row, page.Click("Remove Office book") && page.Click("Remove phonebook") && page.Gone(question), 50);
    ROW_CHECK(row, page.Gone("Office book (phonebook)") && savedWith(false), 51);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// An open question (a phonebook's removal) rings its focused choice, the one that keeps, and
// holds the focus on its choices: Tab and Shift+Tab go round them, the ring going with the
// focus; a click beside the question's box or on its text leaves the focus where it was, and
// Escape then still answers "keep".
TEST(WindowPage, AnOpenQuestionRingsItsFocusedChoiceAndKeepsTheFocusOnItsChoices) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    PageRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string book = "http://127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort()) + "/book.xml";
    ROW_CHECK(row,
              page.Click("Settings") && page.Click("Add phonebook") && page.Fill("Service name", "Office book") &&
                  page.Fill("Phonebook address", book),
              20);
    ROW_CHECK(row, page.Click("Save service") && page.Wait("Office book (phonebook)"), 21);

    const std::string question = "Remove the phonebook Office book?";
    const std::string keep = "Keep phonebook", remove = "Remove phonebook";
    ROW_CHECK(row, page.Click("Remove Office book") && page.Wait(question), 30);
    ROW_CHECK(row, page.Focused() == keep, 31);
    WindowedProgram::Screenshot("question-asked");
    const int keepRinged = RingPixels(page, keep), removeUnringed = RingPixels(page, remove);
    std::fprintf(stderr, "ring pixels, keep focused: keep %d, remove %d\n", keepRinged, removeUnringed);
    ROW_CHECK(row, keepRinged > 0 && removeUnringed == 0, 32);

    // Round the choices, each way, the ring with the focus.
    const std::pair<const char*, const std::string*> round[] = {
        {"Tab", &remove}, {"Tab", &keep}, {"shift+Tab", &remove}, {"shift+Tab", &keep}};
    int step = 40;
    for (const auto& [key, focused] : round) {
      ROW_CHECK(row, page.Key(key) && page.Focused() == *focused, step);
      const std::string& other = *focused == keep ? remove : keep;
      ROW_CHECK(row, RingPixels(page, *focused) > 0 && RingPixels(page, other) == 0, step + 1);
      step += 2;
    }

    // A click on the backdrop beside the question's box (named by the whole question), then
    // one on its text.
    int x = 0, y = 0, width = 0, height = 0;
    ROW_CHECK(row, page.Box(question + " Its settings go with it.", x, y, width, height), 50);
    ROW_CHECK(row,
              WindowedProgram::Xdotool({"mousemove", "--sync", std::to_string(x - 40), std::to_string(y + height / 2),
                                        "click", "1"}),
              51);
    ROW_CHECK(row, page.Focused() == keep, 52);
    ROW_CHECK(row,
              WindowedProgram::Xdotool({"mousemove", "--sync", std::to_string(x + 20), std::to_string(y + 20), "click",
                                        "1"}),
              53);
    ROW_CHECK(row, page.Focused() == keep, 54);
    WindowedProgram::Screenshot("question-clicked-beside");
    ROW_CHECK(row, page.Key("Escape") && page.Gone(question), 55);
    ROW_CHECK(row, page.Wait("Office book (phonebook)"), 56);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

}  // namespace
}  // namespace windowed
