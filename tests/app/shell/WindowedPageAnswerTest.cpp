// A call answered from its card beside calls that are up, used as a person at the desk would
// (controls by their accessible names, clicked with xdotool where the accessibility tree says
// they are), at the window's smallest size and at its first: beside a conference of two calls,
// which is held whole (each member at its peer) and resumed from its cards; a call a JSON-RPC
// client answers beside a merged conference, or auto-answer leaves ringing; and beside a call
// whose hold its peer's proxy refuses, where the person stays on the call answered; a call the
// person places with "Call" beside a call or a conference in talk, which is held for it, or whose
// hold is refused; and "Merge" into a conference held for a call answered. baresip as
// bob (400 Hz), carol (700 Hz) and dave at kamailio; the wire to the peers tells what reached
// them. Each row in a namespace of its own; a failed step leaves a screenshot, the page's tree
// and the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/HeadlessContactItems.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/WireAudio.h"

namespace windowed {
namespace {

using namespace headless;

// Null devices both ways: the conference's mix is what the peers hear, and gain control
// would lift the canceller's faint residue of the peers' tones.
constexpr char kNullDevices[] = "pcm.!default { type null }\n";
constexpr char kNoGainControl[] = "<audio>\n  <use_agc>false</use_agc>\n</audio>\n";
constexpr double kBobTone = 400;
constexpr double kCarolTone = 700;
constexpr double kDaveTone = 1000;
// kamailio whose dialogs to "stubborn" refuse alice's re-INVITEs with 488.
constexpr char kRefusingDialogs[] = "tests/app/shell/kamailio/refusing_dialogs.cfg.in";

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The program with its own page, kamailio (its configuration the row's), bob, carol and dave
// answering by themselves, and the driver.
struct AnswerRow : WindowRow {
  explicit AnswerRow(const std::string& kamailioConfig = "")
      : WindowRow(std::string(kNoGainControl) + kDiagnosticsOn, kNullDevices, false, kamailioConfig) {
    peers = {{"bob", &bob}, {"carol", &carol}, {"dave", &dave}};
  }

  // Everything up to alice registered through the page's form; 0, or the step that failed.
  int Up() {
    if (!kamailio.ok()) return 1;
    const std::tuple<baresiptest::Process*, const char*, double, std::string> started[] = {
        {&bob, "bob", kBobTone, "auto"}, {&carol, "carol", kCarolTone, carolAnswers}, {&dave, "dave", kDaveTone, "auto"}};
    for (const auto& [peer, user, tone, answers] : started) {
      if (!StartBaresip(*peer, user, kamailio.port(), answers, tone)) return 2;
    }
    for (baresiptest::Process* peer : {&bob, &carol, &dave})
      if (!AwaitTrue([&] { return peer->Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30)))
        return 3;
    if (const int step = StartProgram()) return step;
    return Register();
  }

  // number dialled from the number field, connected at peer and on the page in the card named
  // card (a call in talk beside it is put on hold for it). by: "Return" pressed in the field,
  // or "Call" clicked.
  bool Dial(const std::string& number, baresiptest::Process& peer, const std::string& card,
            const std::string& by = "Return") {
    const size_t established = Count(peer.Log(), "Call established");
    return page->Click("Phone") && page->Click("Number") && page->Key("ctrl+a") && page->Type(number) &&
           (by == "Return" ? page->Key("Return") : page->Click(by)) &&
           AwaitTrue([&] { return Count(peer.Log(), "Call established") > established; }, std::chrono::seconds(30)) &&
           page->Shows("Call state @ " + card, "connected");
  }

  // bob dialled and put on hold, carol dialled, and the two merged from carol's card: both "in
  // conference", neither held at its peer. 0, or the step that failed (from 21).
  int Merged(PeerHolds& bobHolds, PeerHolds& carolHolds) {
    if (!Dial("bob", bob, "Call with bob")) return 21;
    if (!page->Click("Hold @ Call with bob") || !page->Shows("Call state @ Call with bob", "on hold")) return 22;
    if (!Dial("carol", carol, "Call with carol")) return 23;
    if (!page->Click("Merge @ Call with carol")) return 24;
    for (const char* who : {"bob", "carol"})
      if (!page->Shows("Call state @ Call with " + std::string(who), "in conference")) return 25;
    if (!AwaitTrue([&] { return !bobHolds.Held() && !carolHolds.Held(); }, std::chrono::seconds(20))) return 26;
    return 0;
  }

  // peer calls alice and its call, ringing on the page as from who, is answered by a click on
  // its card's "Answer": connected at the peer.
  bool RingAndAnswer(baresiptest::Process& peer, const std::string& who) {
    const size_t established = Count(peer.Log(), "Call established");
    return page->Click("Phone") && peer.Command("/dial alice") && page->Wait("Incoming call from " + who) &&
           page->Click("Answer") &&
           AwaitTrue([&] { return Count(peer.Log(), "Call established") > established; }, std::chrono::seconds(30));
  }

  // The card's state line holds text now (the line read once, and shown on standard error).
  bool StateHas(const std::string& card, const std::string& text) {
    const std::string state = page->Text("Call state @ " + card);
    std::fprintf(stderr, "%s: %s\n", card.c_str(), state.c_str());
    return state.find(text) != std::string::npos;
  }

  baresiptest::Process bob, carol, dave;
  // How carol answers alice's calls ("auto" at once, "manual" on "/accept"); set before Up.
  std::string carolAnswers = "auto";
};

// bob and carol merged into a conference, each sent the other's tone; dave, saved as a contact
// of 40 characters, rings in and is answered from his card. Each member is held at its peer (a
// re-INVITE that holds it), neither is sent the other's tone any more, and their cards say "on
// hold" and offer "Resume"; dave talks, never held, and is the call in front in the strip.
// "Resume" on a member's card then holds dave at his peer and resumes both members, each sent
// the other's tone again. Kept as it was, the conference talked beside dave's call.
TEST(WindowPageAnswer, AConferenceIsHeldWholeForACallAnsweredBesideItAndResumedFromItsCards) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    AnswerRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    const std::string dave = std::string("Call with ") + kLongName;
    ROW_CHECK(row, AddContact(page, kLongName, "dave"), 20);
    PeerHolds bobHolds(row.bob.Port()), carolHolds(row.carol.Port()), daveHolds(row.dave.Port());
    peertest::LoopbackCapture fromBob(row.bob.Port(), true), fromCarol(row.carol.Port(), true);
    ROW_CHECK(row, row.Dial("bob", row.bob, "Call with bob"), 21);
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 22);
    ROW_CHECK(row, row.Dial("carol", row.carol, "Call with carol"), 23);
    const int bobAudio = AnsweredAudioPort(fromBob), carolAudio = AnsweredAudioPort(fromCarol);
    ROW_CHECK(row, bobAudio > 0 && carolAudio > 0, 24);
    ROW_CHECK(row, page.Click("Merge @ Call with carol"), 25);
    for (const char* who : {"bob", "carol"})
      ROW_CHECK(row, page.Shows("Call state @ Call with " + std::string(who), "in conference"), 26);
    ROW_CHECK(row, AwaitTrue([&] { return SentToneHolds(bobAudio, kCarolTone, kBobTone); }, std::chrono::seconds(20)),
              27);
    ROW_CHECK(row, AwaitTrue([&] { return SentToneHolds(carolAudio, kBobTone, kCarolTone); }, std::chrono::seconds(20)),
              28);
    ROW_CHECK(row, !bobHolds.Held() && !carolHolds.Held(), 29);

    ROW_CHECK(row, row.RingAndAnswer(row.dave, kLongName), 30);
    ROW_CHECK(row, page.Shows("Call state @ " + dave, "connected"), 31);
    ROW_CHECK(row, AwaitTrue([&] { return bobHolds.Held() && carolHolds.Held(); }, std::chrono::seconds(20)), 32);
    for (const char* who : {"bob", "carol"}) {
      const std::string card = "Call with " + std::string(who);
      ROW_CHECK(row, page.Shows("Call state @ " + card, "on hold") && page.Wait("Resume @ " + card), 33);
    }
    ROW_CHECK(row, !SentToneHolds(bobAudio, kCarolTone, kBobTone), 34);
    // Long enough for a hold of the answered call to have reached dave.
    ::sleep(2);
    ROW_CHECK(row, daveHolds.Holds() == 0 && row.StateHas(dave, "connected") && !row.StateHas(dave, "on hold"), 35);
    WindowedProgram::Screenshot(size.width ? "answer-beside-conference-smallest" : "answer-beside-conference");
    ROW_CHECK(row, page.Click("History") && page.Shows("Call peer @ Call in progress", kLongName), 36);
    ROW_CHECK(row, page.Shows("Call state @ Call in progress", "connected"), 37);

    ROW_CHECK(row, page.Click("Phone") && page.Click("Resume @ Call with carol"), 40);
    ROW_CHECK(row, AwaitTrue([&] { return daveHolds.Held(); }, std::chrono::seconds(20)), 41);
    ROW_CHECK(row, AwaitTrue([&] { return !bobHolds.Held() && !carolHolds.Held(); }, std::chrono::seconds(20)), 42);
    ROW_CHECK(row, page.Shows("Call state @ " + dave, "on hold"), 43);
    ROW_CHECK(row, AwaitTrue([&] { return !row.StateHas("Call with bob", "on hold") &&
                                          !row.StateHas("Call with carol", "on hold"); },
                             std::chrono::seconds(10)),
              44);
    ROW_CHECK(row, AwaitTrue([&] { return SentToneHolds(bobAudio, kCarolTone, kBobTone); }, std::chrono::seconds(20)),
              45);
    ROW_CHECK(row, AwaitTrue([&] { return SentToneHolds(carolAudio, kBobTone, kCarolTone); }, std::chrono::seconds(20)),
              46);
    ROW_CHECK(row, page.Click("Hang up all @ Conference with") && page.Gone("Conference with"), 47);
    ROW_CHECK(row, page.Click("Hang up @ " + dave) && page.Gone(dave), 48);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

// bob and carol merged in the page, in talk, when dave (a contact of 40 characters) rings in and
// is answered by a JSON-RPC client's "accept", or rings with auto-answer at once switched on by
// the client: the merged conference is the phone's active one, as a call in talk is its active
// call, so dave's call is held for it (his card "on hold", a hold re-INVITE at dave) or left
// ringing, never answered, and the members' cards stay "in conference", neither held at its
// peer. The conference "Merge" made was never the active one: dave talked beside it, both
// hearing the person at once.
TEST(WindowPageAnswer, ACallAClientOrAutoAnswerTakesBesideAMergedConferenceIsHeldForIt) {
  SKIP_WITHOUT_PEERS();
  for (const bool autoAnswer : {false, true}) {
    SCOPED_TRACE(autoAnswer ? "auto-answer at once" : "a client's accept");
    AtEachSize([&](const RowSize& size) {
      AnswerRow row;
      if (const int up = row.Up()) return up;
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, SizeWindow(size), 19);
      const std::string dave = std::string("Call with ") + kLongName;
      ROW_CHECK(row, AddContact(page, kLongName, "dave"), 20);
      PeerHolds bobHolds(row.bob.Port()), carolHolds(row.carol.Port()), daveHolds(row.dave.Port());
      if (const int step = row.Merged(bobHolds, carolHolds)) return row.Fail(step);
      const size_t bobHeld = bobHolds.Holds(), carolHeld = carolHolds.Holds();

      AccountClient client;
      ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 27);
      if (autoAnswer) {
        const std::string forwarding = client.Get(client.root, "optionsForwardingAndAutoAnswer");
        ROW_CHECK(row,
                  !forwarding.empty() && client.Set(forwarding, "enable", "true") && client.Set(forwarding, "mode", "2"),
                  28);
      }
      const size_t established = Count(row.dave.Log(), "Call established");
      ROW_CHECK(row, page.Click("Phone") && row.dave.Command("/dial alice") &&
                         page.Wait(std::string("Incoming call from ") + kLongName),
                30);
      if (autoAnswer) {
        ::sleep(2);  // long enough for an answer at once to have reached dave
        ROW_CHECK(row, Count(row.dave.Log(), "Call established") == established, 31);
        ROW_CHECK(row, page.Wait(std::string("Incoming call from ") + kLongName), 32);
      } else {
        // Beside the merged calls dave's is the one call on the phone's list.
        const std::string call = ItemAt(client, ObjectOf(client.Get(client.root, "calls")), 0);
        ROW_CHECK(row, !call.empty() && client.Execute(call, "accept", "false").find(R"("result":0)") != std::string::npos,
                  31);
        ROW_CHECK(row,
                  AwaitTrue([&] { return Count(row.dave.Log(), "Call established") > established; },
                            std::chrono::seconds(30)),
                  32);
        ROW_CHECK(row, AwaitTrue([&] { return daveHolds.Held(); }, std::chrono::seconds(20)), 33);
        ROW_CHECK(row, page.Shows("Call state @ " + dave, "on hold"), 34);
        ::sleep(2);  // long enough for a hold of the members to have reached them
      }
      ROW_CHECK(row, bobHolds.Holds() == bobHeld && carolHolds.Holds() == carolHeld, 40);
      for (const char* who : {"bob", "carol"}) {
        const std::string card = "Call with " + std::string(who);
        ROW_CHECK(row, row.StateHas(card, "in conference") && !row.StateHas(card, "on hold"), 41);
      }
      WindowedProgram::Screenshot(std::string(autoAnswer ? "auto-answer" : "client-accept") + "-beside-merged" +
                                  (size.width ? "-smallest" : ""));
      ROW_CHECK(row, row.Stop(), 50);
      return 0;
    });
  }
}

// A call to "stubborn" (bob, saved as a contact of 40 characters), whose proxy answers every
// re-INVITE of alice's in it 488, is in talk when carol rings in and is answered from her card,
// or when the person calls carol with "Call" (carol answering once the refusal is in): the hold
// asked of the stubborn call is refused, and the person stays on carol's call, which is never
// held at carol and reads "connected" as the call in front, while the stubborn call's card says
// that it could not be held and why, and carol's card, in sight with its "Hang up", says so in
// red, whole. Made active again, or left active as its hold was only asked, or left the active
// call beside a call ringing out, the refused call held carol's, taking the person back to the
// call they left.
TEST(WindowPageAnswer, AHoldRefusedWhileAnsweringOrPlacingACallLeavesThePersonOnTheNewCall) {
  SKIP_WITHOUT_PEERS();
  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "carol called with \"Call\"" : "carol answered from her card");
    AtEachSize([&](const RowSize& size) {
      AnswerRow row(kRefusingDialogs);
      if (placed) row.carolAnswers = "manual";
      if (const int up = row.Up()) return up;
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, SizeWindow(size), 19);
      const std::string stubborn = std::string("Call with ") + kLongName;
      ROW_CHECK(row, AddContact(page, kLongName, "stubborn"), 20);
      PeerHolds carolHolds(row.carol.Port());
      ROW_CHECK(row, row.Dial("stubborn", row.bob, stubborn), 21);

      const std::string refused = "could not be held (The other party refused the hold)";
      if (placed) {
        const size_t established = Count(row.carol.Log(), "Call established");
        ROW_CHECK(row, page.Click("Number") && page.Key("ctrl+a") && page.Type("carol") && page.Click("Call"), 25);
        ROW_CHECK(row, page.Shows("Call state @ " + stubborn, refused), 26);
        ROW_CHECK(row,
                  AwaitTrue([&] { return row.carol.Log().find("Incoming call") != std::string::npos; },
                            std::chrono::seconds(20)) &&
                      row.carol.Command("/accept"),
                  27);
        ROW_CHECK(row,
                  AwaitTrue([&] { return Count(row.carol.Log(), "Call established") > established; },
                            std::chrono::seconds(30)),
                  28);
      } else {
        ROW_CHECK(row, row.RingAndAnswer(row.carol, "carol"), 30);
      }
      ROW_CHECK(row, page.Shows("Call state @ " + stubborn, refused), 31);
      ROW_CHECK(row, page.Shows("Call state @ Call with carol", "connected"), 32);
      // Long enough for a hold of the new call to have reached carol.
      ::sleep(2);
      ROW_CHECK(row, carolHolds.Holds() == 0, 33);
      ROW_CHECK(row, !row.StateHas("Call with carol", "on hold") && row.StateHas(stubborn, "connected"), 34);
      // The card in front, carol's, says so too, in red, whole and in sight with its "Hang up":
      // the stubborn call's card may lie scrolled out of the calls' box.
      const std::string note = "Other calls' state @ Call with carol";
      ROW_CHECK(row, page.Shows(note, std::string(kLongName) + " " + refused), 35);
      ROW_CHECK(row, InSight(page, note) && page.Whole(note) && InSight(page, "Hang up @ Call with carol"), 36);
      ROW_CHECK(row, DrawsRed(page, note) == Red::kDrawn, 37);
      WindowedProgram::Screenshot(std::string(placed ? "call-hold-refused" : "answer-hold-refused") +
                                  (size.width ? "-smallest" : ""));
      ROW_CHECK(row, page.Click("History") && page.Shows("Call peer @ Call in progress", "carol"), 38);
      ROW_CHECK(row, page.Shows("Call state @ Call in progress", "connected"), 39);
      ROW_CHECK(row, page.Click("Phone") && page.Click("Hang up @ Call with carol") && page.Gone("Call with carol"), 40);
      ROW_CHECK(row, page.Click("Hang up @ " + stubborn) && page.Gone(stubborn), 41);
      ROW_CHECK(row, row.Stop(), 50);
      return 0;
    });
  }
}

// The person places a call with "Call" while bob's call is in talk, or while bob and carol talk
// merged: the call or conference in talk is held at each peer (a re-INVITE that holds it, no RTP
// either way, its cards "on hold"), and the new call, to a contact of 40 characters, talks once
// answered (never held at its peer, RTP both ways, its card "connected"). The phone held the call
// that connected beside the active one: the callee was put on hold at once while bob talked on.
TEST(WindowPageAnswer, ACallThePersonPlacesBesideACallOrConferenceInTalkHoldsItAndTalks) {
  SKIP_WITHOUT_PEERS();
  for (const bool conference : {false, true}) {
    SCOPED_TRACE(conference ? "beside a merged conference" : "beside bob's call");
    AtEachSize([&](const RowSize& size) {
      AnswerRow row;
      if (const int up = row.Up()) return up;
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, SizeWindow(size), 19);
      baresiptest::Process& callee = conference ? row.dave : row.carol;
      const char* number = conference ? "dave" : "carol";
      const std::string card = std::string("Call with ") + kLongName;
      ROW_CHECK(row, AddContact(page, kLongName, number), 20);
      PeerHolds bobHolds(row.bob.Port()), carolHolds(row.carol.Port()), calleeHolds(callee.Port());
      peertest::LoopbackCapture fromBob(row.bob.Port(), true), fromCarol(row.carol.Port(), true),
          fromCallee(callee.Port(), true);
      if (conference) {
        if (const int step = row.Merged(bobHolds, carolHolds)) return row.Fail(step);
      } else {
        ROW_CHECK(row, row.Dial("bob", row.bob, "Call with bob"), 21);
      }
      const int bobAudio = AnsweredAudioPort(fromBob), carolAudio = conference ? AnsweredAudioPort(fromCarol) : 0;
      ROW_CHECK(row, bobAudio > 0 && (!conference || carolAudio > 0), 27);
      std::vector<std::pair<std::string, int>> talked{{"bob", bobAudio}};
      if (conference) talked.emplace_back("carol", carolAudio);

      ROW_CHECK(row, row.Dial(number, callee, card, "Call"), 30);
      const int calleeAudio = AnsweredAudioPort(fromCallee);
      ROW_CHECK(row, calleeAudio > 0, 31);
      ROW_CHECK(row, AwaitTrue([&] { return bobHolds.Held() && (!conference || carolHolds.Held()); },
                               std::chrono::seconds(20)),
                32);
      for (const auto& [who, audio] : talked) {
        ROW_CHECK(row, page.Shows("Call state @ Call with " + who, "on hold"), 33);
        const RtpBothWays held = RtpOverASecond(audio);
        ROW_CHECK(row, held.sent == 0 && held.received == 0, 34);
      }
      // Long enough for a hold of the new call to have reached its peer.
      ::sleep(2);
      ROW_CHECK(row, calleeHolds.Holds() == 0 && row.StateHas(card, "connected") && !row.StateHas(card, "on hold"), 35);
      const RtpBothWays talking = RtpOverASecond(calleeAudio);
      ROW_CHECK(row, talking.sent > 10 && talking.received > 10, 36);
      WindowedProgram::Screenshot(std::string(conference ? "call-beside-conference" : "call-beside-call") +
                                  (size.width ? "-smallest" : ""));
      ROW_CHECK(row, page.Click("Hang up @ " + card) && page.Gone(card), 40);
      ROW_CHECK(row, row.Stop(), 50);
      return 0;
    });
  }
}

// bob and carol merged, then held whole for dave (a contact of 40 characters), answered from
// his card; "Merge" on dave's card joins him to the conference as it is: it is resumed with him,
// bob and carol resumed at their peers with RTP both ways, dave never held at his, and no card
// of the three says "on hold", each "in conference". dave talked alone in the held conference
// ("connected, in conference") while bob and carol stayed "on hold, in conference".
TEST(WindowPageAnswer, AMergeIntoAHeldConferenceResumesItWithEveryMember) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    AnswerRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    const std::string dave = std::string("Call with ") + kLongName;
    ROW_CHECK(row, AddContact(page, kLongName, "dave"), 20);
    PeerHolds bobHolds(row.bob.Port()), carolHolds(row.carol.Port()), daveHolds(row.dave.Port());
    peertest::LoopbackCapture fromBob(row.bob.Port(), true), fromCarol(row.carol.Port(), true);
    if (const int step = row.Merged(bobHolds, carolHolds)) return row.Fail(step);
    const int bobAudio = AnsweredAudioPort(fromBob), carolAudio = AnsweredAudioPort(fromCarol);
    ROW_CHECK(row, bobAudio > 0 && carolAudio > 0, 27);
    ROW_CHECK(row, row.RingAndAnswer(row.dave, kLongName), 30);
    ROW_CHECK(row, AwaitTrue([&] { return bobHolds.Held() && carolHolds.Held(); }, std::chrono::seconds(20)), 31);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "on hold"), 32);

    ROW_CHECK(row, page.Click("Merge @ " + dave), 40);
    ROW_CHECK(row, page.Shows("Call state @ " + dave, "in conference"), 41);
    ROW_CHECK(row, AwaitTrue([&] { return !bobHolds.Held() && !carolHolds.Held(); }, std::chrono::seconds(20)), 42);
    ROW_CHECK(row, AwaitTrue([&] {
      return !row.StateHas("Call with bob", "on hold") && !row.StateHas("Call with carol", "on hold");
    }, std::chrono::seconds(10)),
              43);
    for (const std::string& card : {std::string("Call with bob"), std::string("Call with carol"), dave})
      ROW_CHECK(row, row.StateHas(card, "in conference") && !row.StateHas(card, "on hold"), 44);
    // RTP both ways with each (a tone test would hear the mix of two tones clipped, whose
    // products fall on the neighbour it compares with).
    for (const int audio : {bobAudio, carolAudio}) {
      const RtpBothWays flow = RtpOverASecond(audio);
      ROW_CHECK(row, flow.sent > 10 && flow.received > 10, 45);
    }
    ROW_CHECK(row, daveHolds.Holds() == 0, 47);
    WindowedProgram::Screenshot(size.width ? "merge-into-held-conference-smallest" : "merge-into-held-conference");
    ROW_CHECK(row, page.Click("Hang up all @ Conference with") && page.Gone("Conference with"), 48);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

// The names the focus goes through from the number field, Tab after Tab, until it is back
// there (at most 80 stops); the number field first. Empty when a key was not taken.
std::vector<std::string> TabRound(AccessiblePage& page) {
  std::vector<std::string> round;
  if (!page.Click("Number")) return round;
  round.push_back(page.Focused());
  for (int stops = 0; stops < 80; ++stops) {
    if (!page.Key("Tab")) return {};
    const std::string focused = page.Focused();
    if (focused == round.front()) break;
    round.push_back(focused);
  }
  std::string joined;
  for (const std::string& name : round) joined += name + " | ";
  std::fprintf(stderr, "Tab round: %s\n", joined.c_str());
  return round;
}

// bob in talk when carol rings in: Tab goes through the controls in the order they stand on
// screen, the ringing card's "Answer", "Answer with video" and "Reject" first among the calls,
// before bob's card ("Mute" its first). At the first size the calls stand right of the
// dialler, so "Answer" follows the keypad, the dialler's last stop, a few Tabs from the number
// field; at the smallest they stack above the dialler, so the calls' last "Hang up" comes just
// before the number field. Shift+Tab goes the same round backwards. (Written before the
// views, the card came after the header: "Answer" was 30 Tabs from the number field, and in
// the stack Tab reached the field before the calls above it.)
TEST(WindowPageAnswer, TheTabOrderFollowsTheScreenWithTheRingingCardFirstAmongTheCalls) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    AnswerRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, row.Dial("bob", row.bob, "Call with bob"), 20);
    ROW_CHECK(row, row.carol.Command("/dial alice") && page.Wait("Incoming call from carol"), 21);
    const std::vector<std::string> round = TabRound(page);
    ROW_CHECK(row, round.size() > 10 && round.size() < 80, 22);
    const auto answer = std::find(round.begin(), round.end(), "Answer");
    ROW_CHECK(row, answer != round.end() && round.end() - answer > 3, 23);
    ROW_CHECK(row, answer[1] == "Answer with video" && answer[2] == "Reject" && answer[3] == "Mute", 24);
    if (size.width) {
      ROW_CHECK(row, round.back() == "Hang up", 30);
    } else {
      ROW_CHECK(row, answer[-1].rfind("Key ", 0) == 0 && answer - round.begin() <= 6, 30);
    }
    // Shift+Tab goes the same round backwards: from the number field, and from "Answer".
    ROW_CHECK(row, page.Click("Number") && page.Key("shift+Tab") && page.Focused() == round.back(), 31);
    bool reached = page.Click("Number");
    for (auto at = round.begin(); reached && at != answer; ++at) reached = page.Key("Tab");
    ROW_CHECK(row, reached && page.Focused() == "Answer", 32);
    ROW_CHECK(row, page.Key("shift+Tab") && page.Focused() == answer[-1], 33);
    ROW_CHECK(row, page.Click("Reject") && page.Gone("Incoming call from carol"), 40);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

}  // namespace
}  // namespace windowed
