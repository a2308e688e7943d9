// IAX2 calls end to end through the real headless program: an IAX2 account added through
// JSON-RPC whose server is iaxmodem (Debian's IAX2 modem), iaxmodem's own server being the
// program's IAX2 port ("optionsIAX" "openedPort"); the test's JSON-RPC client places a call
// that iaxmodem answers after "ATA", and answers iaxmodem's "ATD". All on 127.0.0.1 in a
// namespace of the test's own.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "engine/peer_engine_process.h"
#include "iax2/wire.h"
#include "peer/answer_tone.h"
#include "peer/iaxmodem.h"

namespace {

using namespace headless;

const char kCallCallback[] = R"({"type":"scriptObject","scriptObject":23})";
const char kCreateCallback[] = R"({"type":"scriptObject","scriptObject":24})";
const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";
const char kPhoneCallback[] = R"({"type":"scriptObject","scriptObject":25})";

std::vector<std::string> CallEvents(const std::vector<std::string>& callbacks, const std::string& call) {
  return EventNames(callbacks, kCallCallback, call);
}


template <typename Done>
bool WaitUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The program and an IAX2 account whose server is the far end's port, the default account.
// The far end is started once the program's IAX2 port is known ("optionsIAX" "openedPort"),
// with that port as its server; it answers its own port (0 when it did not start).
struct FarEndSetUp {
  FarEndSetUp() : program() {}
  virtual ~FarEndSetUp() = default;
  virtual int StartFarEnd(int programPort) = 0;
  bool Up(int& step, const std::string& name) {
    step = 1;
    if (program.pid <= 0 || !client.Open(program.port)) return false;
    step = 2;
    if (client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
            .find(R"("result":0)") == std::string::npos)
      return false;
    step = 3;
    const std::string iax = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"optionsIAX")"), client.callbacks));
    const std::string opened = iax.empty() ? "" : client.Get(iax, "openedPort");
    if (opened.empty() || opened == "0") return false;
    // With "useRandomPort" on (the default) "port" keeps the configured port and "openedPort"
    // is the one the program listens on: the far end is pointed at that one.
    if (client.Get(iax, "useRandomPort") != "true" || client.Get(iax, "port") != "4569") return false;
    step = 4;
    const int farEnd = StartFarEnd(std::atoi(opened.c_str()));
    if (farEnd <= 0) return false;
    step = 5;
    const std::string accounts = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    if (accounts.empty()) return false;
    const size_t before = client.callbacks.size();
    if (client
            .Execute(accounts, "addAccount",
                     "1,\"" + name + "\",\"" + name + "\",\"\",\"127.0.0.1:" + std::to_string(farEnd) +
                         "\",\"\",\"\"," + kListCallback)
            .find(R"("result":0)") == std::string::npos)
      return false;
    step = 6;
    account = ObjectReportedTo(client.callbacks, before, kListCallback);
    if (account.empty()) return false;
    step = 7;
    // The far end is no registrar: the account does not register, so that no registration
    // event crosses the calls' requests.
    if (!client.Set(accounts, "defaultAccount", account) || !client.Set(account, "registerOnStartup", "false"))
      return false;
    step = 8;
    const size_t applied = client.callbacks.size();
    if (client.Execute(account, "apply").find("error") != std::string::npos) return false;
    // The account reports its state twice (not registered) after "apply", the second time
    // from the engine's thread: answered here, or it would cross the next request's callbacks.
    return client.AnswerUntil([&] {
      return RegStateErrors(std::vector<std::string>(client.callbacks.begin() + static_cast<long>(applied),
                                                     client.callbacks.end()))
                 .size() >= 2;
    });
  }
  bool Stop() {
    if (::kill(program.pid, SIGTERM) != 0) return false;
    const bool ended = WaitForExit(program.pid, std::chrono::seconds(60)) == 0;
    program.reaper.Release();
    return ended;
  }
  ServedProgram program;
  AccountClient client;
  std::string account;
};

// iaxmodem as the far end, the account "modem".
struct ModemSetUp : FarEndSetUp {
  static constexpr const char* kAccount = "modem";
  int StartFarEnd(int programPort) override {
    peertest::IaxModem::Options options;
    options.server_port = programPort;
    options.refresh = 0;  // no registration: calls go straight between the two
    modem = std::make_unique<peertest::IaxModem>(options);
    if (!modem->running()) return 0;
    modem->Command("AT+FCLASS=1");
    return modem->WaitFor("OK") ? modem->port() : 0;
  }
  std::unique_ptr<peertest::IaxModem> modem;
};

#ifdef IAX2_CALL_PEER
// A second engine (iax2_call_peer) as the far end, the account "bob".
struct EngineSetUp : FarEndSetUp {
  static constexpr const char* kAccount = "bob";
  int StartFarEnd(int programPort) override {
    bob = std::make_unique<enginetest::PeerEngineProcess>(
        std::vector<std::string>{IAX2_CALL_PEER, std::to_string(programPort), "alice", "0"});
    if (!bob->started() || !WaitUntil([&] { return !bob->Lines("port ").empty(); })) return 0;
    return std::atoi(bob->Lines("port ").at(0).substr(5).c_str());
  }
  std::unique_ptr<enginetest::PeerEngineProcess> bob;
};
#endif

// A plain socket as the far end, the account "far": frames written from RFC 5456's layouts,
// every full frame of the program's in our call acknowledged.
struct ScriptedSetUp : FarEndSetUp {
  static constexpr const char* kAccount = "far";
  static constexpr uint16_t kOurCall = 77;
  ~ScriptedSetUp() override {
    stop = true;
    if (reader.joinable()) reader.join();
  }
  int StartFarEnd(int programPort) override {
    program_ = iax2test::loopback(htons(uint16_t(programPort)));
    reader = std::thread([this] {
      while (!stop.load()) {
        auto seen = peer.recv(20);
        if (!seen) continue;
        std::lock_guard lock(mutex);
        // Only the frames of our call: the account's REGREQ stays unanswered.
        if (seen->full() && !seen->is(6, 4) && seen->dcall() == kOurCall) {
          theirs = seen->scall();
          iax2test::Frame ack;
          ack.scall = kOurCall;
          ack.dcall = theirs;
          ack.ts = seen->ts();
          ack.oseq = oseq;
          ack.iseq = uint8_t(seen->oseq() + 1);
          ack.type = 6;
          ack.subclass = 4;
          peer.send_to(program_, ack.bytes());
        }
        frames.push_back(*seen);
      }
    });
    return ntohs(peer.address().sin_port);
  }
  void Send(uint8_t type, uint8_t subclass, const std::function<void(iax2test::Frame&)>& fill = {}) {
    iax2test::Frame f;
    {
      std::lock_guard lock(mutex);
      f.scall = kOurCall;
      f.dcall = theirs;
      f.oseq = oseq++;
      f.iseq = uint8_t(inbound);
      f.ts = 100u * (f.oseq + 1);
    }
    f.type = type;
    f.subclass = subclass;
    if (fill) fill(f);
    peer.send_to(program_, f.bytes());
  }
  bool Saw(uint8_t type, uint8_t subclass) {
    std::lock_guard lock(mutex);
    for (const auto& f : frames) {
      if (f.is(type, subclass)) return true;
    }
    return false;
  }
  iax2test::PeerSocket peer;
  sockaddr_in program_{};
  std::mutex mutex;  // the four below: the reader thread and the test
  std::vector<iax2test::Seen> frames;
  uint16_t theirs = 0;
  uint8_t oseq = 0;
  int inbound = 0;
  std::atomic<bool> stop{false};
  std::thread reader;
};

template <typename SetUp, typename Body>
int WithFarEnd(Body body) {
  return peertest::InLoopbackNamespace([&body] {
    SetUp setUp;
    int step = 0;
    const bool up = setUp.Up(step, SetUp::kAccount);
    if (!up)
      std::fprintf(stderr, "%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(),
                   ReadBytes(setUp.program.sandbox.Errors()).c_str());
    CHILD_CHECK(up, step);
    const int rc = body(setUp);
    if (rc != 0) std::fprintf(stderr, "%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str());
    return rc;
  });
}

template <typename Body>
int WithModem(Body body) {
  return WithFarEnd<ModemSetUp>(body);
}

// "createCall" to iaxmodem: the call its callback hands over, "" when the request failed or
// no call came.
std::string CreateCallToModem(AccountClient& client) {
  const std::string created = CallAnswering(
      client.ws,
      Request(++client.id, "execute", client.root + R"(,"createCall","modem",false,"kept",)" + kCreateCallback),
      client.callbacks);
  if (created.find(R"("result":0)") == std::string::npos) return "";
  std::string call;
  for (const std::string& c : client.callbacks) {
    std::smatch match;
    if (std::regex_search(c, match,
                          std::regex(std::string(R"re(\{"type":"scriptObject","scriptObject":24\},0,)re") +
                                     R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re")))
      call = match[1].str();
  }
  return call;
}

// One "createCall" to iaxmodem: "outgoing", "accepted" once it answers after "ATA", its answer
// tone in the call's recording ("record"); hung up through the API ("hangup", then "removed")
// and iaxmodem's "NO CARRIER". 0, or the failed step plus base.
int CallIaxmodemAndHangUp(ModemSetUp& setUp, int base) {
  AccountClient& client = setUp.client;
  client.callbacks.clear();
  const std::string call = CreateCallToModem(client);
  CHILD_CHECK(!call.empty(), base + 1);
  CHILD_CHECK(client.Get(call, "isOutgoing") == "true", base + 2);
  CHILD_CHECK(setUp.modem->WaitFor("RING", std::chrono::seconds(20)), base + 3);
  CHILD_CHECK(!Has(CallEvents(client.callbacks, call), "accepted"), base + 4);
  setUp.modem->Command("ATA");
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), base + 5);
  const std::vector<std::string> events = CallEvents(client.callbacks, call);
  CHILD_CHECK(!events.empty() && events.front() == "outgoing", base + 6);
  CHILD_CHECK(client.Get(call, "state") == "4", base + 7);
  // The call's last callback of its answer first: a request sent while a callback is still
  // unread runs nested inside it, and that callback's answer would then come out of turn.
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "new_security_level"); }),
              base + 8);
  // A recording of the call ("record"): the program's WAV file holds iaxmodem's answer tone.
  CHILD_CHECK(client.Execute(call, "record", "true").find(R"("result":0)") != std::string::npos, base + 9);
  std::string file = client.Get(call, "recordingFilename");
  CHILD_CHECK(file.size() > 2 && file.front() == '"' && file.back() == '"', base + 10);
  file = file.substr(1, file.size() - 2);
  CHILD_CHECK(WaitUntil([&] {
                return peertest::AnswerToneBlocks(baresiptest::ReadWavSamples(file), baresiptest::WavRate(file)) >= 25;
              }),
              base + 11);
  CHILD_CHECK(client.Execute(call, "record", "false").find(R"("result":0)") != std::string::npos, base + 12);
  CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                      .find(R"("result":0)") != std::string::npos,
              base + 13);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), base + 14);
  const std::vector<std::string> ended = CallEvents(client.callbacks, call);
  const auto hangup = std::find(ended.begin(), ended.end(), "hangup");
  CHILD_CHECK(hangup != ended.end() && std::find(hangup, ended.end(), "removed") != ended.end(), base + 15);
  CHILD_CHECK(setUp.modem->WaitFor("NO CARRIER"), base + 16);
  return 0;
}

TEST(HeadlessIax2Call, OutgoingCallToIaxmodemIsAnsweredAndHungUp) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ExpectPassed(WithModem([](ModemSetUp& setUp) {
    const int call = CallIaxmodemAndHangUp(setUp, 20);
    CHILD_CHECK(call == 0, call);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// Two calls in a row to one iaxmodem, both answered with its tone: nothing of the first call
// stays behind. iaxmodem refuses every call ("Busy") for 5 s after each hang-up, its own
// "ATH" included, so the second call comes as a caller's redial would, 5.5 s after the first
// ended and with no AT command between.
TEST(HeadlessIax2Call, TwoCallsInARowToOneIaxmodem) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ExpectPassed(WithModem([](ModemSetUp& setUp) {
    const int first = CallIaxmodemAndHangUp(setUp, 20);
    CHILD_CHECK(first == 0, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    const int second = CallIaxmodemAndHangUp(setUp, 50);
    CHILD_CHECK(second == 0, second);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// iaxmodem's "ATD" reaches the client as "incoming", is answered through "accept" and hung up
// through the API: "hangup", then "removed"; iaxmodem reports the end of its call.
TEST(HeadlessIax2Call, IncomingCallFromIaxmodemIsAcceptedAndHungUp) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ExpectPassed(WithModem([](ModemSetUp& setUp) {
    AccountClient& client = setUp.client;
    setUp.modem->Command("ATDT4321");
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 20);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.Get(call, "isOutgoing") == "false", 21);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"accept",false)"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                22);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 23);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                30);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 31);
    CHILD_CHECK(Has(CallEvents(client.callbacks, call), "hangup"), 32);
    CHILD_CHECK(setUp.modem->WaitFor("NO CARRIER"), 33);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// The call's events that tell its hold, in order.
std::vector<std::string> HoldEvents(const std::vector<std::string>& callbacks, const std::string& call) {
  std::vector<std::string> kept;
  for (const std::string& name : CallEvents(callbacks, call))
    if (name == "hold" || name == "unhold") kept.push_back(name);
  return kept;
}

// "hold" of a call to iaxmodem while it rings answers 0 and tells nothing; "unhold" takes it
// back, again telling nothing. Asked again, the hold goes once iaxmodem answers after "ATA"
// and is told then, once, after "accepted", the call reading "isHold" true.
TEST(HeadlessIax2Call, AHoldAskedWhileTheCallRingsOutWaitsForTheAnswer) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ExpectPassed(WithModem([](ModemSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string call = CreateCallToModem(client);
    CHILD_CHECK(!call.empty(), 20);
    CHILD_CHECK(setUp.modem->WaitFor("RING", std::chrono::seconds(20)), 21);
    const size_t ringing = client.callbacks.size();
    CHILD_CHECK(client.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 22);
    CHILD_CHECK(client.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 23);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(HoldEvents(CallbacksSince(client, ringing), call).empty(), 24);
    CHILD_CHECK(client.Get(call, "isHold") == "false", 25);
    CHILD_CHECK(client.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 26);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(HoldEvents(CallbacksSince(client, ringing), call).empty() && client.Get(call, "isHold") == "false", 27);
    CHILD_CHECK(!Has(CallEvents(client.callbacks, call), "accepted"), 28);
    setUp.modem->Command("ATA");
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, ringing), call), "hold"); }), 30);
    const std::vector<std::string> events = CallEvents(CallbacksSince(client, ringing), call);
    const auto accepted = std::find(events.begin(), events.end(), "accepted");
    CHILD_CHECK(accepted != events.end() && std::find(accepted, events.end(), "hold") != events.end(), 31);
    CHILD_CHECK(HoldEvents(CallbacksSince(client, ringing), call) == std::vector<std::string>{"hold"}, 32);
    CHILD_CHECK(client.Get(call, "isHold") == "true", 33);
    CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 34);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 35);
    CHILD_CHECK(setUp.modem->WaitFor("NO CARRIER"), 36);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// "hold" of iaxmodem's call before it is answered is refused with the reason, nothing told;
// answered through "accept", the call holds.
TEST(HeadlessIax2Call, AnIncomingCallNotYetAnsweredRefusesAHoldWithTheReason) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ExpectPassed(WithModem([](ModemSetUp& setUp) {
    AccountClient& client = setUp.client;
    setUp.modem->Command("ATDT4321");
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 20);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    const std::string refused = client.Execute(call, "hold");
    CHILD_CHECK(refused.find(R"("code":2)") != std::string::npos, 21);
    CHILD_CHECK(refused.find("Error executing method : The call is not answered yet: it can be held once it is") !=
                    std::string::npos,
                22);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(HoldEvents(client.callbacks, call).empty() && client.Get(call, "isHold") == "false", 23);
    CHILD_CHECK(client.Execute(call, "accept", "false").find(R"("result":0)") != std::string::npos, 24);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 25);
    CHILD_CHECK(client.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 26);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "hold"); }), 27);
    CHILD_CHECK(client.Get(call, "isHold") == "true", 28);
    CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 30);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 31);
    CHILD_CHECK(setUp.modem->WaitFor("NO CARRIER"), 32);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

#ifdef IAX2_CALL_PEER
// A call from a second engine reaches the client as "incoming", is answered through "accept"
// and hung up by the peer: "hangup", then "removed".
TEST(HeadlessIax2Call, IncomingCallFromAnotherEngineIsAcceptedAndHungUpByThePeer) {
  ExpectPassed(WithFarEnd<EngineSetUp>([](EngineSetUp& setUp) {
    AccountClient& client = setUp.client;
    setUp.bob->Send("call bob");
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 20);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.Get(call, "isIncoming") == "true", 21);
    CHILD_CHECK(client.Execute(call, "accept", "false").find(R"("result":0)") != std::string::npos, 22);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 23);
    CHILD_CHECK(WaitUntil([&] { return !setUp.bob->Lines("accepted ").empty(); }), 24);
    setUp.bob->Send("hangup");
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 30);
    CHILD_CHECK(Has(CallEvents(client.callbacks, call), "hangup"), 31);
    CHILD_CHECK(WaitUntil([&] { return !setUp.bob->Lines("hangup ").empty(); }), 32);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}
#endif

// A URL the far end sends in an answered call (FTHTML) reaches the client as "incoming_url"
// with its text, the application set to show URLs from the network.
TEST(HeadlessIax2Call, AUrlFromThePeerArrivesAsIncomingUrl) {
  ExpectPassed(WithFarEnd<ScriptedSetUp>([](ScriptedSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("phone",)") + kPhoneCallback)
                        .find(R"("result":0)") != std::string::npos,
                20);
    const std::string general = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"optionsGeneral")"), client.callbacks));
    CHILD_CHECK(!general.empty() && client.Set(general, "openURLFromNetwork", "true"), 21);
    // NEW: version, called and calling number, G.711 mu-law as format and capability.
    setUp.Send(6, 1, [](iax2test::Frame& f) {
      f.dcall = 0;
      f.ie16(11, 2).ie(1, std::string("far")).ie(2, std::string("300")).ie32(9, 4).ie32(8, 4);
    });
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 22);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.Execute(call, "accept", "false").find(R"("result":0)") != std::string::npos, 23);
    CHILD_CHECK(WaitUntil([&] { return setUp.Saw(4, 4); }), 24);  // ANSWER
    const std::string url = "ftp://example.org/menu.txt";
    setUp.Send(9, 1, [&](iax2test::Frame& f) { f.body.assign(url.begin(), url.end()); });
    const std::string shown = R"("incoming_url",")" + url + "\"";
    const auto arrived = [&] {
      return std::any_of(client.callbacks.begin(), client.callbacks.end(),
                         [&](const std::string& c) { return c.find(shown) != std::string::npos; });
    };
    CHILD_CHECK(client.AnswerUntil(arrived), 25);
    CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 30);
    CHILD_CHECK(WaitUntil([&] { return setUp.Saw(6, 5); }), 31);  // HANGUP
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

}  // namespace
