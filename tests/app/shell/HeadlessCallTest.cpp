// Calls end to end through the real headless program: an account added through JSON-RPC
// and registered at a real kamailio, baresip registered there as "bob" (playing a tone from
// a WAV file and dumping what it decodes), the test's JSON-RPC client placing, answering and
// ending calls and reading the "call" events. All on 127.0.0.1 in a namespace of the
// test's own.
#include <algorithm>
#include <cmath>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

constexpr int kRate = 8000;

// The client's handles for its "call" callback and the "createCall" callbacks.
const char kCallCallback[] = R"({"type":"scriptObject","scriptObject":23})";
const char kCreateCallback[] = R"({"type":"scriptObject","scriptObject":24})";
const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";

// baresip as user (bob, carol) at kamailio on PCMU with a 400 Hz tone, answering as
// answerMode says ("auto": by itself, "manual": not).
bool StartBaresip(baresiptest::Process& bob, const std::string& user, int kamailioPort, const std::string& answerMode) {
  std::vector<int16_t> tone(kRate * 60);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400.0 * i / kRate));
  baresiptest::WriteWav(bob.Dir() + "/tone.wav", kRate, tone);
  bob.SetAccountLine("<sip:" + user + "@127.0.0.1:" + std::to_string(kamailioPort) +
                     ">;auth_pass=secret;regint=60;answermode=" + answerMode + ";audio_codecs=PCMU");
  return bob.Start("sip_trans_def udp\nnet_interface 127.0.0.1\n"
                   "module stdio.so\nmodule g711.so\nmodule aufile.so\nmodule sndfile.so\n"
                   "module_app account.so\nmodule_app menu.so\n"
                   "audio_source aufile," + bob.Dir() + "/tone.wav\nsnd_path " + bob.Dir() + "\n",
                   "");
}

// The names of the "call" events among callbacks for call (a scriptObject text), in order.
std::vector<std::string> CallEvents(const std::vector<std::string>& callbacks, const std::string& call) {
  return EventNames(callbacks, kCallCallback, call);
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The call object of the latest "call" event named name, or "".
std::string CallOfEvent(const std::vector<std::string>& callbacks, const std::string& name) {
  const std::regex event(std::string(R"re("params":\[)re") + R"re(\{"type":"scriptObject","scriptObject":23\},)re" +
                         R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}),")re" + name + "\"");
  std::string found;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) found = match[1].str();
  return found;
}

// A number property of the call's audio network statistics, -1 when unreadable.
long AudioCounter(AccountClient& client, const std::string& call, const std::string& name) {
  const std::string channel = ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", call + R"(,"audioChannel")"),
                                                     client.callbacks));
  if (channel.empty()) return -1;
  const std::string stat = ObjectOf(
      CallAnswering(client.ws, Request(++client.id, "get", channel + R"(,"networkStat")"), client.callbacks));
  if (stat.empty()) return -1;
  const std::string value = client.Get(stat, name);
  return value.empty() ? -1 : std::atol(value.c_str());
}

// The program without accounts; alice added through JSON-RPC, made the default account and
// registered at kamailio; bob registered there too; the client's "call" callback
// registered. False (and the step in step) when a part did not come up.
struct CallSetUp {
  CallSetUp() : program("<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n") {}
  std::string Execute(const std::string& object, const std::string& method, const std::string& arguments = "") {
    return CallAnswering(client.ws,
                         Request(++client.id, "execute",
                                 object + R"(,")" + method + "\"" + (arguments.empty() ? "" : "," + arguments)),
                         client.callbacks);
  }
  bool Set(const std::string& object, const std::string& property, const std::string& value) {
    return CallAnswering(client.ws, Request(++client.id, "set", object + ",\"" + property + "\"," + value),
                         client.callbacks)
               .find(R"("result":)") != std::string::npos;
  }
  bool Up(const std::string& bobAnswerMode, int& step) {
    step = 1;
    if (!kamailio.ok() || program.pid <= 0) return false;
    step = 2;
    if (!StartBaresip(bob, "bob", kamailio.port(), bobAnswerMode)) return false;
    step = 3;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bob.Log().find("200 OK") == std::string::npos && std::chrono::steady_clock::now() < end)
      ::poll(nullptr, 0, 50);
    if (bob.Log().find("200 OK") == std::string::npos) return false;
    step = 4;
    if (!client.Open(program.port)) return false;
    step = 5;
    if (Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback).find(R"("result":0)") ==
        std::string::npos)
      return false;
    // alice through the account list: added, without STUN and rport, the default account.
    step = 6;
    const std::string accounts = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    if (accounts.empty()) return false;
    const size_t before = client.callbacks.size();
    if (Execute(accounts, "addAccount",
                "0,\"alice\",\"alice@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" + std::to_string(kamailio.port()) +
                    "\",\"\"," + kListCallback)
            .find(R"("result":0)") == std::string::npos)
      return false;
    step = 7;
    const std::regex added(std::string(R"re(\{"type":"scriptObject","scriptObject":22\},0,)re") +
                           R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re");
    std::smatch match;
    for (size_t i = before; i < client.callbacks.size() && account.empty(); ++i)
      if (std::regex_search(client.callbacks[i], match, added)) account = match[1].str();
    if (account.empty()) return false;
    step = 8;
    const std::string stun = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", account + R"(,"optionsSTUN")"), client.callbacks));
    if (stun.empty() || !Set(stun, "STUNMode", "0") || !Set(account, "useRport", "false") ||
        !Set(accounts, "defaultAccount", account))
      return false;
    step = 9;
    const size_t applied = client.callbacks.size();
    if (Execute(account, "apply").find("error") != std::string::npos) return false;
    // The registration's start, state change and result, all answered before any other
    // request: a callback fired while a request of ours runs nests inside it, and the server
    // takes the answers only in the reverse order of the callbacks.
    step = 10;
    const auto regStates = [&] {
      return RegStateErrors(std::vector<std::string>(client.callbacks.begin() + static_cast<long>(applied),
                                                     client.callbacks.end()))
          .size();
    };
    if (!client.AnswerUntil([&] { return regStates() >= 3; })) return false;
    step = 11;
    int attempt = 0;
    const int status = AwaitBinding(kamailio.port(), attempt);
    return status != 404 && status != 0;
  }
  // The program ends cleanly on SIGTERM.
  bool Stop() {
    if (::kill(program.pid, SIGTERM) != 0) return false;
    const bool ended = WaitForExit(program.pid, std::chrono::seconds(60)) == 0;
    program.reaper.Release();
    return ended;
  }
  peertest::Kamailio kamailio;
  ServedProgram program;
  baresiptest::Process bob;
  AccountClient client;
  std::string account;
};

// body with everything up in a namespace of its own (bob answering by answerMode): its
// step, or the step of the set-up that failed.
template <typename Body>
int WithCallSetUp(const std::string& answerMode, Body body) {
  return peertest::InLoopbackNamespace([&answerMode, &body] {
    CallSetUp setUp;
    int step = 0;
    const bool up = setUp.Up(answerMode, step);
    if (!up) std::fprintf(stderr, "%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(up, step);
    return body(setUp);
  });
}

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
        client.ws, Request(++client.id, "execute", client.root + R"(,"createCall","bob",false,"kept",)" + kCreateCallback),
        client.callbacks);

    CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 20);
    // The callback ran with (0, the call) before the answer.
    std::string call;
    for (const std::string& c : client.callbacks) {
      std::smatch match;
      if (std::regex_search(c, match, std::regex(std::string(R"re(\{"type":"scriptObject","scriptObject":24\},0,)re") +
                                                 R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re")))
        call = match[1].str();
    }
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
    const long in = AudioCounter(client, call, "totalInputPackets");
    const long out = AudioCounter(client, call, "totalOutputPackets");
    CHILD_CHECK(in >= 0 && out >= 0, 31);
    CHILD_CHECK(client.AnswerUntil([&] {
      return AudioCounter(client, call, "totalInputPackets") > in && AudioCounter(client, call, "totalOutputPackets") > out;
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
    // "hold" and "unhold" come when asked and again when the re-INVITE is answered: the next
    // step waits for the second, or bob's re-INVITE could cross ours (glare, 491).
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 35);
    CHILD_CHECK(client.AnswerUntil([&] { return count("hold") == 2; }) && client.Get(call, "isHold") == "true", 36);
    CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 37);
    CHILD_CHECK(client.AnswerUntil([&] { return count("unhold") == 2; }) && client.Get(call, "isHold") == "false", 38);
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
    const std::string calls = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"calls")"), client.callbacks));
    CHILD_CHECK(!calls.empty() && client.Get(calls, "count") == "0", 43);
    CHILD_CHECK(client.Get(client.root, "activeCall").find("scriptObject") == std::string::npos, 46);
    CHILD_CHECK(client.AnswerUntil([&] { return setUp.bob.Log().find("terminated") != std::string::npos; }), 44);
    CHILD_CHECK(setUp.Stop(), 45);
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
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", client.root + R"(,"applyOptions")"),
                              client.callbacks)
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
    const std::string calls = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"calls")"), client.callbacks));
    CHILD_CHECK(!calls.empty() && client.Get(calls, "count") == "0", 44);
    CHILD_CHECK(setUp.Stop(), 43);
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

}  // namespace
