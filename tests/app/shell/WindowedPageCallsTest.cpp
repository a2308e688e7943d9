// The page's controls for two calls at once, used as a person at the desk would (controls by their
// accessible names, clicked with xdotool where the accessibility tree says they are): a recorded
// call, an attended transfer of one call to the other, a blind transfer that worked and one that
// failed, a merge of two calls into a conference, bob's call answered while a question is
// open and announced to a screen reader, bob's call answered from the banner over Contacts and
// over History and kept in sight by the call strip, and the open history following his call,
// against two baresip peers at kamailio (bob playing 400 Hz, carol 700 Hz); and the tray
// menu's tick at the user's presence, read as a desktop's panel reads the menu (the test's
// StatusNotifier watcher). Each row in a namespace of its own; the wire to the peers tells what
// reached them. A failed step leaves a screenshot, the page's tree and the logs. (A video
// call's picture and its on and off are WindowedPageTest.cpp's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/ToneLevel.h"
#include "app/shell/WireAudio.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"
#include "peer/loopback_capture.h"

namespace windowed {
namespace {

using namespace headless;

// Null devices both ways: the conference's mix is what the peers hear, and gain control
// would lift the canceller's faint residue of the peers' tones.
constexpr char kNullDevices[] = "pcm.!default { type null }\n";
constexpr char kNoGainControl[] = "<audio>\n  <use_agc>false</use_agc>\n</audio>\n";
constexpr double kBobTone = 400;
constexpr double kCarolTone = 700;

// The program with its own page, kamailio, bob and carol, and the driver.
struct CallsRow : WindowRow {
  CallsRow() : WindowRow(std::string(kNoGainControl) + kDiagnosticsOn, kNullDevices) {
    peers = {{"bob", &bob}, {"carol", &carol}};
  }

  // Everything up to alice registered through the page's form; 0, or the step that failed.
  // before: run once the display and buses are up, before the program starts (a bus peer).
  int Up(const std::function<bool()>& before = nullptr) {
    if (!kamailio.ok()) return 1;
    const std::tuple<baresiptest::Process*, const char*, double, const std::string&> started[] = {
        {&bob, "bob", kBobTone, bobAnswers}, {&carol, "carol", kCarolTone, carolAnswers}};
    for (const auto& [peer, user, tone, answers] : started) {
      if (!StartBaresip(*peer, user, kamailio.port(), answers, tone)) return 2;
    }
    for (baresiptest::Process* peer : {&bob, &carol})
      if (!AwaitTrue([&] { return peer->Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30)))
        return 3;
    if (const int step = StartProgram(before)) return step;
    return Register();
  }

  // user dialled from the number field and connected at its peer and on the page (with no
  // other call up: one that connects beside another is held by the phone).
  bool Dial(const std::string& user, baresiptest::Process& peer) {
    const size_t established = Count(peer.Log(), "Call established");
    return page->Click("Phone") && page->Click("Number") && page->Key("ctrl+a") && page->Type(user) &&
           page->Key("Return") &&
           AwaitTrue([&] { return Count(peer.Log(), "Call established") > established; }, std::chrono::seconds(30)) &&
           page->Shows("Call state @ Call with " + user, "connected");
  }

  static size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }

  baresiptest::Process bob, carol;
  // How each peer answers a call (baresip's answermode), set before Up.
  std::string bobAnswers = "auto", carolAnswers = "auto";
};

// The call recordings in the program's data folder: name and size.
std::map<std::string, uintmax_t> Recordings(WindowedProgram& program) {
  std::map<std::string, uintmax_t> out;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(program.sandbox().Root() + "/data/Vorlan5", ignored))
    if (entry.path().filename().string().rfind("recorded_conversation_", 0) == 0)
      out[entry.path().filename().string()] = entry.file_size(ignored);
  return out;
}

// A call to bob recorded from its "Record" button: the page shows it recording, and stopped,
// the recording is a file with sound in it. Held, with a second call to carol connected, the
// first call's "Attended transfer" asks bob, in a REFER on bob's dialog, to call carol in place
// of alice's call with her (Refer-To carol with a Replaces): bob and carol are connected,
// bob's call with alice ends and the page shows it transferred.
TEST(WindowPageCalls, ARecordedCallAndAnAttendedTransferToTheSecondCall) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    peertest::LoopbackCapture wire(row.bob.Port());

    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    ROW_CHECK(row, page.Click("Record @ Call with bob") && page.Wait("Stop recording"), 21);
    ROW_CHECK(row, page.Shows("Recording @ Call with bob", "recording"), 22);
    WindowedProgram::Screenshot("call-recording");
    ::sleep(2);
    ROW_CHECK(row, page.Click("Stop recording @ Call with bob") && page.Gone("Stop recording"), 23);
    ROW_CHECK(row, page.Gone("recording"), 23);
    std::map<std::string, uintmax_t> files;
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    files = Recordings(row.program);
                    // A WAV file's header alone is 44 bytes; two seconds at 8 kHz are far more.
                    return files.size() == 1 && files.begin()->second > 8000;
                  },
                  std::chrono::seconds(20)),
              24);
    std::fprintf(stderr, "recording: %s, %ju bytes\n", files.begin()->first.c_str(), files.begin()->second);

    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 30);
    ROW_CHECK(row, row.Dial("carol", row.carol), 31);
    ROW_CHECK(row, page.Click("Attended transfer @ Call with bob"), 32);
    std::vector<std::string> refers;
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    for (const std::string& d : wire.Drain())
                      if (d.rfind("REFER ", 0) == 0) refers.push_back(d);
                    return !refers.empty();
                  },
                  std::chrono::seconds(20)),
              33);
    std::fprintf(stderr, "REFER:\n%s\n", refers.front().c_str());
    const std::string& refer = refers.front();
    const size_t to = refer.find("Refer-To:");
    ROW_CHECK(row, to != std::string::npos, 34);
    const std::string referTo = refer.substr(to, refer.find("\r\n", to) - to);
    ROW_CHECK(row, referTo.find("carol@") != std::string::npos && referTo.find("Replaces=") != std::string::npos, 35);
    // bob calls carol as the REFER asks and leaves alice; carol answers him. (baresip 1.0.0
    // takes the INVITE's Replaces as a new call: carol's call with alice stays.)
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    return row.carol.Log().find("Call established: sip:bob@") != std::string::npos &&
                           row.bob.Log().find("Call established: sip:carol@") != std::string::npos;
                  },
                  std::chrono::seconds(30)),
              36);
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    return row.bob.Log().find("Call with sip:alice@") != std::string::npos &&
                           row.bob.Log().find("terminated") != std::string::npos;
                  },
                  std::chrono::seconds(30)),
              37);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "transferred"), 38);
    WindowedProgram::Screenshot("call-attended-transfer");
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// A call to the contact "Bob Tester" (number bob) transferred blind to carol from its
// "Transfer": bob calls carol as alice's REFER asks, alice's call with bob ends, and its card
// stays with his name and number, saying "transferred" as a call done (not "ended", and not
// in the red of a failure).
TEST(WindowPageCalls, ABlindTransferThatWorkedShowsDoneWithTheNameAndNumberKept) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Add contact"), 20);
    ROW_CHECK(row, page.Fill("First name", "Bob") && page.Fill("Last name", "Tester") && page.Fill("Phone 1", "bob"),
              21);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Call Bob Tester"), 22);
    const std::string card = "Call with Bob Tester";
    ROW_CHECK(row, page.Click("Call Bob Tester") && page.Shows("Call state @ " + card, "connected"), 23);

    ROW_CHECK(row, page.Click("Transfer @ " + card) && page.Fill("Transfer to", "carol"), 30);
    ROW_CHECK(row, page.Click("Send transfer"), 31);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.carol.Log().find("Call established: sip:bob@") != std::string::npos; },
                        std::chrono::seconds(30)),
              32);
    // The call's card once the call is gone: the one left to dismiss.
    ROW_CHECK(row, page.Wait("Dismiss") && page.Shows("Call state @ " + card, "transferred"), 33);
    WindowedProgram::Screenshot("call-blind-transfer-done");
    const std::string state = page.Text("Call state @ " + card);
    std::fprintf(stderr, "the card's state: %s\n", state.c_str());
    ROW_CHECK(row, state.find("ended") == std::string::npos, 34);
    ROW_CHECK(row, page.Shows("Call peer @ " + card, "Bob Tester"), 35);
    ROW_CHECK(row, page.Shows("Call number @ " + card, "bob"), 36);
    ROW_CHECK(row, DrawsRed(page, "Call state @ " + card) == Red::kNone, 37);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// A blind transfer of bob's call to a number kamailio knows no one at: bob's REFER fails
// ("Not Found"), the call goes on, and while it does its card's state line says the failure
// with its reason in the red of a failure.
TEST(WindowPageCalls, ABlindTransferThatFailedShowsTheFailureWhileTheCallGoesOn) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string card = "Call with bob";
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    ROW_CHECK(row, DrawsRed(page, "Call state @ " + card) == Red::kNone, 21);
    ROW_CHECK(row, page.Click("Transfer @ " + card) && page.Fill("Transfer to", "nobody"), 30);
    ROW_CHECK(row, page.Click("Send transfer"), 31);
    ROW_CHECK(row, page.Shows("Call state @ " + card, "transfer failed (Not Found)"), 32);
    WindowedProgram::Screenshot("call-blind-transfer-failed");
    const std::string state = page.Text("Call state @ " + card);
    std::fprintf(stderr, "the card's state: %s\n", state.c_str());
    ROW_CHECK(row, state.find("connected") == 0, 33);
    ROW_CHECK(row, DrawsRed(page, "Call state @ " + card) == Red::kDrawn, 34);
    // (bob's own call to the transfer's target was refused.)
    ROW_CHECK(row, row.bob.CallsClosed("sip:alice@") == 0, 35);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// bob's call held, carol's call connected, then merged from carol's "Merge" into one
// conference: each peer is then sent the other's tone (and not its own), which alone the
// program's mix can give, and both calls stay listed as in the conference, in one card whose
// "Hang up all" ends both, "Merge" disabled with nothing left to merge.
TEST(WindowPageCalls, TwoCallsMergedIntoAConferenceHearEachOther) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    peertest::LoopbackCapture fromBob(row.bob.Port(), true), fromCarol(row.carol.Port(), true);
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 21);
    ROW_CHECK(row, row.Dial("carol", row.carol), 22);
    const int bobAudio = AnsweredAudioPort(fromBob), carolAudio = AnsweredAudioPort(fromCarol);
    ROW_CHECK(row, bobAudio > 0 && carolAudio > 0, 23);
    // Before the merge carol is sent nothing of bob.
    ROW_CHECK(row, !SentToneHolds(carolAudio, kBobTone, kCarolTone), 24);

    ROW_CHECK(row, page.Click("Merge @ Call with carol"), 30);
    for (const char* who : {"bob", "carol"})
      ROW_CHECK(row, page.Shows("Call state @ Call with " + std::string(who), "in conference"), 31);
    ROW_CHECK(row, AwaitTrue([&] { return SentToneHolds(bobAudio, kCarolTone, kBobTone); }, std::chrono::seconds(20)),
              32);
    ROW_CHECK(row, AwaitTrue([&] { return SentToneHolds(carolAudio, kBobTone, kCarolTone); }, std::chrono::seconds(20)),
              33);
    WindowedProgram::Screenshot("calls-merged");
    for (const char* who : {"bob", "carol"})
      ROW_CHECK(row, page.Disabled("Merge @ Call with " + std::string(who)), 34);
    ROW_CHECK(row, page.Click("Hang up all @ Conference with"), 35);
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    return row.bob.CallsClosed() == 1 && row.carol.CallsClosed() == 1;
                  },
                  std::chrono::seconds(20)),
              36);
    ROW_CHECK(row, page.Gone("Conference with"), 37);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// A question open over the contact form, with a name typed in it, when bob calls: the banner is
// in the accessibility tree beside the question, the call is told at once in an assertive live
// region as a screen reader hears it (an event of the bus, not a node's attribute alone, which
// a region that appears with its text already in it has too), and the banner's "Answer", clicked in
// one round and reached by Tab and pressed in the next, connects bob's call while the question
// stays open with the focus back on its choices. "Stay here" then shows the form with what was
// typed.
TEST(WindowPageCalls, AnIncomingCallIsAnsweredByMouseAndByKeyboardWhileAQuestionStaysOpen) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string question = "The contact form has unsaved changes.";
    const std::vector<std::string> choices = {"Save and leave", "Discard changes", "Stay here"};
    const auto onAChoice = [&] {
      const std::string focused = page.Focused();
      return std::find(choices.begin(), choices.end(), focused) != choices.end();
    };
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Add contact") && page.Fill("Display name", "Ann"), 20);
    ROW_CHECK(row, page.Click("Phone") && page.Wait(question) && page.Focused() == "Stay here", 21);
    ROW_CHECK(row, page.Listen(), 22);

    // Tab and Shift+Tab go round the banner's buttons and the question's choices: from "Stay
    // here" on to the banner's first and back.
    const std::pair<const char*, std::function<bool()>> ways[] = {
        {"a click", [&] { return page.Click("Answer"); }},
        {"the keyboard",
         [&] {
           return page.Key("Tab") && page.Focused() == "Answer" && page.Key("shift+Tab") &&
                  page.Focused() == "Stay here" && page.Key("Tab") && page.Focused() == "Answer" && page.Key("Return");
         }},
    };
    int step = 30;
    for (const auto& [way, answer] : ways) {
      std::fprintf(stderr, "answered by %s\n", way);
      const size_t established = CallsRow::Count(row.bob.Log(), "Call established");
      // bob's own hang-up reads "terminate call".
      const size_t ended = CallsRow::Count(row.bob.Log(), "terminate");
      ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait("Incoming call from bob"), step);
      // A screen reader is told of the call, in an assertive live region: at once, over the
      // question.
      const std::string live = page.Announced("Incoming call from bob");
      std::fprintf(stderr, "the call was announced as %s\n", live.empty() ? "nothing" : live.c_str());
      ROW_CHECK(row, live == "assertive", step + 7);
      WindowedProgram::Screenshot(std::string("incoming-over-question-") + (step == 30 ? "mouse" : "keyboard"));
      ROW_CHECK(row, answer(), step + 1);
      ROW_CHECK(row,
                AwaitTrue([&] { return CallsRow::Count(row.bob.Log(), "Call established") > established; },
                          std::chrono::seconds(30)),
                step + 2);
      ROW_CHECK(row, page.Gone("Incoming call from bob") && page.Wait(question), step + 3);
      ROW_CHECK(row, onAChoice(), step + 4);
      ROW_CHECK(row, row.bob.Command("/hangup"), step + 5);
      ROW_CHECK(row,
                AwaitTrue([&] { return CallsRow::Count(row.bob.Log(), "terminate") > ended; },
                          std::chrono::seconds(30)),
                step + 6);
      step += 10;
    }
    ROW_CHECK(row, page.Wait(question) && page.Click("Stay here") && page.Gone(question), 50);
    ROW_CHECK(row, page.Text("Display name") == "Ann", 51);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// The timer named timer reads at least seconds. A loaded machine may show one reading too
// briefly for the tree to be read in it, so a later one does as well.
bool TimerAtLeast(AccessiblePage& page, const std::string& timer, int seconds) {
  return AwaitTrue(
      [&] {
        int minutes = 0, secs = 0;
        return std::sscanf(page.Text(timer).c_str(), "%d:%d", &minutes, &secs) == 2 && minutes * 60 + secs >= seconds;
      },
      std::chrono::seconds(30));
}

// bob's call answered from the banner over Contacts and over History: the view stays as it
// was, and the strip in the status bar shows bob, his call's state and a running timer, in
// sight; the strip's "Hang up" ends the call at bob and the strip goes. While bob's call rings
// the banner's card lies beside the view, which does not move: its first control stays where
// it was.
// The strip's "Open" then leads to the call in Phone, where the call's card shows it and the
// strip gives way. With bob held and carol's call in talk, the strip shows carol and that
// one more call is up; carol hung up from it, it shows bob on hold.
TEST(WindowPageCalls, ACallAnsweredFromTheBannerStaysInSightInTheStripOfEveryView) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const auto established = [&] { return CallsRow::Count(row.bob.Log(), "Call established"); };
    const auto endedAt = [](baresiptest::Process& peer) { return peer.CallsClosed(); };
    const auto ended = [&] { return endedAt(row.bob); };
    const auto answered = [&](size_t before) {
      return page.Click("Answer") && page.Gone("Incoming call from bob") &&
             AwaitTrue([&] { return established() > before; }, std::chrono::seconds(30));
    };
    // Each view with its first control, at its top left, which the banner's card beside the view
    // must leave in its place (the view narrows beside the card: what lies at its right moves).
    const std::pair<const char*, const char*> views[] = {{"Contacts", "Search contacts"},
                                                         {"History", "All @ History filter"}};
    int step = 20;
    for (const auto& [view, control] : views) {
      std::fprintf(stderr, "answered over %s\n", view);
      int x = 0, y = 0, w = 0, h = 0, ringX = 0, ringY = 0;
      ROW_CHECK(row, page.Click(view) && page.Showing(control, x, y, w, h), step);
      const size_t before = established(), hungUp = ended();
      ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait("Incoming call from bob"), step + 1);
      ROW_CHECK(row, page.Showing(control, ringX, ringY, w, h), step + 2);
      std::fprintf(stderr, "%s at %d,%d; while the call rings at %d,%d\n", control, x, y, ringX, ringY);
      ROW_CHECK(row, ringX == x && ringY == y, step + 3);
      ROW_CHECK(row, answered(before), step + 4);
      ROW_CHECK(row, page.Showing(control, ringX, ringY, w, h), step + 5);
      ROW_CHECK(
          row,
          page.Shows("Call peer @ Call in progress", "bob") && page.Shows("Call state @ Call in progress", "connected"),
          step + 6);
      ROW_CHECK(row, TimerAtLeast(page, "Call timer @ Call in progress", 1), step + 7);
      // In the window, not scrolled out of it.
      ROW_CHECK(row, page.Showing("Hang up @ Call in progress", x, y, w, h) && w > 0 && h > 0, step + 8);
      WindowedProgram::Screenshot(std::string("call-strip-over-") + view);
      ROW_CHECK(row, page.Click("Hang up @ Call in progress"), step + 9);
      ROW_CHECK(row, AwaitTrue([&] { return ended() > hungUp; }, std::chrono::seconds(30)), step + 10);
      ROW_CHECK(row, page.Gone("Call in progress"), step + 11);
      step += 20;
    }
    const size_t before = established();
    ROW_CHECK(row, page.Click("Contacts") && row.bob.Command("/dial alice") && page.Wait("Incoming call from bob"), 60);
    ROW_CHECK(row, answered(before) && page.Shows("Call peer @ Call in progress", "bob"), 61);
    ROW_CHECK(row, page.Click("Open the calls in Phone"), 62);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected") && page.Gone("Call in progress"), 63);

    // Two calls up, bob held: the strip shows the one in talk, carol, and that one more is up;
    // hung up from the strip, the held one is left in it, on hold, until it is hung up too.
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 70);
    ROW_CHECK(row, row.Dial("carol", row.carol), 71);
    const size_t carolEnded = endedAt(row.carol);
    ROW_CHECK(row, page.Click("History") && page.Shows("Call peer @ Call in progress", "carol"), 72);
    ROW_CHECK(row, page.Shows("Call in progress", "+1 other call"), 73);
    WindowedProgram::Screenshot("call-strip-two-calls");
    ROW_CHECK(row, page.Click("Hang up @ Call in progress"), 74);
    ROW_CHECK(row, AwaitTrue([&] { return endedAt(row.carol) > carolEnded; }, std::chrono::seconds(30)), 75);
    ROW_CHECK(
        row,
        page.Shows("Call peer @ Call in progress", "bob") && page.Shows("Call state @ Call in progress", "on hold"),
        76);
    ROW_CHECK(row, page.Gone("other call"), 77);
    const size_t hungUp = ended();
    ROW_CHECK(row, page.Click("Hang up @ Call in progress"), 78);
    ROW_CHECK(row, AwaitTrue([&] { return ended() > hungUp; }, std::chrono::seconds(30)), 79);
    ROW_CHECK(row, page.Gone("Call in progress"), 80);
    ROW_CHECK(row, row.Stop(), 90);
    return 0;
  }));
}

// bob connected and held, then a call to carol that she lets ring: outside Phone the strip
// shows carol's call, the one being set up, with one more call up. Escape (the focus on no
// field) gives up carol's call and leaves bob's held one; so does the strip's "Hang up" on a
// second ring. With bob's held call alone, Escape ends it.
TEST(WindowPageCalls, EscapeAndTheStripActOnTheCallBeingSetUpNotOnTheHeldOne) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    row.carolAnswers = "manual";
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const auto endedAt = [](baresiptest::Process& peer) { return peer.CallsClosed(); };
    const auto ringCarol = [&] {
      const size_t rung = CallsRow::Count(row.carol.Log(), "Incoming call");
      return page.Click("Phone") && page.Click("Number") && page.Key("ctrl+a") && page.Type("carol") &&
             page.Key("Return") &&
             AwaitTrue([&] { return CallsRow::Count(row.carol.Log(), "Incoming call") > rung; },
                       std::chrono::seconds(30)) &&
             page.Shows("Call state @ Call with carol", "ringing");
    };
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 21);
    const size_t bobEnded = endedAt(row.bob);

    ROW_CHECK(row, ringCarol(), 30);
    ROW_CHECK(row, page.Click("Contacts") && page.Shows("Call peer @ Call in progress", "carol"), 31);
    ROW_CHECK(row, page.Shows("Call state @ Call in progress", "ringing"), 32);
    ROW_CHECK(row, page.Shows("Call in progress", "+1 other call"), 33);
    size_t carolEnded = endedAt(row.carol);
    ROW_CHECK(row, page.Click("Contacts count") && page.Key("Escape"), 34);
    ROW_CHECK(row, AwaitTrue([&] { return endedAt(row.carol) > carolEnded; }, std::chrono::seconds(30)), 35);
    ROW_CHECK(row, page.Shows("Call peer @ Call in progress", "bob"), 36);
    ROW_CHECK(row, page.Shows("Call state @ Call in progress", "on hold") && page.Gone("other call"), 37);
    ROW_CHECK(row, endedAt(row.bob) == bobEnded, 38);

    ROW_CHECK(row, ringCarol(), 40);
    ROW_CHECK(row, page.Click("History") && page.Shows("Call peer @ Call in progress", "carol"), 41);
    carolEnded = endedAt(row.carol);
    ROW_CHECK(row, page.Click("Hang up @ Call in progress"), 42);
    ROW_CHECK(row, AwaitTrue([&] { return endedAt(row.carol) > carolEnded; }, std::chrono::seconds(30)), 43);
    ROW_CHECK(row, page.Shows("Call peer @ Call in progress", "bob") && page.Gone("other call"), 44);
    ROW_CHECK(row, endedAt(row.bob) == bobEnded, 45);

    ROW_CHECK(row, page.Click("History state") && page.Key("Escape"), 50);
    ROW_CHECK(row, AwaitTrue([&] { return endedAt(row.bob) > bobEnded; }, std::chrono::seconds(30)), 51);
    ROW_CHECK(row, page.Gone("Call in progress"), 52);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// The peers' ends of their calls: alice's BYE, and her answer that refuses a call.
size_t EndedAt(baresiptest::Process& peer) { return peer.CallsClosed(); }

// bob in talk when carol calls: Escape, the focus on the card's "Answer" and then on a control
// of bob's call, rejects carol's ringing call as the card's "Reject" does, and bob's call goes
// on (it was hung up, and carol rang on). At the smallest size and at the first.
TEST(WindowPageCalls, EscapeWhileACallRingsInRejectsItAndLeavesTheCallInTalk) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    const size_t bobEnded = EndedAt(row.bob);
    int step = 30;
    for (const char* named : {"Answer", "Hold"}) {
      std::fprintf(stderr, "Escape on %s\n", named);
      const size_t carolEnded = EndedAt(row.carol);
      ROW_CHECK(row, row.carol.Command("/dial alice") && page.Wait("Incoming call from carol"), step);
      // Reached by Tab from the number field, where the call was dialled.
      ROW_CHECK(row, page.Click("Number"), step + 1);
      bool reached = false;
      for (int tabs = 0; tabs < 40 && !reached; ++tabs) reached = page.Key("Tab") && page.Focused() == named;
      ROW_CHECK(row, reached, step + 2);
      ROW_CHECK(row, page.Key("Escape"), step + 3);
      ROW_CHECK(row, page.Gone("Incoming call from carol"), step + 4);
      ROW_CHECK(row, AwaitTrue([&] { return EndedAt(row.carol) > carolEnded; }, std::chrono::seconds(30)), step + 5);
      // Long enough for a BYE to bob to have reached him.
      ::sleep(2);
      ROW_CHECK(row, EndedAt(row.bob) == bobEnded, step + 6);
      ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), step + 7);
      step += 10;
    }
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

// Whether the strip comes to offer (or not to offer) its "Hang up", within 10 s.
bool StripHangUp(AccessiblePage& page, bool offered) {
  return AwaitTrue(
      [&] {
        const std::vector<std::string> names = page.Read("Call in progress", "Call in progress");
        return !names.empty() && (std::find(names.begin() + 1, names.end(), "Hang up") != names.end()) == offered;
      },
      std::chrono::seconds(10));
}

// The strip offers "Hang up" only for the call Escape ends: with two held calls, and with one
// held while another rings in, it shows a call without it and Escape ends neither held call
// (the ringing one it rejects); with the held call alone, the strip's "Hang up" and Escape end
// it. At the smallest size and at the first.
TEST(WindowPageCalls, TheStripOffersHangUpOnlyForTheCallEscapeEnds) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 21);
    ROW_CHECK(row, row.Dial("carol", row.carol), 22);
    ROW_CHECK(row, page.Click("Hold @ Call with carol") && page.Shows("Call state @ Call with carol", "on hold"), 23);
    const size_t bobEnded = EndedAt(row.bob), carolEnded = EndedAt(row.carol);

    // Two held calls.
    ROW_CHECK(row, page.Click("Contacts") && page.Shows("Call state @ Call in progress", "on hold"), 30);
    ROW_CHECK(row, page.Shows("Call in progress", "+1 other call") && StripHangUp(page, false), 31);
    ROW_CHECK(row, page.Wait("Open the calls in Phone"), 32);
    ROW_CHECK(row, page.Click("Contacts count") && page.Key("Escape"), 33);
    ::sleep(2);
    ROW_CHECK(row, EndedAt(row.bob) == bobEnded && EndedAt(row.carol) == carolEnded, 34);

    // One held and one ringing in.
    ROW_CHECK(row, page.Click("Open the calls in Phone") && page.Click("Hang up @ Call with carol"), 40);
    ROW_CHECK(row, AwaitTrue([&] { return EndedAt(row.carol) > carolEnded; }, std::chrono::seconds(30)), 41);
    ROW_CHECK(row, page.Click("Contacts") && page.Wait("Call in progress") && StripHangUp(page, true), 42);
    const size_t rung = EndedAt(row.carol);
    ROW_CHECK(row, row.carol.Command("/dial alice") && page.Wait("Incoming call from carol"), 43);
    ROW_CHECK(row, page.Shows("Call peer @ Call in progress", "bob") && StripHangUp(page, false), 44);
    ROW_CHECK(row, page.Click("Contacts count") && page.Key("Escape") && page.Gone("Incoming call from carol"), 45);
    ROW_CHECK(row, AwaitTrue([&] { return EndedAt(row.carol) > rung; }, std::chrono::seconds(30)), 46);
    ROW_CHECK(row, EndedAt(row.bob) == bobEnded, 47);

    // The held call alone: the strip's "Hang up" is back, and Escape ends it.
    ROW_CHECK(row, StripHangUp(page, true) && page.Shows("Call peer @ Call in progress", "bob"), 50);
    ROW_CHECK(row, page.Click("Contacts count") && page.Key("Escape"), 51);
    ROW_CHECK(row, AwaitTrue([&] { return EndedAt(row.bob) > bobEnded; }, std::chrono::seconds(30)), 52);
    ROW_CHECK(row, page.Gone("Call in progress"), 53);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

// While carol's call rings out, digits typed with the focus on the keypad and keys clicked do
// the same: each goes into the number field; once she answers, each is a tone of her call
// ("tones sent"), typed or clicked alike. At the smallest size and at the first.
TEST(WindowPageCalls, AKeyTypedOnTheKeypadDoesWhatItsClickDoesInEveryStateOfTheCall) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    CallsRow row;
    row.carolAnswers = "manual";
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    const size_t rung = CallsRow::Count(row.carol.Log(), "Incoming call");
    ROW_CHECK(row, page.Click("Phone") && page.Click("Number") && page.Type("carol") && page.Key("Return"), 20);
    ROW_CHECK(row,
              AwaitTrue([&] { return CallsRow::Count(row.carol.Log(), "Incoming call") > rung; },
                        std::chrono::seconds(30)),
              21);
    ROW_CHECK(row, page.Shows("Call state @ Call with carol", "ringing"), 22);
    // Tab from the number field onto the keypad.
    bool onPad = false;
    for (int tabs = 0; tabs < 10 && !onPad; ++tabs) onPad = page.Key("Tab") && page.Focused().rfind("Key ", 0) == 0;
    ROW_CHECK(row, onPad, 23);
    ROW_CHECK(row, page.Type("1") && page.Focused() == "Key 1", 24);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Number") == "carol1"; }, std::chrono::seconds(10)), 25);
    ROW_CHECK(row, page.Click("Key 7"), 26);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Number") == "carol17"; }, std::chrono::seconds(10)), 27);
    ROW_CHECK(row, page.Type("2"), 28);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Number") == "carol172"; }, std::chrono::seconds(10)), 29);

    ROW_CHECK(row, row.carol.Command("/accept") && page.Shows("Call state @ Call with carol", "connected"), 30);
    ROW_CHECK(row, page.Click("Key 4") && page.Shows("Tones sent @ Call with carol", "tones sent: 4"), 31);
    ROW_CHECK(row, page.Focused() == "Key 4" && page.Type("5"), 32);
    ROW_CHECK(row, page.Shows("Tones sent @ Call with carol", "tones sent: 45"), 33);
    ROW_CHECK(row, page.Text("Number") == "carol172", 34);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// The phone ended by a crash during a call and the program started again on the same folder,
// alice registered from what it saved; 0 or the step that failed.
int CrashAndStartAgain(CallsRow& row, int step) {
  if (!CrashPhone(row.pid, *row.reaper)) return row.Fail(step);
  if (const int failed = row.StartAgain(step + 1)) return failed;
  if (!row.page->Shows("Default account state", ": registered")) return row.Fail(step + 5);
  return 0;
}

// A call to bob cut by a crash leaves its history entry without an end: after a start it
// reads as an ended outgoing call, and while bob is called back from it only the new call's
// entry reads as under way. The phone crashed ten hours east of where it starts again (its
// time zone set right, or a flight west), so the old entry's time reads later than the new
// call's: only the call's own row tells the two entries apart.
TEST(WindowPageCalls, AnEntryLeftWithoutItsEndByACrashReadsAsEndedBesideTheNewCall) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    std::vector<std::string>& environment = row.program.sandbox().environment;
    environment.push_back("TZ=Australia/Brisbane");
    if (const int up = row.Up()) return up;
    const auto underWay = [&] {
      const std::string now = row.page->Texts("History list");
      std::fprintf(stderr, "history: %s\n", now.c_str());
      return CallsRow::Count(now, "under way");
    };
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    ROW_CHECK(row, row.page->Click("History") && row.page->Shows("History list", " · under way · outgoing"), 21);
    environment.back() = "TZ=UTC";
    if (const int failed = CrashAndStartAgain(row, 30)) return failed;
    // bob's side of the cut call goes too.
    row.bob.Command("/hangup");
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Click("History") && page.Shows("History list", " · outgoing"), 40);
    ROW_CHECK(row, underWay() == 0, 41);

    const size_t established = CallsRow::Count(row.bob.Log(), "Call established");
    ROW_CHECK(row, page.Click("Call back bob"), 50);
    ROW_CHECK(row,
              AwaitTrue([&] { return CallsRow::Count(row.bob.Log(), "Call established") > established; },
                        std::chrono::seconds(30)),
              51);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), 52);
    ROW_CHECK(row, page.Click("History") && page.Shows("History list", " · under way · outgoing"), 53);
    ROW_CHECK(row, underWay() == 1, 54);
    ROW_CHECK(row, page.Click("Hang up @ Call in progress") && page.Gone("Call in progress"), 55);
    ROW_CHECK(row, AwaitTrue([&] { return underWay() == 0; }, std::chrono::seconds(20)), 56);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// With History open bob calls: his entry reads ringing while the call rings, under way once it
// is answered from the banner, and incoming with the call's length once bob hangs up; never
// missed on the way.
TEST(WindowPageCalls, TheOpenHistoryFollowsAnIncomingCallFromRingingToItsLength) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const auto entries = [&] {
      const std::string now = page.Texts("History list");
      std::fprintf(stderr, "history: %s\n", now.c_str());
      return now;
    };
    const auto missed = [&] { return entries().find("missed") != std::string::npos; };
    ROW_CHECK(row, page.Click("History") && page.Shows("History state", "0 entries"), 20);
    ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait("Incoming call from bob"), 21);
    ROW_CHECK(row, page.Shows("History list", "bob") && page.Shows("History list", " · ringing"), 22);
    ROW_CHECK(row, !missed(), 23);
    ROW_CHECK(row, page.Click("Answer"), 24);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.bob.Log().find("Call established") != std::string::npos; },
                        std::chrono::seconds(30)),
              25);
    ROW_CHECK(row, page.Shows("History list", " · under way · incoming"), 26);
    ROW_CHECK(row, !missed(), 27);
    WindowedProgram::Screenshot("history-call-under-way");
    // Two seconds and more of talk.
    ::usleep(2500 * 1000);
    ROW_CHECK(row, row.bob.Command("/hangup") && page.Gone("Call in progress"), 28);
    const std::regex length(" · 00:0[2-9] · incoming");
    ROW_CHECK(row, AwaitTrue([&] { return std::regex_search(entries(), length); }, std::chrono::seconds(20)), 29);
    const std::string last = entries();
    ROW_CHECK(row, last.find("missed") == std::string::npos && last.find("under way") == std::string::npos, 30);
    WindowedProgram::Screenshot("history-call-ended");
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// Two calls up for some seconds when the program gets SIGTERM (bob, saved as a contact of 40
// characters, held; carol in talk): after the next start History lists each entry with the
// length its call had, at the window's first size and at its smallest, where the stop's
// calls read "00:00".
TEST(WindowPageCalls, CallsUpAtAStopAreListedWithTheirLengthAfterTheNextStart) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string name = "Bob Tester " + std::string(29, 't');
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 21);
    ROW_CHECK(row, row.Dial("carol", row.carol), 22);
    // bob saved while the calls go on, which takes some seconds.
    const auto up = std::chrono::steady_clock::now();
    ROW_CHECK(row, AddContact(page, name, "bob"), 23);
    const auto rest = std::chrono::seconds(4) - (std::chrono::steady_clock::now() - up);
    if (rest.count() > 0) ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(rest).count()));
    ROW_CHECK(row, row.Stop(), 24);
    if (const int failed = row.StartAgain(30)) return failed;
    AccessiblePage& again = *row.page;
    const auto entries = [&] {
      const std::string now = again.Texts("History list");
      std::fprintf(stderr, "history: %s\n", now.c_str());
      return now;
    };
    // Each call's entry: the peer's number (the entry's name, then its line; or at the head of
    // the line under bob's contact name, where History names him by it), its time, its length
    // of three seconds or more (less than a minute, however slow the steps), outgoing.
    const std::regex bob("bob · [-0-9]+ [:0-9]+ · 00:(0[3-9]|[1-5][0-9]) · outgoing");
    const std::regex carol("carol \\| [-0-9]+ [:0-9]+ · 00:(0[3-9]|[1-5][0-9]) · outgoing");
    const RowSize sizes[] = {{0, 0}, {CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight}};
    int step = 40;
    for (const RowSize& size : sizes) {
      ROW_CHECK(row, SizeWindow(size), step);
      ROW_CHECK(row, again.Click("History") && again.Shows("History state", "2 entries"), step + 1);
      ROW_CHECK(row, AwaitTrue([&] {
        const std::string now = entries();
        return std::regex_search(now, bob) && std::regex_search(now, carol);
      }, std::chrono::seconds(20)), step + 2);
      WindowedProgram::Screenshot(size.width ? "history-after-stop-smallest" : "history-after-stop");
      step += 10;
    }
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// bob stored as a local contact with a name of 40 characters: while his call rings, the open
// History names his entry by the contact, as the banner does, with his number beside it.
TEST(WindowPageCalls, ARingingCallsHistoryEntryNamesTheContactAsTheBannerDoes) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string name = "Bob Tester " + std::string(29, 't');
    ROW_CHECK(row, AddContact(page, name, "bob"), 20);
    ROW_CHECK(row, page.Click("History") && page.Shows("History state", "0 entries"), 23);

    ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait("Incoming call from " + name), 30);
    ROW_CHECK(row, page.Shows("History list", " · ringing"), 31);
    const auto named = [&] {
      // The row's name and what follows it are texts of their own, lines of the row: read as
      // one line, as the row's own name joins them.
      std::string entries = page.Texts("History list");
      std::fprintf(stderr, "history: %s\n", entries.c_str());
      for (size_t at; (at = entries.find(" | ")) != std::string::npos;) entries.replace(at, 3, " · ");
      return entries.find(name + " · bob · ") != std::string::npos;
    };
    ROW_CHECK(row, AwaitTrue(named, std::chrono::seconds(10)), 32);
    ROW_CHECK(row, page.Click("Reject") && page.Gone("Incoming call from"), 33);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// The re-INVITEs a peer got (alice putting it on hold, or taking it off).
size_t ReInvites(baresiptest::Process& peer) { return CallsRow::Count(peer.Log(), "got re-INVITE"); }

// A call ringing in while another is in talk, answered from its card: the call in talk goes on
// hold (its peer gets a re-INVITE, and its sound stops) and the one answered talks (its peer
// gets none), as its card, the strip outside Phone and the open History show. bob in talk and
// carol answered by a click; then, bob hung up and calling again with carol in talk, bob
// answered by the keyboard (Tab onto "Answer", Return). At the smallest size and at the first.
TEST(WindowPageCalls, ACallAnsweredFromItsCardTalksAndTheCallInTalkIsHeld) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    CallsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, row.Dial("bob", row.bob), 20);
    struct Round {
      const char* talking;  // in talk when the other rings in
      const char* ringing;
      baresiptest::Process* talker;
      baresiptest::Process* caller;
      std::function<bool()> answer;
    };
    const Round rounds[] = {
        {"bob", "carol", &row.bob, &row.carol, [&] { return page.Click("Answer"); }},
        {"carol", "bob", &row.carol, &row.bob,
         [&] {
           bool reached = page.Click("Number");
           for (int tabs = 0; tabs < 40 && reached && page.Focused() != "Answer"; ++tabs) reached = page.Key("Tab");
           return reached && page.Focused() == "Answer" && page.Key("Return");
         }},
    };
    int step = 30;
    for (const Round& round : rounds) {
      const std::string talking = round.talking, ringing = round.ringing;
      std::fprintf(stderr, "%s in talk, %s answered\n", round.talking, round.ringing);
      const size_t talkerHeld = ReInvites(*round.talker), callerHeld = ReInvites(*round.caller);
      const size_t established = CallsRow::Count(round.caller->Log(), "Call established");
      ROW_CHECK(row, page.Click("Phone") && round.caller->Command("/dial alice"), step);
      ROW_CHECK(row, page.Wait("Incoming call from " + ringing), step + 1);
      ROW_CHECK(row, round.answer(), step + 2);
      ROW_CHECK(row,
                AwaitTrue([&] { return CallsRow::Count(round.caller->Log(), "Call established") > established; },
                          std::chrono::seconds(30)),
                step + 3);
      ROW_CHECK(row, page.Shows("Call state @ Call with " + talking, "on hold"), step + 4);
      ROW_CHECK(row, page.Shows("Call state @ Call with " + ringing, "connected"), step + 5);
      ROW_CHECK(row, AwaitTrue([&] { return ReInvites(*round.talker) > talkerHeld; }, std::chrono::seconds(20)),
                step + 6);
      // Long enough for a hold of the answered call to have reached its peer.
      ::sleep(2);
      ROW_CHECK(row, ReInvites(*round.caller) == callerHeld, step + 7);
      ROW_CHECK(row, page.Text("Call state @ Call with " + ringing).rfind("connected", 0) == 0, step + 8);
      ROW_CHECK(row, page.Click("History") && page.Shows("Call peer @ Call in progress", ringing), step + 9);
      ROW_CHECK(row, page.Shows("Call state @ Call in progress", "connected"), step + 9);
      ROW_CHECK(row, page.Shows("History list", " · under way · incoming"), step + 9);
      step += 10;
      if (round.talking == std::string("bob")) {
        // bob's held call ends; he calls again while carol talks.
        const size_t ended = EndedAt(row.bob);
        ROW_CHECK(row, page.Click("Phone") && page.Click("Hang up @ Call with bob"), step);
        ROW_CHECK(row, AwaitTrue([&] { return EndedAt(row.bob) > ended; }, std::chrono::seconds(30)), step + 1);
        ROW_CHECK(row, page.Gone("Call with bob"), step + 2);
        step += 10;
      }
    }
    ROW_CHECK(row, row.Stop(), 70);
    return 0;
  });
}

// The test's StatusNotifier watcher (status_notifier_watcher.py) on the row's session bus.
class TrayWatcher : public ScriptLines {
 public:
  TrayWatcher() : ScriptLines(WATCHER_SCRIPT) {}
  // The command's answer, a line each, up to its "end"; empty when none came.
  std::vector<std::string> Ask(const std::string& command) {
    std::vector<std::string> lines;
    if (!WriteLine(command)) return lines;
    for (std::string line = ReadLine(std::chrono::seconds(30)); !line.empty() && line != "end";
         line = ReadLine(std::chrono::seconds(30)))
      lines.push_back(line);
    return lines;
  }
  // The labels of the ticked entries of the exported menu.
  std::vector<std::string> Ticked() {
    std::vector<std::string> out;
    for (const std::string& line : Ask("layout")) {
      const size_t label = line.find(' ') + 1, after = line.find(" True ", label);
      if (line.size() > 12 && line.compare(line.size() - 12, 12, " checkmark:1") == 0 && after != std::string::npos)
        out.push_back(line.substr(label, after - label));
    }
    return out;
  }
};

// The tray menu's presence entries are check entries and the user's presence is the one
// ticked: at the start, and after another is chosen in the menu (the tick follows the phone's
// profile as the page reads it back).
TEST(WindowPageTray, TheTrayMenuTicksTheUsersPresence) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallsRow row;
    std::unique_ptr<TrayWatcher> watcher;
    const int up = row.Up([&] {
      watcher = std::make_unique<TrayWatcher>();
      return watcher->ready();
    });
    if (up != 0) return up;
    ROW_CHECK(row, watcher->ReadLine(std::chrono::seconds(60)) == "registered", 20);
    std::vector<std::string> ticked;
    const auto ticks = [&](const std::vector<std::string>& wanted) {
      const bool seen = AwaitTrue([&] { return (ticked = watcher->Ticked()) == wanted; }, std::chrono::seconds(20));
      if (!seen) {
        std::fprintf(stderr, "ticked:");
        for (const std::string& t : ticked) std::fprintf(stderr, " '%s'", t.c_str());
        std::fprintf(stderr, "\n");
      }
      return seen;
    };
    ROW_CHECK(row, ticks({"Online"}), 21);
    for (const auto& [step, choice] : {std::pair{30, "Away"}, std::pair{31, "Busy"}, std::pair{32, "Online"}}) {
      watcher->Ask(std::string("click ") + choice);
      ROW_CHECK(row, ticks({choice}), step);
    }
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

}  // namespace
}  // namespace windowed
