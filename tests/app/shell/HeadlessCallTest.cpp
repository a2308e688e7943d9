// Calls end to end through the real headless program: an account added through JSON-RPC
// and registered at a real kamailio, baresip registered there as "bob" (playing a tone from
// a WAV file and dumping what it decodes), the test's JSON-RPC client placing, answering and
// ending calls and reading the "call" events. All on 127.0.0.1 in a namespace of the
// test's own; the rows of calls that wait for STUN also on two test addresses put on its
// loopback, with the namespace's resolver on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "ToneLevel.h"
#include "app/framework/LoopbackHttpServer.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"
#include "peer/loopback_capture.h"
#include "peer/mount_namespace.h"
#include "peer/sqlite_cli.h"
#include "peer/temp_folder.h"
#include "sip/dum/SippUas.h"
#include "utils/http/test_server.h"

namespace {

using namespace headless;

// The "itemAt" callback of the contact rows.
const char kItemCallback[] = R"({"type":"scriptObject","scriptObject":25})";


// The milestone: "createCall" to bob through kamailio, "outgoing", "ringing" or straight
// "accepted", audio both ways (bob decodes our stream; the call's RTP counters rise both
// ways), a key by RFC 4733, hold and resume from either side, then hung up through the API
// ("hangup", "removed", bob's dialog ends).
TEST(HeadlessCall, OutgoingCallToBaresipCarriesAudioBothWaysAndHangsUp) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;

    const std::string created = CallAnswering(
        client.ws,
        Request(++client.id, "execute", client.root + R"(,"createCall","bob",false,"kept",)" + kCreateCallback),
        client.callbacks);

    CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 20);
    // The callback ran with (0, the call) before the answer.
    const std::string call = CreatedCall(client.callbacks);
    CHILD_CHECK(!call.empty(), 21);
    CHILD_CHECK(client.Get(call, "isOutgoing") == "true", 22);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"getUserData")"), client.callbacks)
                        .find(R"("result":"kept")") != std::string::npos,
                23);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 24);
    const std::vector<std::string> events = CallEvents(client.callbacks, call);
    CHILD_CHECK(!events.empty() && events.front() == "outgoing", 25);
    CHILD_CHECK(client.Get(call, "state") == "4", 26);
    CHILD_CHECK(client.Get(client.root, "activeCall") == call, 27);

    // Audio both ways: bob decodes two seconds of ours, and our counters rise both ways.
    const auto decoded = [&] { return baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).size(); };
    CHILD_CHECK(client.AnswerUntil([&] { return decoded() >= static_cast<size_t>(2 * kRate); }), 30);
    // The jitter buffer's library came with the call, opened by its first stream.
    CHILD_CHECK(MappedOf(setUp.program.pid, {"libspeexdsp"}) == "libspeexdsp ", 28);
    const long in = AudioCounter(client, call, "totalInputPackets");
    const long out = AudioCounter(client, call, "totalOutputPackets");
    CHILD_CHECK(in >= 0 && out >= 0, 31);
    CHILD_CHECK(client.AnswerUntil([&] {
      return AudioCounter(client, call, "totalInputPackets") > in &&
             AudioCounter(client, call, "totalOutputPackets") > out;
    }),
                32);

    // A key by RFC 4733 (the account's DTMF mode), which bob reports.
    CHILD_CHECK(setUp.Execute(call, "sendTone", "5").find(R"("result":0)") != std::string::npos, 33);
    CHILD_CHECK(client.AnswerUntil([&] { return setUp.bob.Log().find("received event: '5'") != std::string::npos; }),
                34);
    // Hold and resume from this side, then from bob's.
    const auto count = [&](const std::string& name) {
      const std::vector<std::string> names = CallEvents(client.callbacks, call);
      return std::count(names.begin(), names.end(), name);
    };
    // "hold" and "unhold" come once each, when asked (not again when the re-INVITE is
    // answered); the next step waits for the answer, or bob's re-INVITE could cross ours
    // (glare, 491).
    const auto settle = [&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
    };
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 35);
    settle();
    CHILD_CHECK(count("hold") == 1 && client.Get(call, "isHold") == "true", 36);
    CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 37);
    settle();
    CHILD_CHECK(count("unhold") == 1 && client.Get(call, "isHold") == "false", 38);
    CHILD_CHECK(setUp.bob.Command("/hold"), 39);
    CHILD_CHECK(client.AnswerUntil([&] { return count("remote_hold") == 1; }), 50);
    CHILD_CHECK(client.Get(call, "isRemoteHold") == "true", 51);
    CHILD_CHECK(setUp.bob.Command("/resume"), 52);
    CHILD_CHECK(client.AnswerUntil([&] { return count("remote_unhold") == 1; }), 53);
    CHILD_CHECK(client.Get(call, "isRemoteHold") == "false" && client.Get(call, "state") == "4", 54);

    // Hung up through the API: "hangup", then "removed"; bob's side ends too.
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                40);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 41);
    const std::vector<std::string> ended = CallEvents(client.callbacks, call);
    const auto hangup = std::find(ended.begin(), ended.end(), "hangup");
    CHILD_CHECK(hangup != ended.end() && std::find(hangup, ended.end(), "removed") != ended.end(), 42);
    const std::string calls =
        ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"calls")"), client.callbacks));
    CHILD_CHECK(!calls.empty() && client.Get(calls, "count") == "0", 43);
    CHILD_CHECK(client.Get(client.root, "activeCall").find("scriptObject") == std::string::npos, 46);
    CHILD_CHECK(client.AnswerUntil([&] { return setUp.bob.CallsClosed() == 1; }), 44);
    CHILD_CHECK(setUp.Stop(), 45);
    return 0;
  }));
}

// A key sent in a call goes out as the account's DTMF mode says, read off the wire to bob: RFC
// 4733 events in the RTP stream and no INFO, a SIP INFO (application/dtmf-relay) and no event
// packets, or in-band: the key's two tones (770 Hz and 1336 Hz for 5) in the audio itself.
TEST(HeadlessCall, AKeyGoesOutAsTheAccountsDtmfModeSays) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  struct Row {
    const char* mode;  // the account's "DTMFMode"
    bool events;       // RTP event packets for the key
    bool info;         // a SIP INFO for the key
    bool inBand;       // the key's tones in the PCMU audio
  };
  for (const Row& row : {Row{"0", true, false, false}, Row{"1", false, true, false}, Row{"2", false, false, true}}) {
    SCOPED_TRACE(std::string("DTMFMode ") + row.mode);
    ExpectPassed(peertest::InLoopbackNamespace([&row] {
      CallSetUp setUp;
      setUp.beforeApply = [&row](AccountClient& client, const std::string& account) {
        return client.Set(account, "DTMFMode", row.mode);
      };
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;
      peertest::LoopbackCapture toBob(setUp.bob.Port()), fromBob(setUp.bob.Port(), true);
      const size_t before = client.callbacks.size();
      CHILD_CHECK(CallAnswering(client.ws,
                                Request(++client.id, "execute",
                                        client.root + R"(,"createCall","bob",false,"",)" + kCreateCallback),
                                client.callbacks)
                          .find(R"("result":0)") != std::string::npos,
                  20);
      const std::string call = CreatedCall(
          std::vector<std::string>(client.callbacks.begin() + static_cast<long>(before), client.callbacks.end()));
      CHILD_CHECK(!call.empty(), 21);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 22);
      // bob's audio port, from its answer.
      int audio = 0;
      for (const std::string& d : fromBob.Drain()) {
        const size_t media = d.find("\r\nm=audio ");
        if (d.rfind("SIP/2.0 200", 0) == 0 && media != std::string::npos) audio = std::atoi(d.c_str() + media + 10);
      }
      CHILD_CHECK(audio > 0, 23);
      peertest::LoopbackCapture rtp(audio);
      CHILD_CHECK(setUp.Execute(call, "sendTone", "5").find(R"("result":0)") != std::string::npos, 24);
      // RTP version 2 packets of another payload type than PCMU whose 4 bytes are event 5, and
      // INFO requests, seen so far.
      bool events = false, info = false;
      std::string infoText;
      std::vector<int16_t> sent;  // the PCMU alice sent meanwhile
      const auto seen = [&] {
        for (const std::string& d : rtp.Drain()) {
          if (d.size() == 16 && static_cast<uint8_t>(d[0]) == 0x80 && (static_cast<uint8_t>(d[1]) & 0x7F) != 0 &&
              d[12] == 5)
            events = true;
          if (d.size() > 12 && static_cast<uint8_t>(d[0]) == 0x80 && (static_cast<uint8_t>(d[1]) & 0x7F) == 0)
            for (size_t i = 12; i < d.size(); ++i) sent.push_back(FromMuLaw(static_cast<uint8_t>(d[i])));
        }
        for (const std::string& d : toBob.Drain())
          if (d.rfind("INFO ", 0) == 0) {
            info = true;
            infoText = d;
          }
        // In-band, the key is in the first two seconds of audio.
        return events || info || sent.size() >= static_cast<size_t>(2 * kRate);
      };
      client.AnswerUntil(seen);
      // A second more, for whatever the other way would have sent.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
      seen();
      if (!infoText.empty()) std::fprintf(stderr, "INFO:\n%s\n", infoText.c_str());
      // Both tones of the key far above a frequency between them.
      const double low = Power(sent, 1, kRate, 770), high = Power(sent, 1, kRate, 1336),
                   between = Power(sent, 1, kRate, 1050);
      std::fprintf(stderr, "%zu samples: 770 Hz %g, 1336 Hz %g, 1050 Hz %g\n", sent.size(), low, high, between);
      const bool inBand = low > 10 * between && high > 10 * between && low > 1e4 && high > 1e4;
      CHILD_CHECK(events == row.events, 25);
      CHILD_CHECK(info == row.info, 26);
      CHILD_CHECK(inBand == row.inBand, 28);
      if (row.info)
        CHILD_CHECK(infoText.find("application/dtmf-relay") != std::string::npos &&
                        infoText.find("Signal=5") != std::string::npos,
                    27);
      CHILD_CHECK(setUp.Stop(), 30);
      return 0;
    }));
  }
}

std::string Sqlite(const std::string& file, const std::string& sql) { return peertest::SqliteQuery(file, sql); }

// A call to bob, answered and hung up, leaves one call row in HistoryV2.db (read after the
// program has ended) with alice's account, the number, its events in order and a duration.
TEST(HeadlessCall, AnAnsweredCallAppearsInTheHistory) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string ident = client.Get(setUp.account, "ident");
    CHILD_CHECK(ident.size() > 2 && ident.front() == '"', 20);
    const std::string created = CallAnswering(
        client.ws, Request(++client.id, "execute", client.root + R"(,"createCall","bob",false,"",)" + kCreateCallback),
        client.callbacks);
    CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 21);
    const std::string call = CreatedCall(client.callbacks);
    CHILD_CHECK(!call.empty(), 22);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 23);
    // A second of audio at bob: the call lasts at least that long.
    const auto decoded = [&] { return baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).size(); };
    CHILD_CHECK(client.AnswerUntil([&] { return decoded() >= static_cast<size_t>(kRate + kRate / 2); }), 24);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                25);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 26);
    CHILD_CHECK(setUp.Stop(), 27);

    const std::string file = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    CHILD_CHECK(Sqlite(file, "PRAGMA integrity_check") == "ok", 30);
    const std::string row = Sqlite(file, "SELECT count(*), Type, Status, Account, Phone FROM HistoryView WHERE Type = 16");
    const std::string account = ident.substr(1, ident.size() - 2);
    if (row != "1|16|2|" + account + "|bob") std::fprintf(stderr, "row: %s\n", row.c_str());
    CHILD_CHECK(row == "1|16|2|" + account + "|bob", 31);
    // Created (outgoing), the number, dialling, established, the duration (written at the
    // answer and kept up to date, so that a crash leaves the length known), video stopped both
    // ways, ended from this side, the transcription identifier; the codecs chosen come in
    // between whenever the engine reports them.
    const std::string events = Sqlite(file,
                                      "SELECT group_concat(printf('%x=%s', Event, ifnull(Integer, String)), ' ')"
                                      " FROM (SELECT * FROM DetailView WHERE History = (SELECT ID FROM History WHERE "
                                      "Type = 16) AND Event NOT IN (268448512, 268448768) ORDER BY ID)");
    const std::string order = "10001000=1 10001800=bob 10001100=1 10001100=4 10001500=";
    if (events.rfind(order, 0) != 0 || events.find(" 10003800=2 10003800=1 10001200=1 ") == std::string::npos)
      std::fprintf(stderr, "events: %s\n", events.c_str());
    CHILD_CHECK(events.rfind(order, 0) == 0, 32);
    CHILD_CHECK(events.find(" 10003800=2 10003800=1 10001200=1 ") != std::string::npos, 32);
    // The local and the remote audio codec, by the name the engine gives PCMU.
    const std::string codecs = Sqlite(file,
                                      "SELECT group_concat(DISTINCT printf('%x=%s', Event, Mapped)) FROM DetailView "
                                      "WHERE Event IN (268448512, 268448768) ORDER BY Event");
    if (codecs != "10003300=G.711 mu-law,10003400=G.711 mu-law") std::fprintf(stderr, "codecs: %s\n", codecs.c_str());
    CHILD_CHECK(codecs == "10003300=G.711 mu-law,10003400=G.711 mu-law", 37);
    const std::string duration = Sqlite(file, "SELECT Integer FROM DetailView WHERE Event = 268440832");
    CHILD_CHECK(!duration.empty() && std::atol(duration.c_str()) >= 1, 33);
    // Every event carries its date; the row its creation time.
    CHILD_CHECK(Sqlite(file, "SELECT count(*) FROM DetailView WHERE Date LIKE '20__-__-__T__:__:__%'") ==
                    Sqlite(file, "SELECT count(*) FROM DetailView"),
                34);
    CHILD_CHECK(Sqlite(file, "SELECT count(*) FROM HistoryView WHERE Date NOT LIKE '20__-__-__T__:__:__%'") == "0", 35);
    // alice's registration: a row of its own with the account, the server, the user name
    // and its end; read, as it succeeded.
    const std::string registration =
        Sqlite(file,
               "SELECT Status, Account, (SELECT group_concat(printf('%x=%s', Event, ifnull(Integer, Mapped)), ' ') FROM "
               "(SELECT * FROM DetailView WHERE History = h.ID ORDER BY ID)) FROM HistoryView AS h WHERE Type = 48 "
               "ORDER BY ID LIMIT 1");
    if (registration.find("|" + account + "|30001000=1 30001300=127.0.0.1 30001400=alice 30001000=2") ==
        std::string::npos)
      std::fprintf(stderr, "registration: %s\n", registration.c_str());
    CHILD_CHECK(registration.find("|" + account + "|30001000=1 30001300=127.0.0.1 30001400=alice 30001000=2") !=
                    std::string::npos,
                36);
    return 0;
  }));
}

// An incoming call from bob through kamailio, answered through the API; "applyOptions"
// during the call leaves it up; bob hangs up and the call ends on our side.
TEST(HeadlessCall, IncomingCallFromBaresipAnsweredSurvivesApplyOptionsAndEndsWithBobsHangup) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;

    CHILD_CHECK(setUp.bob.Command("/dial alice"), 20);
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 21);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.Get(call, "isIncoming") == "true" && client.Get(call, "phone") == R"("bob")", 22);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 23);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"accept",false)"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                24);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 25);
    CHILD_CHECK(client.Get(call, "state") == "4", 26);

    // The options applied again while the call is up: the call stays.
    CHILD_CHECK(
        CallAnswering(client.ws, Request(++client.id, "execute", client.root + R"(,"applyOptions")"), client.callbacks)
                .find(R"("result":0)") != std::string::npos,
        30);
    const auto decoded = [&] { return baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).size(); };
    const size_t before = decoded();
    CHILD_CHECK(client.AnswerUntil([&] { return decoded() >= before + static_cast<size_t>(kRate); }), 31);
    CHILD_CHECK(!Has(CallEvents(client.callbacks, call), "hangup") && client.Get(call, "state") == "4", 32);

    // bob hangs up: "hangup" and "removed" on our side.
    CHILD_CHECK(setUp.bob.Command("/hangup"), 40);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 41);
    // The call object went with "removed" (no client holds it): the list is empty.
    const std::vector<std::string> ended = CallEvents(client.callbacks, call);
    CHILD_CHECK(std::find(std::find(ended.begin(), ended.end(), "hangup"), ended.end(), "removed") != ended.end(), 42);
    const std::string calls =
        ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"calls")"), client.callbacks));
    CHILD_CHECK(!calls.empty() && client.Get(calls, "count") == "0", 44);
    CHILD_CHECK(setUp.Stop(), 43);
    return 0;
  }));
}

// The calls of every "incoming" event among callbacks, in order.
std::vector<std::string> IncomingCalls(const std::vector<std::string>& callbacks) {
  const std::regex event(R"re("params":\[\{"type":"scriptObject","scriptObject":23\},)re"
                         R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}),"incoming")re");
  std::vector<std::string> calls;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) calls.push_back(match[1].str());
  return calls;
}

// kamailio forks bob's INVITE to "team" to the bindings of alice and of carol, two accounts of
// this phone: both ring, each an incoming call of its own account, and bob's hang-up ends both.
// RFC 3261 section 8.2.2.2 merges a request that reaches one user agent twice: "twice" reaches
// alice on two branches, so one call rings and the other branch is answered 482. Before, the
// second account's branch was answered 482 as merged and carol never rang.
TEST(HeadlessCall, AnInviteForkedToTwoAccountsRingsBothAndOneReachingAnAccountTwiceRingsOnce) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("", "", false, 0, "tests/app/shell/kamailio/forking_proxy.cfg.in");
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    AccountClient& client = setUp.client;
    // carol added beside alice as alice was: kamailio her outbound proxy, without STUN or rport.
    const std::string accounts =
        ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    const AddedAccount carol =
        AddAccount(client, accounts,
                   "0,\"carol\",\"carol@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" + std::to_string(setUp.kamailio.port()) +
                       "\",\"\",");
    CHILD_CHECK(carol.answered && !carol.account.empty(), 10);
    const std::string stun = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", carol.account + R"(,"optionsSTUN")"), client.callbacks));
    CHILD_CHECK(!stun.empty() && setUp.Set(stun, "STUNMode", "0") && setUp.Set(carol.account, "useRport", "false"), 11);
    CHILD_CHECK(setUp.Execute(carol.account, "apply").find("error") == std::string::npos, 12);
    CHILD_CHECK(StateOnceRegistered(client, carol.account, std::chrono::seconds(30)) == "3", 13);

    size_t before = client.callbacks.size();
    CHILD_CHECK(setUp.bob.Command("/dial team"), 20);
    CHILD_CHECK(client.AnswerUntil([&] { return IncomingCalls(CallbacksSince(client, before)).size() >= 2; }), 21);
    const std::vector<std::string> team = IncomingCalls(CallbacksSince(client, before));
    CHILD_CHECK(team.size() == 2 && client.Get(team[0], "account") != client.Get(team[1], "account"), 22);
    CHILD_CHECK(setUp.bob.Command("/hangup"), 23);
    CHILD_CHECK(client.AnswerUntil([&] {
      return Has(CallEvents(client.callbacks, team[0]), "removed") && Has(CallEvents(client.callbacks, team[1]), "removed");
    }),
                24);

    before = client.callbacks.size();
    CHILD_CHECK(setUp.bob.Command("/dial twice"), 30);
    CHILD_CHECK(client.AnswerUntil([&] { return !IncomingCalls(CallbacksSince(client, before)).empty(); }), 31);
    const auto merged = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (setUp.kamailio.log().find("fork: reply 482") == std::string::npos && std::chrono::steady_clock::now() < merged)
      Settle(client, std::chrono::milliseconds(200));
    CHILD_CHECK(setUp.kamailio.log().find("fork: reply 482") != std::string::npos, 32);
    Settle(client, std::chrono::seconds(1));
    const std::vector<std::string> twice = IncomingCalls(CallbacksSince(client, before));
    CHILD_CHECK(twice.size() == 1, 33);
    CHILD_CHECK(setUp.bob.Command("/hangup"), 34);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, twice[0]), "removed"); }), 35);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// The forwarding and auto-answer options switched on through the API: a call from bob is
// answered at once with "auto_answering", without the client accepting it.
TEST(HeadlessCall, IncomingCallIsAnsweredByTheAutoAnswerOptions) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string forwarding = client.Get(client.root, "optionsForwardingAndAutoAnswer");
    CHILD_CHECK(!forwarding.empty(), 20);
    CHILD_CHECK(setUp.Set(forwarding, "enable", "true") && setUp.Set(forwarding, "mode", "2"), 21);
    CHILD_CHECK(client.Get(forwarding, "mode") == "2", 22);

    CHILD_CHECK(setUp.bob.Command("/dial alice"), 23);
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 24);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 25);
    const std::vector<std::string> events = CallEvents(client.callbacks, call);
    CHILD_CHECK(Has(events, "auto_answering") && !Has(events, "ringing"), 26);
    CHILD_CHECK(client.Get(call, "state") == "4", 27);

    CHILD_CHECK(setUp.bob.Command("/hangup"), 30);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 31);
    CHILD_CHECK(setUp.Stop(), 32);
    return 0;
  }));
}

// Forwarding at once: a call from bob is not answered here; the program fires "forwarding"
// and redirects it to the extension, carol (a second baresip at the same kamailio), whose
// phone rings with bob's call.
TEST(HeadlessCall, IncomingCallIsForwardedByTheForwardingOptions) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    baresiptest::Process carol;
    CHILD_CHECK(StartBaresip(carol, "carol", setUp.kamailio.port(), "manual"), 19);
    CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("200 OK") != std::string::npos; }), 18);
    const std::string forwarding = client.Get(client.root, "optionsForwardingAndAutoAnswer");
    CHILD_CHECK(setUp.Set(forwarding, "enable", "true") && setUp.Set(forwarding, "mode", "4") &&
                    setUp.Set(forwarding, "forwardExtension", R"("carol")"),
                20);

    CHILD_CHECK(setUp.bob.Command("/dial alice"), 21);
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 22);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "forwarding"); }), 23);
    const std::vector<std::string> events = CallEvents(client.callbacks, call);
    CHILD_CHECK(!Has(events, "accepted") && !Has(events, "auto_answering") && !Has(events, "ringing"), 24);

    // carol rings with bob's call; answered there, bob's call is up with her.
    const std::regex fromBob("Incoming call from: [^\\n]*sip:bob@");
    const bool rang = client.AnswerUntil([&] { return std::regex_search(carol.Log(), fromBob); });
    if (!rang) std::fprintf(stderr, "carol:\n%s\nbob:\n%s\n", carol.Log().c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(rang, 26);
    CHILD_CHECK(carol.Command("/accept"), 27);
    const bool up = client.AnswerUntil([&] { return setUp.bob.Log().find("Call established") != std::string::npos; });
    if (!up) std::fprintf(stderr, "carol:\n%s\nbob:\n%s\n", carol.Log().c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(up, 28);
    CHILD_CHECK(setUp.bob.Command("/hangup"), 29);
    CHILD_CHECK(setUp.Stop(), 25);
    return 0;
  }));
}

// URL actions end to end: three REST actions added and set through "openURLOnEvent" and
// saved in their order; bob calls alice, the client accepts: the endpoint receives exactly
// one GET for "answer" with the number, the Call-ID and the account encoded; bob's hang-up
// runs "hangup" once, and "rejected" never runs for a call that was accepted. Started again,
// the program lists the saved actions.
TEST(HeadlessCall, UrlActionsRunForAnAnsweredCallAndItsHangup) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    RecordingHttpServer endpoint;
    endpoint.Reply(204);
    const std::string list = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"openURLOnEvent")"), client.callbacks));
    CHILD_CHECK(!list.empty(), 20);
    const std::regex added(std::string(R"re(\{"type":"scriptObject","scriptObject":25\},0,)re") +
                           R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re");
    const struct {
      int callState;
      int callDir;
      std::string path;
    } actions[] = {{2, 1, "/hook?n={number}&id={call_id}&a={account}"}, {4, 0, "/hangup"}, {3, 0, "/rejected"}};
    for (const auto& action : actions) {
      const size_t before = client.callbacks.size();
      CHILD_CHECK(
          setUp.Execute(list, "addItem", R"({"type":"scriptObject","scriptObject":25})").find(R"("result":0)") !=
              std::string::npos,
          21);
      std::string item;
      std::smatch match;
      for (size_t i = before; i < client.callbacks.size() && item.empty(); ++i)
        if (std::regex_search(client.callbacks[i], match, added)) item = match[1].str();
      CHILD_CHECK(!item.empty(), 22);
      CHILD_CHECK(setUp.Set(item, "type", "1") && setUp.Set(item, "method", "2") &&
                      setUp.Set(item, "callState", std::to_string(action.callState)) &&
                      setUp.Set(item, "callDir", std::to_string(action.callDir)) &&
                      setUp.Set(item, "URL", "\"" + endpoint.Url(action.path) + "\""),
                  23);
    }
    CHILD_CHECK(client.Get(list, "count") == "3", 24);
    CHILD_CHECK(setUp.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 25);
    const std::string config = ReadBytes(setUp.program.sandbox.Config());
    const size_t section = config.find("<open_url_on_event>");
    CHILD_CHECK(section != std::string::npos && config.find("<method>rest_api</method>", section) != std::string::npos,
                26);
    CHILD_CHECK(config.find("/hook?", section) < config.find("/hangup", section) &&
                    config.find("/hangup", section) < config.find("/rejected", section),
                27);

    CHILD_CHECK(setUp.bob.Command("/dial alice"), 30);
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 31);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 32);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"accept",false)"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                33);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 34);
    // Waiting, the client answers the program's callbacks, as a client must.
    CHILD_CHECK(client.AnswerUntil([&] { return endpoint.Requests().size() >= 1; }), 35);
    // bob hangs up once his side carries the call (he decodes our audio).
    CHILD_CHECK(
        client.AnswerUntil([&] { return !baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).empty(); }),
        36);
    CHILD_CHECK(setUp.bob.Command("/hangup"), 36);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 37);
    CHILD_CHECK(client.AnswerUntil([&] { return endpoint.Requests().size() >= 2; }), 38);
    CHILD_CHECK(setUp.Stop(), 39);  // every request in flight has ended with the program

    const std::vector<HttpRequest> requests = endpoint.Requests();
    for (const HttpRequest& r : requests) std::fprintf(stderr, "endpoint: %s %s\n", r.method.c_str(), r.path.c_str());
    CHILD_CHECK(requests.size() == 2 && requests[0].method == "GET" && requests[1].path == "/hangup", 40);
    const std::string& hook = requests[0].path;
    const std::string prefix = "/hook?n=bob&id=", suffix = "&a=alice";
    CHILD_CHECK(hook.rfind(prefix, 0) == 0 && hook.size() > prefix.size() + suffix.size() &&
                    hook.compare(hook.size() - suffix.size(), suffix.size(), suffix) == 0,
                41);
    // The Call-ID goes in encoded: no separator of its own reaches the URL.
    const std::string id = hook.substr(prefix.size(), hook.size() - prefix.size() - suffix.size());
    CHILD_CHECK(id.find_first_of("@&?/=") == std::string::npos, 42);

    // A program started again on the saved file lists the three actions in their order.
    const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
    Reaper reaper(again);
    CHILD_CHECK(again > 0, 50);
    AccountClient next;
    CHILD_CHECK(next.Open(setUp.program.port), 51);
    const std::string reloaded =
        ObjectOf(CallAnswering(next.ws, Request(++next.id, "get", next.root + R"(,"openURLOnEvent")"), next.callbacks));
    CHILD_CHECK(!reloaded.empty() && next.Get(reloaded, "count") == "3", 52);
    CHILD_CHECK(CallAnswering(next.ws,
                              Request(++next.id, "execute",
                                      reloaded + R"(,"itemAt",2,{"type":"scriptObject","scriptObject":26})"),
                              next.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                53);
    std::string third;
    std::smatch match;
    const std::regex listed(std::string(R"re(\{"type":"scriptObject","scriptObject":26\},0,)re") +
                            R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re");
    for (const std::string& c : next.callbacks)
      if (std::regex_search(c, match, listed)) third = match[1].str();
    CHILD_CHECK(!third.empty() && next.Get(third, "URL") == "\"" + endpoint.Url("/rejected") + "\"" &&
                    next.Get(third, "callState") == "3",
                54);
    CHILD_CHECK(::kill(again, SIGTERM) == 0 && WaitForExit(again, std::chrono::seconds(60)) == 0, 55);
    reaper.Release();
    return 0;
  }));
}

// An action added to the URL action list with its properties set (name and JSON value);
// its object, "" when a step failed.
std::string AddUrlAction(CallSetUp& setUp, const std::string& list,
                         const std::vector<std::pair<std::string, std::string>>& properties) {
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  if (setUp.Execute(list, "addItem", R"({"type":"scriptObject","scriptObject":25})").find(R"("result":0)") ==
      std::string::npos)
    return "";
  static const std::regex added(std::string(R"re(\{"type":"scriptObject","scriptObject":25\},0,)re") +
                                R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re");
  std::string item;
  std::smatch match;
  for (size_t i = before; i < client.callbacks.size() && item.empty(); ++i)
    if (std::regex_search(client.callbacks[i], match, added)) item = match[1].str();
  for (const auto& [name, value] : properties)
    if (item.empty() || !setUp.Set(item, name, value)) return "";
  return item;
}

// URL actions for a call the client declines and for presence states: bob calls alice, the
// client hangs the ringing call up: "rejected" fires once, "answer" and "hangup" never. The
// profile's state set to busy runs nothing, then set to away runs that state's REST action
// once and its "program" action, which the log shows and which runs nothing in the headless
// program (no shell receives it there: the command's file is never made).
TEST(HeadlessCall, UrlActionsRunForADeclinedCallAndAPresenceStateAndAProgramOnlyLogs) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  TempDir scratch;
  const std::string made = std::string(scratch.path) + "/made";
  ExpectPassed(WithCallSetUp(
      "manual",
      [&made](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        RecordingHttpServer endpoint;
        endpoint.Reply(204);
        const std::string list = ObjectOf(CallAnswering(
            client.ws, Request(++client.id, "get", client.root + R"(,"openURLOnEvent")"), client.callbacks));
        CHILD_CHECK(!list.empty(), 20);
        const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
        // Calls: type 1, REST (method 2), the call state, both directions.
        for (const auto& [state, path] : {std::pair{"3", "/rejected"}, {"2", "/answer"}, {"4", "/hangup"}})
          CHILD_CHECK(!AddUrlAction(setUp, list,
                                    {{"type", "1"},
                                     {"method", "2"},
                                     {"callState", state},
                                     {"callDir", "0"},
                                     {"URL", quoted(endpoint.Url(path))}})
                           .empty(),
                      21);
        // Presence (type 2) while away (4): a REST request and a program.
        CHILD_CHECK(
            !AddUrlAction(setUp, list,
                          {{"type", "2"}, {"method", "2"}, {"presence", "4"}, {"URL", quoted(endpoint.Url("/away"))}})
                 .empty(),
            22);
        CHILD_CHECK(!AddUrlAction(setUp, list,
                                  {{"type", "2"}, {"method", "1"}, {"presence", "4"}, {"URL", quoted("touch " + made)}})
                         .empty(),
                    23);
        const auto requestsTo = [&endpoint](const std::string& path) {
          const std::vector<HttpRequest> requests = endpoint.Requests();
          return std::count_if(requests.begin(), requests.end(),
                               [&path](const HttpRequest& r) { return r.method == "GET" && r.path == path; });
        };

        // bob calls; the client hangs up while it rings.
        CHILD_CHECK(setUp.bob.Command("/dial alice"), 30);
        CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 31);
        const std::string call = CallOfEvent(client.callbacks, "incoming");
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 32);
        CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 33);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 34);
        CHILD_CHECK(client.AnswerUntil([&] { return requestsTo("/rejected") >= 1; }), 35);

        // Busy, then away: only away's actions run.
        CHILD_CHECK(setUp.Set(client.profile, "state", "5"), 40);
        CHILD_CHECK(setUp.Set(client.profile, "state", "4"), 41);
        CHILD_CHECK(client.AnswerUntil([&] { return requestsTo("/away") >= 1; }), 42);
        CHILD_CHECK(!AwaitLogLine(setUp.program.sandbox, "OpenURL opening program  : touch " + made).empty(), 43);
        CHILD_CHECK(setUp.Stop(), 44);  // every request in flight has ended with the program

        const std::vector<HttpRequest> requests = endpoint.Requests();
        for (const HttpRequest& r : requests)
          std::fprintf(stderr, "endpoint: %s %s\n", r.method.c_str(), r.path.c_str());
        CHILD_CHECK(requests.size() == 2 && requestsTo("/rejected") == 1 && requestsTo("/away") == 1, 50);
        CHILD_CHECK(!std::filesystem::exists(made), 51);
        return 0;
      },
      kDiagnosticsOn));
}

// The labels of the usage reports among the collector's requests, in order ("el=" of an
// event, "utl=" of a timing, with the timing's time after "="), each request one hit.
std::vector<std::string> UsageLabels(const std::vector<vorlan_test::HttpRequestSeen>& requests) {
  std::vector<std::string> labels;
  std::smatch match;
  for (const auto& r : requests) {
    if (std::regex_search(r.body, match, std::regex("&el=([^&]*)&ev=0$")))
      labels.push_back(match[1].str());
    else if (std::regex_search(r.body, match, std::regex("&utc=Call&utv=Duration&utl=([^&]*)&utt=([0-9]+)$")))
      labels.push_back(match[1].str() + "=" + (std::atoll(match[2].str().c_str()) > 0 ? "positive" : "0"));
    else
      labels.push_back("? " + r.body);
  }
  return labels;
}

// Usage analytics switched on through the API before alice is added: her creation and
// registration, a call to bob dialled, answered and hung up, then "flushData": the collector
// (a TLS stand-in) gets one POST per report, in order, the call's duration before its hangup.
TEST(HeadlessCall, UsageReportsOfAnAccountAndACallReachTheCollector) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    vorlan_test::TestPki pki;
    CHILD_CHECK(pki.ok, 40);
    vorlan_test::TestHttpServer collector(
        [](const vorlan_test::HttpRequestSeen&) { return vorlan_test::HttpReply::Make(200, "OK", ""); }, pki.leafCert,
        pki.leafKey);
    // This namespace's child only: the program started below inherits them.
    ::setenv("VORLAN_ANALYTICS_HOST", ("127.0.0.1:" + std::to_string(collector.Port())).c_str(), 1);
    ::setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    CallSetUp setUp;
    std::string analytics;
    setUp.beforeAccounts = [&analytics](AccountClient& client) {
      analytics = ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"googleAnalytics")"),
                                         client.callbacks));
      return !analytics.empty() && client.Set(analytics, "enabled", "true");
    };
    int step = 0;
    const bool up = setUp.Up("auto", step);
    if (!up)
      std::fprintf(stderr, "%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(up, step);
    AccountClient& client = setUp.client;
    const std::string created = CallAnswering(
        client.ws, Request(++client.id, "execute", client.root + R"(,"createCall","bob",false,"",)" + kCreateCallback),
        client.callbacks);
    CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 41);
    const std::string call = CreatedCall(client.callbacks);
    CHILD_CHECK(!call.empty(), 42);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 43);
    // Some audio at bob: the call has lasted a while when it is hung up.
    const auto decoded = [&] { return baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).size(); };
    CHILD_CHECK(client.AnswerUntil([&] { return decoded() >= static_cast<size_t>(kRate / 2); }), 44);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                45);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 46);
    CHILD_CHECK(client.Execute(analytics, "flushData").find(R"("result":0)") != std::string::npos, 47);
    const std::vector<std::string> expected = {"Create", "Register", "Dial", "Accept", "An%20audio%20call=positive",
                                               "Hangup"};
    collector.WaitForRequests(expected.size(), 30000);
    const auto requests = collector.Requests();
    const std::vector<std::string> labels = UsageLabels(requests);
    if (labels != expected)
      for (const std::string& l : labels) std::fprintf(stderr, "report: %s\n", l.c_str());
    CHILD_CHECK(labels == expected, 48);
    for (const auto& r : requests)
      CHILD_CHECK(r.method == "POST" && r.target == "/collect" && r.Header("Content-Type") == "text/plain", 49);
    CHILD_CHECK(requests[0].body.find("&ec=General&ea=Account&el=Create&ev=0") != std::string::npos, 50);
    CHILD_CHECK(setUp.Stop(), 51);
    return 0;
  }));
}

}  // namespace

namespace {

// The call's contact as the client reads it: "name|ident|state|phones count|phone 0".
std::string ContactOfCall(AccountClient& client, const std::string& call) {
  const std::string contact = ObjectOf(client.Get(call, "contact"));
  if (contact.empty()) return "no contact";
  const std::string phones = ObjectOf(client.Get(contact, "phones"));
  if (phones.empty()) return "no phones";
  std::string first;
  if (client.Execute(phones, "itemAt", std::string("0,") + kItemCallback).find(R"("result":0)") != std::string::npos) {
    std::string last;
    for (const std::string& c : client.callbacks)
      if (c.find(std::string(R"("params":[)") + kItemCallback + ",0,") != std::string::npos) last = c;
    const std::string phone = ObjectOf(last.substr(last.find(",0,") + 3));
    first = phone.empty() ? "no phone" : client.Get(phone, "phone");
  }
  const std::string ident = client.Get(contact, "ident");
  return client.Get(contact, "name") + "|" + (ident.size() > 2 ? "ident" : "no ident") + "|" +
         client.Get(contact, "state") + "|" + client.Get(phones, "count") + "|" + first;
}

// "createCall" to bob: the call's "contact" is an API object of the dialled number with that
// number as its one phone entry.
TEST(HeadlessCall, AnOutgoingCallsContactHoldsTheDialledNumber) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string created = CallAnswering(
        client.ws, Request(++client.id, "execute", client.root + R"(,"createCall","bob",false,"",)" + kCreateCallback),
        client.callbacks);
    CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 20);
    const std::string call = CreatedCall(client.callbacks);
    CHILD_CHECK(!call.empty(), 21);
    const std::string seen = ContactOfCall(client, call);
    if (seen != R"("bob"|ident|0|1|"bob")") std::fprintf(stderr, "contact: %s\n", seen.c_str());
    CHILD_CHECK(seen == R"("bob"|ident|0|1|"bob")", 22);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                23);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 24);
    CHILD_CHECK(setUp.Stop(), 25);
    return 0;
  }));
}

// bob calls with a display name of four words: the incoming call's contact is named first,
// middle and the rest, and holds bob's number.
TEST(HeadlessCall, AnIncomingCallsContactIsNamedAfterTheCaller) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp(
      "manual",
      [](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        CHILD_CHECK(setUp.bob.Command("/dial alice"), 20);
        CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 21);
        const std::string call = CallOfEvent(client.callbacks, "incoming");
        const std::string contact = ObjectOf(client.Get(call, "contact"));
        CHILD_CHECK(!contact.empty(), 22);
        const std::string names = client.Get(contact, "nameFirst") + "|" + client.Get(contact, "nameMiddle") + "|" +
                                  client.Get(contact, "nameLast");
        if (names != R"("Robert"|"Q"|"Van Builder")") std::fprintf(stderr, "names: %s\n", names.c_str());
        CHILD_CHECK(names == R"("Robert"|"Q"|"Van Builder")", 23);
        const std::string seen = ContactOfCall(client, call);
        if (seen != R"("Robert Q Van Builder"|ident|0|1|"bob")") std::fprintf(stderr, "contact: %s\n", seen.c_str());
        CHILD_CHECK(seen == R"("Robert Q Van Builder"|ident|0|1|"bob")", 24);
        CHILD_CHECK(setUp.bob.Command("/hangup"), 25);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 26);
        CHILD_CHECK(setUp.Stop(), 27);
        return 0;
      },
      "", "", "Robert Q Van Builder"));
}

}  // namespace

namespace {

// Calls that wait before their INVITE for the public address of their media port. alice's
// server is 198.51.100.1 (no registrar listens there): a private one would switch STUN off
// for her. The STUN server of the root's and alice's options is a socket on 203.0.113.1 that
// takes every request and never answers (discovery gives up after 5.7 s), or a name under
// .invalid, which the namespace's resolver (a socket on 127.0.0.1) says does not exist once
// the row lets it answer: after the call was made. The call is made at once after alice's
// "apply", to target.
constexpr char kSilentStunHost[] = "203.0.113.1";
constexpr int kStunPort = 3478;
constexpr int kRegistrarPort = 5060;

struct WaitingCallSetUp {
  ~WaitingCallSetUp() {
    for (int fd : {silentStun, silentResolver})
      if (fd >= 0) ::close(fd);
  }
  // A UDP socket bound to address:port that reads nothing; -1 when it could not be bound.
  static int Silent(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &at.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // 0, or the failing step.
  int Up(const std::string& stunHost, const std::string& target) {
    if (std::system("ip addr add 198.51.100.1/32 dev lo && ip addr add 203.0.113.1/32 dev lo") != 0) return 1;
    std::string resolver = peertest::TempPattern("vorlan-resolv-");
    const int fd = ::mkstemp(resolver.data());
    if (fd < 0) return 2;
    const std::string text = "nameserver 127.0.0.1\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const bool mounted = written && peertest::EnterPrivateMountNamespace() &&
                         ::mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(resolver.c_str());  // the bind holds the file
    if (!mounted) return 3;
    silentStun = Silent(kSilentStunHost, kStunPort);
    silentResolver = Silent("127.0.0.1", 53);
    if (silentStun < 0 || silentResolver < 0) return 4;
    program.emplace();
    if (program->pid <= 0 || !client.Open(program->port)) return 5;
    if (client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
            .find(R"("result":0)") == std::string::npos)
      return 6;
    // The STUN server set as a client sets it: the root's, and alice's own following it.
    const auto setStun = [&](const std::string& object, const std::string& mode) {
      const std::string stun = ObjectOf(client.Get(object, "optionsSTUN"));
      return !stun.empty() && client.Set(stun, "host", "\"" + stunHost + "\"") &&
             client.Set(stun, "port", std::to_string(kStunPort)) && client.Set(stun, "STUNMode", mode) &&
             (object != client.root || client.Execute(stun, "apply").find("error") == std::string::npos);
    };
    if (!setStun(client.root, "2")) return 7;
    accounts = ObjectOf(client.Get(client.root, "accounts"));
    const size_t before = client.callbacks.size();
    if (accounts.empty() ||
        client.Execute(accounts, "addAccount", std::string(R"(0,"alice","alice@198.51.100.1","secret","","","",)") +
                                                   kListCallback)
                .find(R"("result":0)") == std::string::npos)
      return 8;
    account = ObjectReportedTo(client.callbacks, before, kListCallback);
    if (account.empty() || !setStun(account, "1") || !client.Set(account, "useRport", "false") ||
        !client.Set(accounts, "defaultAccount", account))
      return 9;
    const size_t applied = client.callbacks.size();
    if (client.Execute(account, "apply").find("error") != std::string::npos) return 10;
    call = CreateCallTo(client, target, applied);
    madeAt = std::chrono::steady_clock::now();
    return call.empty() ? 11 : 0;
  }
  // Each question the resolver holds answered: no such name (RFC 1035 section 4.1.1).
  void AnswerNoSuchName() {
    uint8_t message[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    while ((n = ::recvfrom(silentResolver, message, sizeof message, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                           &length)) >= 12) {
      message[2] |= 0x80;  // a response
      message[3] = 0x83;   // recursion available, name error
      ::sendto(silentResolver, message, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
      length = sizeof from;
    }
  }
  // Everything the call was told since the set-up.
  std::vector<std::string> Events() { return CallEvents(client.callbacks, call); }
  // The callbacks answered until the time since the call was made.
  void AnswerUntilSinceMade(std::chrono::milliseconds time) {
    const auto end = madeAt + time;
    client.AnswerUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }
  int silentStun = -1, silentResolver = -1;
  std::optional<ServedProgram> program;
  AccountClient client;
  std::string accounts, account, call;
  std::chrono::steady_clock::time_point madeAt;
};

int Milliseconds(std::chrono::steady_clock::duration d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Hung up 0.5 s after it was made, while it waits: "hangup" and "removed" within 3 s, and
// nothing leaves for it, also once the STUN server gave up.
TEST(HeadlessCall, ACallHungUpBeforeItsInviteEndsAtOnce) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::LoopbackCapture toTarget(9);
    WaitingCallSetUp setUp;
    CHILD_CHECK(toTarget.ok(), 1);
    const int up = setUp.Up(kSilentStunHost, "sip:nobody@127.0.0.1:9");
    CHILD_CHECK(up == 0, 10 + up);
    setUp.AnswerUntilSinceMade(std::chrono::milliseconds(500));
    CHILD_CHECK(setUp.client.Get(setUp.call, "state") == "1", 30);  // still waiting
    CHILD_CHECK(setUp.client.Execute(setUp.call, "hangup").find(R"("result":0)") != std::string::npos, 31);
    const auto hungUp = std::chrono::steady_clock::now();
    CHILD_CHECK(setUp.client.AnswerUntil([&] { return Has(setUp.Events(), "removed"); }), 32);
    CHILD_CHECK(Milliseconds(std::chrono::steady_clock::now() - hungUp) < 3000, 33);
    CHILD_CHECK(Has(setUp.Events(), "hangup"), 34);
    setUp.AnswerUntilSinceMade(std::chrono::milliseconds(7000));
    CHILD_CHECK(toTarget.Drain().empty(), 35);
    return 0;
  }));
}

// A STUN server whose name does not resolve: the waiting call goes out with its local address
// once the lookup failed, and sipp on 127.0.0.1 gets its INVITE.
TEST(HeadlessCall, ACallWaitingOnAStunServerThatGivesUpGoesOutWithItsLocalAddress) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    sip::test::SippUas peer("uas_never_answers.xml");
    CHILD_CHECK(peer.started(), 1);
    peertest::LoopbackCapture toPeer(peer.port());
    CHILD_CHECK(toPeer.ok(), 2);
    WaitingCallSetUp setUp;
    const int up = setUp.Up("stun.vorlan.invalid", "sip:nobody@127.0.0.1:" + std::to_string(peer.port()));
    CHILD_CHECK(up == 0, 10 + up);
    std::string invite;
    CHILD_CHECK(setUp.client.Get(setUp.call, "state") == "1", 20);  // waiting for the lookup
    CHILD_CHECK(setUp.client.AnswerUntil([&] {
      setUp.AnswerNoSuchName();
      for (const std::string& d : toPeer.Drain())
        if (d.rfind("INVITE ", 0) == 0) invite = d;
      return !invite.empty();
    }),
                30);
    // The media address is one of the namespace's own (the source towards alice's server).
    CHILD_CHECK(invite.find("\r\nc=IN IP4 198.51.100.1\r\n") != std::string::npos ||
                    invite.find("\r\nc=IN IP4 127.0.0.1\r\n") != std::string::npos,
                31);
    CHILD_CHECK(setUp.client.Execute(setUp.call, "hangup").find(R"("result":0)") != std::string::npos, 32);
    CHILD_CHECK(setUp.client.AnswerUntil([&] { return Has(setUp.Events(), "removed"); }), 33);
    return 0;
  }));
}

// "removeAccount" while the account's call waits: a second later the account's handle is
// refused, the call has ended, and no REGISTER leaves for the account from then on.
TEST(HeadlessCall, RemovingAnAccountWhoseCallWaitsLetsTheAccountGo) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::LoopbackCapture toRegistrar(kRegistrarPort);
    CHILD_CHECK(toRegistrar.ok(), 1);
    WaitingCallSetUp setUp;
    const int up = setUp.Up(kSilentStunHost, "sip:nobody@127.0.0.1:9");
    CHILD_CHECK(up == 0, 10 + up);
    setUp.AnswerUntilSinceMade(std::chrono::milliseconds(500));
    CHILD_CHECK(setUp.client.Get(setUp.call, "state") == "1", 30);
    CHILD_CHECK(!setUp.client.Get(setUp.account, "state").empty(), 31);
    CHILD_CHECK(setUp.client.Execute(setUp.accounts, "removeAccount", setUp.account).find(R"("result":0)") !=
                    std::string::npos,
                32);
    toRegistrar.Drain();  // what left before
    setUp.AnswerUntilSinceMade(std::chrono::milliseconds(1500));
    CHILD_CHECK(setUp.client.Get(setUp.account, "state").empty(), 33);
    CHILD_CHECK(Has(setUp.Events(), "removed"), 34);
    toRegistrar.Drain();  // an un-REGISTER may have left
    setUp.AnswerUntilSinceMade(std::chrono::milliseconds(12000));
    for (const std::string& d : toRegistrar.Drain()) CHILD_CHECK(d.rfind("REGISTER ", 0) != 0, 35);
    return 0;
  }));
}

}  // namespace
