// A conference end to end through the real headless program: two calls placed through
// "createCall" to two baresip peers at kamailio (bob playing 400 Hz, carol 700 Hz), joined
// into one conference through the API; each peer decodes the other's tone and not its own,
// a muted member is silent at the other, the conference held holds each member at its peer, a
// member removed is back on the call list and held at its peer, a member that hangs up
// leaves it, and "activeConference" is set and read; a call answered beside the conference in
// talk is held for it, or holds it whole when the client holds it first, and auto-answer
// leaves it ringing; and the user's presence, "On the phone"
// while merged calls are up, back to the state chosen by hand once both have ended, as the
// account's PUBLISH tells kamailio; and an active conference whose calls have all ended holds
// neither the next answered call nor auto-answer; and "removeAccount" ends the calls merged
// into a conference, unregisters the account and refuses its handle. The program's sound
// devices are ALSA null devices of its home (the mute's row has a silent file as its
// microphone). In a namespace of the test's own.
#include <algorithm>

#include "HeadlessCallSetUp.h"
#include "MicrophoneFile.h"
#include "PeerHolds.h"
#include "ToneLevel.h"
#include "peer/loopback_capture.h"

namespace {

using namespace headless;

const char kAsoundrc[] = "pcm.!default { type null }\n";
// The mute's row takes its microphone from a file of digital silence: the null device's capture
// is not silent (stray values at every period of its buffers, a 25 Hz click train on a loaded
// machine whose harmonics fall on both peers' tones and the floor beside them, some 55 dB under
// a tone), and bob then heard "carol" while she was muted, and himself, although the mix left
// her out. With the microphone silent, what bob hears of carol is what the mix gives him.
const char kSilentMicrophone[] = "pcm.!default { type asym playback.pcm \"null\" capture.pcm \"vorlan_mic\" }\n";
// Gain control would lift the canceller's faint residue of what the loudspeaker plays to where
// the muted member's check hears it. The mix is what the row looks at.
const char kNoGainControl[] = "<audio>\n  <use_agc>false</use_agc>\n</audio>\n";
const char kConferenceCallback[] = R"({"type":"scriptObject","scriptObject":25})";
const char kAddCallback[] = R"({"type":"scriptObject","scriptObject":26})";
constexpr double kBobTone = 400;
constexpr double kCarolTone = 700;

// The power of the wanted tone, of the other one and of a neighbour (1300 Hz) in what a peer
// decoded since sample from.
struct Heard {
  double wanted;
  double other;
  double floor;
};
Heard Listen(baresiptest::Process& peer, size_t from, double wanted, double other) {
  const std::vector<int16_t> all = baresiptest::ReadWavSamples(peer.FileEndingIn("-dec.wav"));
  if (all.size() <= from) return {0, 0, 0};
  const std::vector<int16_t> part(all.begin() + static_cast<long>(from), all.end());
  return {Power(part, 1, kRate, wanted), Power(part, 1, kRate, other), Power(part, 1, kRate, 1300)};
}
size_t Decoded(baresiptest::Process& peer) { return baresiptest::ReadWavSamples(peer.FileEndingIn("-dec.wav")).size(); }
// A second of what peer decoded from now on, waiting for it.
size_t Mark(AccountClient& client, baresiptest::Process& peer) {
  const size_t at = Decoded(peer);
  client.AnswerUntil([&] { return Decoded(peer) >= at + static_cast<size_t>(kRate); });
  return at;
}
bool Hears(const Heard& h) { return h.wanted > 50 * std::max(h.other, h.floor) && h.wanted > 1e5; }
// Silent: the tone stands no higher than the noise beside it. On a loaded machine a peer's decoder
// shows broadband noise some 60 dB under the tones (concealed late packets), so an absolute
// limit alone fails there although the mute works; unmuted, the tone stands 50 dB above it.
bool Silent(const Heard& h) { return h.wanted < std::max(1e4, 4 * h.floor); }

// Answers the callbacks until check has once held (it measures what came since its own
// start, so it is not asked again after that); false when it never did within 30 s.
template <typename Check>
bool Eventually(AccountClient& client, Check check) {
  bool held = false;
  return client.AnswerUntil([&] { return held || (held = check()); });
}

// The "conference" events' names for conference (a scriptObject text), in order.
std::vector<std::string> ConferenceEvents(const std::vector<std::string>& callbacks, const std::string& conference) {
  return EventNames(callbacks, kConferenceCallback, conference);
}

// A call placed to user through "createCall" and answered there; empty when it was not.
std::string PlaceCall(AccountClient& client, const std::string& user) {
  const size_t before = client.callbacks.size();
  const std::string created = CallAnswering(
      client.ws,
      Request(++client.id, "execute", client.root + R"(,"createCall",")" + user + R"(",false,"",)" + kCreateCallback),
      client.callbacks);
  if (created.find(R"("result":0)") == std::string::npos) return "";
  const std::string call = CreatedCall(
      std::vector<std::string>(client.callbacks.begin() + static_cast<long>(before), client.callbacks.end()));
  if (call.empty() || !client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }))
    return "";
  return call;
}

// A conference added through the phone's list ("addConference") and reported to its
// callback; empty when it was not. conferences: the list's object; held: started held.
std::string NewConference(CallSetUp& setUp, std::string& conferences, bool held = false) {
  AccountClient& client = setUp.client;
  conferences = ObjectOf(
      CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"conferences")"), client.callbacks));
  if (conferences.empty()) return "";
  const size_t before = client.callbacks.size();
  if (setUp.Execute(conferences, "addConference", std::string(held ? "true," : "false,") + kAddCallback)
          .find(R"("result":0)") ==
      std::string::npos)
    return "";
  return ObjectReportedTo(client.callbacks, before, kAddCallback);
}

TEST(HeadlessConference, TwoBaresipPeersInOneConference) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const MicrophoneFile silence(0);
  ASSERT_FALSE(silence.folder.empty());
  ExpectPassed(WithCallSetUp(
      "auto",
      [](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        baresiptest::Process carol;
        CHILD_CHECK(StartBaresip(carol, "carol", setUp.kamailio.port(), "auto", kCarolTone), 19);
        CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("200 OK") != std::string::npos; }), 18);
        CHILD_CHECK(
            setUp.Execute(client.root, "registerCallback", std::string(R"("conference",)") + kConferenceCallback)
                    .find(R"("result":0)") != std::string::npos,
            17);

        // bob's call, then a conference started held with it ("created", "conference_added");
        // carol's call, placed while bob's is up, joins too, and the conference is resumed. (A
        // call answered beside a call or a conference in talk is held for it, and baresip stops
        // its decode dump at a hold: started held, the conference holds no member.)
        const std::string toBob = PlaceCall(client, "bob");
        CHILD_CHECK(!toBob.empty(), 20);
        std::string conferences;
        const std::string conference = NewConference(setUp, conferences, true);
        CHILD_CHECK(!conference.empty(), 23);
        CHILD_CHECK(Has(ConferenceEvents(client.callbacks, conference), "created"), 24);
        CHILD_CHECK(setUp.Execute(conference, "addCall", toBob).find(R"("result":0)") != std::string::npos, 25);
        CHILD_CHECK(Has(CallEvents(client.callbacks, toBob), "conference_added"), 26);
        const std::string toCarol = PlaceCall(client, "carol");
        CHILD_CHECK(!toCarol.empty(), 27);
        CHILD_CHECK(setUp.Execute(conference, "addCall", toCarol).find(R"("result":0)") != std::string::npos, 28);
        CHILD_CHECK(Has(CallEvents(client.callbacks, toCarol), "conference_added"), 29);
        CHILD_CHECK(setUp.Execute(conference, "unhold").find(R"("result":0)") != std::string::npos, 59);
        CHILD_CHECK(client.Get(conferences, "count") == "1", 60);

        // Each peer hears the other's tone, not its own.
        const auto bothHear = [&] {
          const size_t b = Mark(client, setUp.bob), c = Mark(client, carol);
          const Heard atBob = Listen(setUp.bob, b, kCarolTone, kBobTone),
                      atCarol = Listen(carol, c, kBobTone, kCarolTone);
          std::fprintf(stderr, "bob hears %g (own %g, floor %g), carol hears %g (own %g, floor %g)\n", atBob.wanted,
                       atBob.other, atBob.floor, atCarol.wanted, atCarol.other, atCarol.floor);
          return Hears(atBob) && Hears(atCarol);
        };
        const bool heard = Eventually(client, bothHear);
        if (!heard) std::fprintf(stderr, "carol:\n%s\n", carol.Log().c_str());
        CHILD_CHECK(heard, 30);

        // carol muted in the conference: bob hears her no more; unmuted, again.
        CHILD_CHECK(setUp.Execute(conference, "muteCall", toCarol).find(R"("result":0)") != std::string::npos, 31);
        const auto carolSilentAtBob = [&] {
          const Heard h = Listen(setUp.bob, Mark(client, setUp.bob), kCarolTone, kBobTone);
          std::fprintf(stderr, "carol muted: bob hears her %g (own %g, floor %g)\n", h.wanted, h.other, h.floor);
          return Silent(h);
        };
        CHILD_CHECK(Eventually(client, carolSilentAtBob), 32);
        CHILD_CHECK(setUp.Execute(conference, "unmuteCall", toCarol).find(R"("result":0)") != std::string::npos, 33);
        CHILD_CHECK(Eventually(client, bothHear), 34);

        // Held: the local user leaves the mix and each member is held at its peer (a re-INVITE
        // of its own, "isHold" once the peer took it); then back, each member resumed.
        const auto reinvites = [&] {
          const std::string log = carol.Log();
          size_t n = 0;
          for (size_t at = log.find("got re-INVITE"); at != std::string::npos; at = log.find("got re-INVITE", at + 1))
            ++n;
          return n;
        };
        const size_t beforeHold = reinvites();
        CHILD_CHECK(setUp.Execute(conference, "hold").find(R"("result":0)") != std::string::npos, 35);
        CHILD_CHECK(client.Get(conference, "isHold") == "true", 36);
        CHILD_CHECK(client.AnswerUntil([&] {
          return client.Get(toBob, "isHold") == "true" && client.Get(toCarol, "isHold") == "true";
        }),
                    37);
        CHILD_CHECK(setUp.Execute(conference, "unhold").find(R"("result":0)") != std::string::npos, 38);
        CHILD_CHECK(client.Get(conference, "isHold") == "false", 39);
        CHILD_CHECK(client.Get(toBob, "isHold") == "false" && client.Get(toCarol, "isHold") == "false", 39);
        CHILD_CHECK(client.AnswerUntil([&] { return reinvites() >= beforeHold + 2; }), 39);  // the hold, the resume

        // "activeConference" set and read.
        CHILD_CHECK(client.Set(client.root, "activeConference", conference), 40);
        CHILD_CHECK(client.Get(client.root, "activeConference") == conference, 41);

        // carol removed: "conference_removed", back on the call list, held, and her side gets
        // the hold re-INVITE.
        const size_t reinvitesBefore = reinvites();
        CHILD_CHECK(setUp.Execute(conference, "removeCall", toCarol).find(R"("result":0)") != std::string::npos, 42);
        CHILD_CHECK(Has(CallEvents(client.callbacks, toCarol), "conference_removed"), 43);
        const std::string calls = ObjectOf(
            CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"calls")"), client.callbacks));
        CHILD_CHECK(!calls.empty() && client.Get(calls, "count") == "1", 44);
        CHILD_CHECK(client.Get(toCarol, "isHold") == "true", 45);
        const bool held = client.AnswerUntil([&] { return reinvites() > reinvitesBefore; });
        if (!held) std::fprintf(stderr, "carol:\n%s\n", carol.Log().c_str());
        CHILD_CHECK(held, 46);

        // bob, the last member, hangs up: his call ends and leaves the conference.
        CHILD_CHECK(setUp.bob.Command("/hangup"), 47);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, toBob), "removed"); }), 48);
        const std::string members = ObjectOf(
            CallAnswering(client.ws, Request(++client.id, "get", conference + R"(,"calls")"), client.callbacks));
        CHILD_CHECK(!members.empty() && client.Get(members, "count") == "0", 49);
        CHILD_CHECK(setUp.Stop(), 50);
        return 0;
      },
      kNoGainControl, silence.Asoundrc(kSilentMicrophone)));
}

// bob and carol in a conference in talk, made through the API ("addConference", then "addCall"
// of each call, as the window's "Merge" makes one), when dave rings in. Accepted by the client
// alone, dave's call is held for the conference (a hold re-INVITE reaches him, "isHold" true),
// the conference the active one still, in talk, neither member held at its peer; with the
// conference held first, as a client holds a call to answer beside it, both members are held at
// their peers ("isHold" true each) and dave talks, never held, the active call; with auto-answer
// at once on, dave's call rings, not answered. The conference made by the API was never the
// active one: dave talked beside it answered by the client or by auto-answer, and its "hold" left
// the members talking at their peers with no word of it. dave, in talk beside the held
// conference, then joins it ("addCall"): the conference is resumed with him, each member at its
// peer, where dave talked alone in it and the members stayed held. On the way, carol's call,
// placed with "createCall" beside bob's in talk, is held once she answers, bob's talking on.
TEST(HeadlessConference, ACallAnsweredBesideAConferenceInTalkIsHeldForItOrHoldsItWhole) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const struct {
    const char* name;
    bool holdFirst;   // the client holds the conference before it accepts dave
    bool autoAnswer;  // the options answer at once; the client accepts nothing
    bool mergeDave;   // dave's call, in talk, then joins the held conference ("addCall")
  } cases[] = {{"accepted alone", false, false, false},
               {"the conference held first", true, false, false},
               {"auto-answer at once", false, true, false},
               {"the conference held first, then dave merged into it", true, false, true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithCallSetUp(
        "auto",
        [&row](CallSetUp& setUp) {
          AccountClient& client = setUp.client;
          baresiptest::Process carol, dave;
          CHILD_CHECK(StartBaresip(carol, "carol", setUp.kamailio.port(), "auto", kCarolTone), 10);
          CHILD_CHECK(StartBaresip(dave, "dave", setUp.kamailio.port(), "auto", 1000), 11);
          CHILD_CHECK(client.AnswerUntil([&] {
            return carol.Log().find("200 OK") != std::string::npos && dave.Log().find("200 OK") != std::string::npos;
          }),
                      12);
          PeerHolds atBob(setUp.bob.Port()), atCarol(carol.Port()), atDave(dave.Port());

          // As the window's "Merge" of the call in talk (bob's) and a held one (carol's, held
          // for bob's at her answer): the conference, then bob's call, then carol's, resumed.
          const std::string toBob = PlaceCall(client, "bob");
          CHILD_CHECK(!toBob.empty(), 20);
          const std::string toCarol = PlaceCall(client, "carol");
          CHILD_CHECK(!toCarol.empty(), 21);
          // "createCall" beside the call in talk: the new call is held once answered, at its
          // peer too, and bob's talks on, the active call.
          CHILD_CHECK(client.AnswerUntil([&] { return atCarol.Held() && client.Get(toCarol, "isHold") == "true"; }),
                      26);
          CHILD_CHECK(atBob.Holds() == 0 && client.Get(client.root, "activeCall") == toBob, 27);
          std::string conferences;
          const std::string conference = NewConference(setUp, conferences);
          CHILD_CHECK(!conference.empty(), 22);
          for (const std::string& call : {toBob, toCarol})
            CHILD_CHECK(setUp.Execute(conference, "addCall", call).find(R"("result":0)") != std::string::npos, 23);
          CHILD_CHECK(client.AnswerUntil([&] {
            return !atBob.Held() && !atCarol.Held() && client.Get(toCarol, "isHold") == "false";
          }),
                      24);
          const size_t bobHolds = atBob.Holds(), carolHolds = atCarol.Holds();
          if (row.autoAnswer) {
            const std::string forwarding = client.Get(client.root, "optionsForwardingAndAutoAnswer");
            CHILD_CHECK(!forwarding.empty() && setUp.Set(forwarding, "enable", "true") &&
                            setUp.Set(forwarding, "mode", "2"),
                        25);
          }

          const size_t rang = client.callbacks.size();
          const auto daves = [&](const std::string& call) { return CallEvents(CallbacksSince(client, rang), call); };
          CHILD_CHECK(dave.Command("/dial alice"), 30);
          CHILD_CHECK(
              client.AnswerUntil([&] { return !CallOfEvent(CallbacksSince(client, rang), "incoming").empty(); }), 31);
          const std::string fromDave = CallOfEvent(CallbacksSince(client, rang), "incoming");
          CHILD_CHECK(client.AnswerUntil([&] {
            return Has(daves(fromDave), "ringing") || Has(daves(fromDave), "auto_answering");
          }),
                      32);
          if (row.autoAnswer) {
            // Answered at once, the call says "auto_answering" and never rings.
            Settle(client, std::chrono::seconds(2));
            for (const std::string& e : daves(fromDave)) std::fprintf(stderr, "dave's call: %s\n", e.c_str());
            CHILD_CHECK(Has(daves(fromDave), "ringing") && !Has(daves(fromDave), "auto_answering"), 33);
            CHILD_CHECK(client.Get(fromDave, "state") == "2" && dave.Log().find("Call established") == std::string::npos,
                        34);
            CHILD_CHECK(client.Get(client.root, "activeConference") == conference, 35);
            CHILD_CHECK(client.Get(conference, "isHold") == "false" && atBob.Holds() == bobHolds &&
                            atCarol.Holds() == carolHolds,
                        36);
            CHILD_CHECK(setUp.Stop(), 50);
            return 0;
          }
          if (row.holdFirst)
            CHILD_CHECK(setUp.Execute(conference, "hold").find(R"("result":0)") != std::string::npos, 40);
          CHILD_CHECK(setUp.Execute(fromDave, "accept", "false").find(R"("result":0)") != std::string::npos, 41);
          CHILD_CHECK(client.AnswerUntil([&] { return Has(daves(fromDave), "accepted"); }), 42);
          if (row.holdFirst) {
            const bool held = client.AnswerUntil([&] {
              return atBob.Held() && atCarol.Held() && client.Get(toBob, "isHold") == "true" &&
                     client.Get(toCarol, "isHold") == "true";
            });
            std::fprintf(stderr, "at bob %zu holds, at carol %zu\n", atBob.Holds(), atCarol.Holds());
            CHILD_CHECK(held, 43);
            // Long enough for a hold of dave's call to have reached him.
            Settle(client, std::chrono::seconds(2));
            CHILD_CHECK(atDave.Holds() == 0 && client.Get(fromDave, "isHold") == "false", 44);
            CHILD_CHECK(client.Get(client.root, "activeCall") == fromDave && client.Get(fromDave, "state") == "4", 45);
            CHILD_CHECK(client.Get(conference, "isHold") == "true", 46);
            if (row.mergeDave) {
              // dave joins the conference as it is: it is resumed with him, bob and carol
              // resumed at their peers, and dave, never held, talks with them in it.
              CHILD_CHECK(setUp.Execute(conference, "addCall", fromDave).find(R"("result":0)") != std::string::npos,
                          47);
              const bool resumed = client.AnswerUntil([&] {
                return !atBob.Held() && !atCarol.Held() && client.Get(toBob, "isHold") == "false" &&
                       client.Get(toCarol, "isHold") == "false" && client.Get(conference, "isHold") == "false";
              });
              std::fprintf(stderr, "at bob %zu holds (held %d), at carol %zu (held %d)\n", atBob.Holds(), atBob.Held(),
                           atCarol.Holds(), atCarol.Held());
              CHILD_CHECK(resumed, 48);
              Settle(client, std::chrono::seconds(2));
              CHILD_CHECK(atDave.Holds() == 0 && client.Get(fromDave, "isHold") == "false", 49);
              CHILD_CHECK(client.Get(client.root, "activeConference") == conference, 51);
            }
          } else {
            const bool held =
                client.AnswerUntil([&] { return atDave.Held() && client.Get(fromDave, "isHold") == "true"; });
            for (const std::string& e : daves(fromDave)) std::fprintf(stderr, "dave's call: %s\n", e.c_str());
            CHILD_CHECK(held, 43);
            Settle(client, std::chrono::seconds(2));
            CHILD_CHECK(atBob.Holds() == bobHolds && atCarol.Holds() == carolHolds, 44);
            CHILD_CHECK(client.Get(toBob, "isHold") == "false" && client.Get(toCarol, "isHold") == "false", 45);
            CHILD_CHECK(client.Get(client.root, "activeConference") == conference, 46);
            CHILD_CHECK(client.Get(conference, "isHold") == "false", 47);
          }
          CHILD_CHECK(setUp.Stop(), 50);
          return 0;
        },
        kNoGainControl, kAsoundrc));
  }
}

// Two calls merged into one conference, then hung up by their peers: the presence goes back
// to "Online", which the conference, left without a member but still listed, kept at "On the
// phone"; the last PUBLISH alice sends says "Online" again.
TEST(HeadlessConference, ThePresenceIsBackOnceTheMergedCallsHaveEnded) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp(kNoGainControl, kAsoundrc, true);
    int step = 0;
    CHILD_CHECK(setUp.Up("auto", step), step);
    AccountClient& client = setUp.client;
    CHILD_CHECK(client.Get(setUp.account, "publishPresence") == "true", 12);
    baresiptest::Process carol;
    CHILD_CHECK(StartBaresip(carol, "carol", setUp.kamailio.port(), "auto", kCarolTone), 13);
    CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("200 OK") != std::string::npos; }), 14);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(client.profile, "state") == "3"; }), 15);
    peertest::LoopbackCapture toServer(setUp.kamailio.port());
    std::vector<std::string> notes;  // the <note> of each PUBLISH alice sent, in order
    const auto published = [&] {
      for (const std::string& d : toServer.Drain()) {
        const size_t at = d.find("<note>");
        if (d.rfind("PUBLISH ", 0) == 0 && at != std::string::npos)
          notes.push_back(d.substr(at + 6, d.find("</note>", at) - at - 6));
      }
      return notes;
    };

    const std::string toBob = PlaceCall(client, "bob");
    CHILD_CHECK(!toBob.empty(), 20);
    std::string conferences;
    const std::string conference = NewConference(setUp, conferences);
    CHILD_CHECK(!conference.empty(), 22);
    CHILD_CHECK(setUp.Execute(conference, "addCall", toBob).find(R"("result":0)") != std::string::npos, 23);
    const std::string toCarol = PlaceCall(client, "carol");
    CHILD_CHECK(!toCarol.empty(), 24);
    CHILD_CHECK(setUp.Execute(conference, "addCall", toCarol).find(R"("result":0)") != std::string::npos, 25);
    CHILD_CHECK(client.Get(client.profile, "state") == "6", 26);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(published(), "On the phone"); }), 27);

    CHILD_CHECK(setUp.bob.Command("/hangup"), 30);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, toBob), "removed"); }), 31);
    CHILD_CHECK(client.Get(client.profile, "state") == "6", 32);  // carol's call is still up
    CHILD_CHECK(carol.Command("/hangup"), 33);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, toCarol), "removed"); }), 34);
    CHILD_CHECK(client.Get(conferences, "count") == "1", 35);  // still listed, with no member
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(client.profile, "state") == "3"; }), 36);
    const bool told = client.AnswerUntil([&] { return !published().empty() && notes.back() == "Online"; });
    for (const std::string& note : notes) std::fprintf(stderr, "PUBLISH <note>%s</note>\n", note.c_str());
    CHILD_CHECK(told, 37);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// A conference made active through the API ("unhold") whose two merged calls then end: it
// holds no call up, so a third call, answered through the API, stays up as the active call
// (not held behind the empty conference); the conference resumed again and auto-answer
// switched on, a fourth is answered by itself. On the way, the member's join clears the
// active call: "active_call" comes with the null object in place of the call.
TEST(HeadlessConference, AConferenceWhoseCallsEndedHoldsNoNextCall) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp(
      "auto",
      [](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        baresiptest::Process carol;
        CHILD_CHECK(StartBaresip(carol, "carol", setUp.kamailio.port(), "auto", kCarolTone), 19);
        CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("200 OK") != std::string::npos; }), 18);
        CHILD_CHECK(
            setUp.Execute(client.root, "registerCallback", std::string(R"("conference",)") + kConferenceCallback)
                    .find(R"("result":0)") != std::string::npos,
            17);

        const std::string toBob = PlaceCall(client, "bob");
        CHILD_CHECK(!toBob.empty(), 20);
        std::string conferences;
        const std::string conference = NewConference(setUp, conferences);
        CHILD_CHECK(!conference.empty(), 22);
        const size_t joined = client.callbacks.size();
        CHILD_CHECK(setUp.Execute(conference, "addCall", toBob).find(R"("result":0)") != std::string::npos, 23);
        CHILD_CHECK(
            CallOfEvent(CallbacksSince(client, joined), "active_call") == R"({"type":"scriptObject","scriptObject":0})",
            24);
        const std::string toCarol = PlaceCall(client, "carol");
        CHILD_CHECK(!toCarol.empty(), 25);
        CHILD_CHECK(setUp.Execute(conference, "addCall", toCarol).find(R"("result":0)") != std::string::npos, 26);
        CHILD_CHECK(setUp.Execute(conference, "hold").find(R"("result":0)") != std::string::npos, 27);
        CHILD_CHECK(setUp.Execute(conference, "unhold").find(R"("result":0)") != std::string::npos, 28);
        CHILD_CHECK(client.Get(client.root, "activeConference") == conference, 29);

        // Both peers hang up: the conference is listed with no member, still the active one.
        CHILD_CHECK(setUp.bob.Command("/hangup") && carol.Command("/hangup"), 30);
        CHILD_CHECK(client.AnswerUntil([&] {
          return Has(CallEvents(client.callbacks, toBob), "removed") &&
                 Has(CallEvents(client.callbacks, toCarol), "removed");
        }),
                    31);
        const std::string members = ObjectOf(
            CallAnswering(client.ws, Request(++client.id, "get", conference + R"(,"calls")"), client.callbacks));
        CHILD_CHECK(!members.empty() && client.Get(members, "count") == "0", 32);
        CHILD_CHECK(client.Get(client.root, "activeConference") == conference, 33);

        // A third call, from bob, answered through the API: it stays up as the active call.
        const size_t third = client.callbacks.size();
        CHILD_CHECK(setUp.bob.Command("/dial alice"), 40);
        CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(CallbacksSince(client, third), "incoming").empty(); }),
                    41);
        const std::string fromBob = CallOfEvent(CallbacksSince(client, third), "incoming");
        CHILD_CHECK(
            client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, third), fromBob), "ringing"); }), 42);
        CHILD_CHECK(setUp.Execute(fromBob, "accept", "false").find(R"("result":0)") != std::string::npos, 43);
        CHILD_CHECK(
            client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, third), fromBob), "accepted"); }),
            44);
        Mark(client, setUp.bob);  // a second of the call
        const std::vector<std::string> events = CallEvents(CallbacksSince(client, third), fromBob);
        for (const std::string& e : events) std::fprintf(stderr, "third call: %s\n", e.c_str());
        CHILD_CHECK(!Has(events, "hold") && client.Get(fromBob, "isHold") == "false", 45);
        CHILD_CHECK(client.Get(client.root, "activeCall") == fromBob && client.Get(fromBob, "state") == "4", 46);
        CHILD_CHECK(setUp.bob.Command("/hangup"), 47);
        CHILD_CHECK(
            client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, third), fromBob), "removed"); }), 48);

        // The answered call held the conference: resumed, it is the active one again, still
        // without a member. Auto-answer on: a fourth call, from carol, is answered by itself.
        CHILD_CHECK(setUp.Execute(conference, "unhold").find(R"("result":0)") != std::string::npos, 49);
        CHILD_CHECK(client.Get(client.root, "activeConference") == conference, 50);
        const std::string forwarding = client.Get(client.root, "optionsForwardingAndAutoAnswer");
        CHILD_CHECK(
            !forwarding.empty() && setUp.Set(forwarding, "enable", "true") && setUp.Set(forwarding, "mode", "2"), 51);
        const size_t fourth = client.callbacks.size();
        CHILD_CHECK(carol.Command("/dial alice"), 52);
        CHILD_CHECK(
            client.AnswerUntil([&] { return !CallOfEvent(CallbacksSince(client, fourth), "incoming").empty(); }), 53);
        const std::string fromCarol = CallOfEvent(CallbacksSince(client, fourth), "incoming");
        CHILD_CHECK(
            client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, fourth), fromCarol), "accepted"); }),
            54);
        CHILD_CHECK(Has(CallEvents(CallbacksSince(client, fourth), fromCarol), "auto_answering"), 55);
        CHILD_CHECK(carol.Command("/hangup"), 56);
        CHILD_CHECK(
            client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, fourth), fromCarol), "removed"); }),
            57);
        CHILD_CHECK(setUp.Stop(), 60);
        return 0;
      },
      kNoGainControl, kAsoundrc));
}

// A second account, dave, added through the account list as alice is, applied and
// registered at kamailio; empty when it did not get there.
std::string SecondAccount(CallSetUp& setUp, const std::string& accounts) {
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  if (setUp.Execute(accounts, "addAccount",
                    "0,\"dave\",\"dave@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" +
                        std::to_string(setUp.kamailio.port()) + "\",\"\"," + kListCallback)
          .find(R"("result":0)") == std::string::npos)
    return "";
  const std::string dave = ObjectReportedTo(client.callbacks, before, kListCallback);
  if (dave.empty()) return "";
  const std::string stun =
      ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", dave + R"(,"optionsSTUN")"), client.callbacks));
  if (stun.empty() || !setUp.Set(stun, "STUNMode", "0") || !setUp.Set(dave, "useRport", "false")) return "";
  const size_t applied = client.callbacks.size();
  if (setUp.Execute(dave, "apply").find("error") != std::string::npos || !client.AnswerRegistration(applied))
    return "";
  return client.Get(dave, "state") == "3" ? dave : "";
}

// Two calls merged into one conference, to bob from alice and to carol from alice or from a
// second account, then alice removed through "removeAccount": alice's calls end ("hangup",
// "removed", and at their peers) and leave the conference as when they hang up, the other
// account's call stays up in it; kamailio gets alice's un-REGISTER, and her handle is
// refused for "get", "set" and "execute".
TEST(HeadlessConference, RemovingAnAccountEndsItsCallsInTheConference) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const struct {
    const char* name;
    bool carolFromDave;  // carol's call is the second account's, which stays
  } cases[] = {{"both calls alice's", false}, {"carol's call another account's", true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithCallSetUp(
        "auto",
        [&row](CallSetUp& setUp) {
          AccountClient& client = setUp.client;
          baresiptest::Process carol;
          CHILD_CHECK(StartBaresip(carol, "carol", setUp.kamailio.port(), "auto", kCarolTone), 19);
          CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("200 OK") != std::string::npos; }), 18);
          const std::string accounts = ObjectOf(
              CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
          CHILD_CHECK(!accounts.empty(), 17);
          const std::string dave = row.carolFromDave ? SecondAccount(setUp, accounts) : "";
          CHILD_CHECK(!row.carolFromDave || !dave.empty(), 16);

          const std::string toBob = PlaceCall(client, "bob");
          CHILD_CHECK(!toBob.empty(), 20);
          std::string conferences;
          const std::string conference = NewConference(setUp, conferences);
          CHILD_CHECK(!conference.empty(), 21);
          CHILD_CHECK(setUp.Execute(conference, "addCall", toBob).find(R"("result":0)") != std::string::npos, 22);
          std::string toCarol;
          if (row.carolFromDave) {
            const size_t before = client.callbacks.size();
            CHILD_CHECK(setUp.Execute(dave, "createCall", std::string(R"("carol",false,"",)") + kCreateCallback)
                                .find(R"("result":0)") != std::string::npos,
                        23);
            toCarol = CreatedCall(CallbacksSince(client, before));
            CHILD_CHECK(!toCarol.empty() && client.AnswerUntil([&] {
              return Has(CallEvents(CallbacksSince(client, before), toCarol), "accepted");
            }),
                        23);
          } else {
            toCarol = PlaceCall(client, "carol");
            CHILD_CHECK(!toCarol.empty(), 23);
          }
          CHILD_CHECK(setUp.Execute(conference, "addCall", toCarol).find(R"("result":0)") != std::string::npos, 24);
          const std::string members = ObjectOf(
              CallAnswering(client.ws, Request(++client.id, "get", conference + R"(,"calls")"), client.callbacks));
          CHILD_CHECK(!members.empty() && client.Get(members, "count") == "2", 25);

          peertest::LoopbackCapture toServer(setUp.kamailio.port());
          CHILD_CHECK(toServer.ok(), 26);
          bool unregistered = false;
          const auto aliceUnregistered = [&] {
            for (const std::string& d : toServer.Drain())
              if (d.rfind("REGISTER ", 0) == 0 && d.find("sip:alice@") != std::string::npos &&
                  (d.find("\r\nExpires: 0\r\n") != std::string::npos || d.find(";expires=0") != std::string::npos))
                unregistered = true;
            return unregistered;
          };
          CHILD_CHECK(
              setUp.Execute(accounts, "removeAccount", setUp.account).find(R"("result":0)") != std::string::npos, 28);

          const auto ended = [&](const std::string& call) {
            const std::vector<std::string> events = CallEvents(client.callbacks, call);
            return Has(events, "hangup") && Has(events, "removed");
          };
          CHILD_CHECK(client.AnswerUntil([&] { return ended(toBob) && (row.carolFromDave || ended(toCarol)); }), 30);
          CHILD_CHECK(client.AnswerUntil([&] {
            return setUp.bob.Log().find("session closed") != std::string::npos &&
                   (row.carolFromDave || carol.Log().find("session closed") != std::string::npos);
          }),
                      31);
          CHILD_CHECK(client.AnswerUntil(aliceUnregistered), 32);
          CHILD_CHECK(client.AnswerUntil([&] { return client.Get(setUp.account, "state").empty(); }), 33);
          CHILD_CHECK(!client.Set(setUp.account, "useRport", "true"), 34);
          CHILD_CHECK(setUp.Execute(setUp.account, "apply").find(R"("error")") != std::string::npos, 35);
          CHILD_CHECK(client.Get(accounts, "count") == (row.carolFromDave ? "1" : "0"), 36);
          // The conference stays listed, with the calls that are still up.
          CHILD_CHECK(client.Get(conferences, "count") == "1", 37);
          CHILD_CHECK(client.Get(members, "count") == (row.carolFromDave ? "1" : "0"), 38);
          if (row.carolFromDave) {
            CHILD_CHECK(!ended(toCarol) && client.Get(toCarol, "state") == "4", 39);
            CHILD_CHECK(carol.Log().find("session closed") == std::string::npos, 40);
            CHILD_CHECK(client.Get(dave, "state") == "3", 41);
          }
          CHILD_CHECK(setUp.Stop(), 50);
          return 0;
        },
        kNoGainControl, kAsoundrc));
  }
}

}  // namespace
