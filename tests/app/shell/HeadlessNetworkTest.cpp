// The network under the phone's account and its calls, through the real headless program in a
// network namespace of its own beside the peers' one (peer/phone_namespace.h): kamailio on
// 10.77.0.1 as registrar and record-routing proxy (kamailio/moving_phone.cfg.in), sipp as bob
// behind it (sipp/uas_call_follows_the_caller.xml, uas_held_call_follows_the_caller.xml,
// uas_call_takes_reinvites.xml). Over UDP, TCP and TLS: the phone moves to another address with
// a call up, in talk or held, and bob's INFO, re-INVITE and BYE reach it there; its addresses
// go and come back, and the account tells the loss at once and registers again at once, every
// time; texts to bob (the rows' text peer, HeadlessTextPeer.h) queued across a move each reach
// him once and are told once. Over TCP and TLS: a connection reset while the program sleeps
// sends each call one re-INVITE.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "HeadlessTextPeer.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"
#include "peer/phone_namespace.h"
#include "sip/dum/SippUas.h"

namespace headless {
namespace {

using Clock = std::chrono::steady_clock;
using peertest::kPeerAddress;
using peertest::kPhoneAddress;
using peertest::kPhoneNextAddress;

struct TransportRow {
  const char* name;
  int transport;  // alice's transportType: 0 UDP, 1 TCP, 2 TLS
};
const TransportRow kTransports[] = {{"UDP", 0}, {"TCP", 1}, {"TLS", 2}};
const TransportRow kConnections[] = {{"TCP", 1}, {"TLS", 2}};

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// The namespaces; kamailio and bob (sipp with bobScenario for bobCalls calls, none when empty;
// or, taking texts, the rows' text peer, which kamailio sends bob's MESSAGEs) in the peers'
// one; the program in the phone's with alice added through JSON-RPC on transport (her outbound
// proxy kamailio), the default account, registered. The test thread is left in
// the phone's namespace, where its client is.
struct MovingPhone {
  explicit MovingPhone(const std::string& bobScenario, int bobCalls = 1, bool viaProxy = true, bool bobTexts = false)
      : scenario(bobScenario), calls(bobCalls), outboundProxy(viaProxy), textsToBob(bobTexts) {}
  // 0, or the failing step.
  int Up(int transport) {
    if (!net.ok()) return 1;
    if (!scenario.empty()) {
      bob.emplace("../../../app/shell/sipp/" + scenario,
                  std::vector<std::string>{"-i", kPeerAddress, "-m", std::to_string(calls), "-timeout", "100s"});
      if (!bob->started()) return 2;
    }
    if (textsToBob && !texts.emplace(false, kPeerAddress).ok()) return 2;
    const int bobPort = bob ? bob->port() : texts ? texts->port() : 9;
    kamailio.emplace(
        "tests/app/shell/kamailio/moving_phone.cfg.in",
        std::vector<std::pair<std::string, std::string>>{{"ADDRESS", kPeerAddress}, {"BOB", std::to_string(bobPort)}},
        std::vector<std::string>{}, transport == 2, std::string("IP:") + kPeerAddress);
    if (!kamailio->ok()) return 3;
    if (!net.EnterPhone()) return 4;
    program.emplace(std::string(kDiagnosticsOn) +
                    (transport == 2 ? "<sip_options>\n  <tls_certificate_file>" + kamailio->dir() +
                                          "/ca.crt</tls_certificate_file>\n</sip_options>\n"
                                    : std::string()));
    if (program->pid <= 0 || !client.Open(program->port)) return 5;
    if (client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
            .find(R"("result":0)") == std::string::npos)
      return 6;
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    const int port = transport == 2 ? kamailio->tlsPort() : kamailio->port();
    // kamailio as her outbound proxy, or as her server only (her calls then go straight to
    // the address they name).
    const std::string server = std::string(kPeerAddress) + ":" + std::to_string(port);
    const AddedAccount added =
        AddAccount(client, accounts,
                   std::string("0,\"alice\",\"alice@") + kPeerAddress + "\",\"secret\",\"" +
                       (outboundProxy ? "" : server) + "\",\"" + (outboundProxy ? server : "") + "\",\"\",");
    account = added.account;
    if (!added.answered || account.empty() || !client.Set(accounts, "defaultAccount", account)) return 7;
    if (transport != 0 && !client.Set(account, "transportType", std::to_string(transport))) return 8;
    if (client.Execute(account, "apply").find("error") != std::string::npos) return 9;
    if (StateOnceRegistered(client, account, std::chrono::seconds(30)) != "3") return 10;
    return 0;
  }
  // bob's exit status once sipp has ended (within 10 s), -1 while it runs.
  int BobsEnd() {
    int status = -1;
    for (int i = 0; i < 100 && (status = bob->poll()) < 0; ++i) Settle(client, std::chrono::milliseconds(100));
    return status;
  }
  // What kamailio, bob and the program wrote, for a failing step.
  void Dump() {
    if (kamailio) std::fprintf(stderr, "kamailio:\n%s\n", kamailio->log().c_str());
    if (program)
      for (const std::string& file : LogFiles(program->sandbox))
        std::fprintf(stderr, "program log:\n%s\n", ReadBytes(file).c_str());
  }
  std::string scenario;
  int calls;
  bool outboundProxy;  // kamailio is alice's outbound proxy, not only her server
  bool textsToBob;
  peertest::PhoneNamespace net;  // first: the rest is made in its namespaces
  std::optional<sip::test::SippUas> bob;
  std::optional<TextPeer> texts;
  std::optional<peertest::Kamailio> kamailio;
  std::optional<ServedProgram> program;
  AccountClient client;
  std::string account;
};

// body(setUp) with everything up for transport in a namespace of its own; a failing step's
// logs are written out.
template <typename Body>
int WithMovingPhone(const std::string& bobScenario, int bobCalls, int transport, Body body, bool viaProxy = true,
                    bool bobTexts = false) {
  return peertest::InLoopbackNamespace([&] {
    MovingPhone setUp(bobScenario, bobCalls, viaProxy, bobTexts);
    const int up = setUp.Up(transport);
    const int step = up != 0 ? 10 + up : body(setUp);
    if (step != 0) setUp.Dump();
    return step;
  });
}

// The phone moves to another address of its network with a call to bob up, in talk or held by
// the phone: the call's media moves with a re-INVITE whose Contact names the new address (a
// held call's still "inactive", bob's scenario checks), so bob's INFO and re-INVITE are
// answered there and his BYE ends the call at once, over every transport. Before, the
// re-INVITE kept the address that was gone, and a held call sent none at all: bob's requests
// went there, and the call stayed up.
TEST(HeadlessNetwork, ACallFollowsThePhonesNewAddress) {
  struct CallRow {
    const char* name;
    const char* scenario;
    bool held;
  };
  const CallRow kCalls[] = {{"in talk", "uas_call_follows_the_caller.xml", false},
                            {"held", "uas_held_call_follows_the_caller.xml", true}};
  for (const TransportRow& row : kTransports) {
    for (const CallRow& kind : kCalls) {
      SCOPED_TRACE(std::string(row.name) + ", " + kind.name);
      ExpectPassed(WithMovingPhone(kind.scenario, 1, row.transport, [&row, &kind](MovingPhone& setUp) {
        AccountClient& client = setUp.client;
        const std::string call = AcceptedCallTo(client, "bob");
        CHILD_CHECK(!call.empty(), 30);
        if (kind.held) {
          CHILD_CHECK(client.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 34);
          CHILD_CHECK(client.AnswerUntil([&] { return client.Get(call, "isHold") == "true"; }), 35);
        }
        Settle(client, std::chrono::seconds(1));
        CHILD_CHECK(setUp.net.MovePhone(kPhoneAddress, kPhoneNextAddress), 31);
        const auto moved = Clock::now();
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 32);
        std::fprintf(stderr, "%s, %s: the call ended %ld ms after the move\n", row.name, kind.name,
                     Ms(Clock::now() - moved));
        // Each of bob's requests had its answer.
        CHILD_CHECK(setUp.BobsEnd() == 0, 33);
        return 0;
      }));
    }
  }
}

// A call ringing out when the phone moves and its address goes, over every transport: its
// INVITE's answers cannot reach it (over UDP the callee's answers go to the INVITE's Via, the
// gone address; over TCP and TLS the INVITE's connection is gone), so the phone ends it with a
// CANCEL that the proxy relays to bob (his scenario waits for it), and tells it ended within a
// few seconds of the move, with its reason. Before, over UDP it read "ringing" for good while
// bob rang on; over TCP and TLS it ended "503" with no CANCEL, and bob rang on.
TEST(HeadlessNetwork, ACallRingingOutWhenThePhoneMovesIsCancelledAtTheCallee) {
  for (const TransportRow& row : kTransports) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithMovingPhone("uas_call_rings_until_cancelled.xml", 1, row.transport, [&row](MovingPhone& setUp) {
      AccountClient& client = setUp.client;
      const size_t before = client.callbacks.size();
      const std::string call = CreateCallTo(client, "bob", before);
      CHILD_CHECK(!call.empty(), 30);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 31);
      Settle(client, std::chrono::seconds(1));
      CHILD_CHECK(setUp.net.MovePhone(kPhoneAddress, kPhoneNextAddress), 32);
      const auto moved = Clock::now();
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 33);
      const long ended = Ms(Clock::now() - moved);
      const std::string why = client.Get(ErrorOfEvent(client.callbacks, call, "hangup"), "text");
      std::fprintf(stderr, "%s: the call ended %ld ms after the move: %s\n", row.name, ended, why.c_str());
      CHILD_CHECK(ended < 10000, 34);
      CHILD_CHECK(!why.empty() && why != R"("")", 35);
      // bob had the CANCEL, and the INVITE its 487.
      CHILD_CHECK(setUp.BobsEnd() == 0, 36);
      return 0;
    }));
  }
}

// A call over TCP to bob reached directly (baresip at his own address, kamailio only alice's
// registrar) moves with the phone as one through the registrar does: the call's connection from
// the address that went is closed, and once alice has registered again the call's re-INVITE
// goes over a new one naming the new address, bob takes it and hears the phone from there, and
// the phone's BYE reaches him; moved back, the same again. Before, the call's re-INVITE waited
// on the dead connection: bob heard nothing from the new address, the phone's BYE never
// reached him, and the call dropped "408" half a minute later.
TEST(HeadlessNetwork, ACallToAPeerReachedDirectlyOverTcpFollowsThePhone) {
  ExpectPassed(WithMovingPhone(
      "", 0, 1,
      [](MovingPhone& setUp) {
        AccountClient& client = setUp.client;
        baresiptest::Process bob;
        bob.SetListenAddress(kPeerAddress);
        bob.SetAccountLine("<sip:bob@" + std::string(kPeerAddress) + ":" + std::to_string(bob.Port()) +
                           ";transport=tcp>;regint=0;answermode=auto;audio_codecs=PCMU");
        baresiptest::WriteWav(bob.Dir() + "/tone.wav", 8000, std::vector<int16_t>(8000 * 60, 1000));
        CHILD_CHECK(setUp.net.EnterPeers(), 30);
        const bool started = bob.Start(std::string("sip_trans_def tcp\nnet_interface ") + kPeerAddress +
                                           "\nmodule stdio.so\nmodule g711.so\nmodule aufile.so\n"
                                           "module_app account.so\nmodule_app menu.so\naudio_source aufile," +
                                           bob.Dir() + "/tone.wav\naudio_player aufile," + bob.Dir() + "/heard.wav\n",
                                       "");
        CHILD_CHECK(setUp.net.EnterPhone() && started, 31);
        const std::string target = "sip:bob@" + std::string(kPeerAddress) + ":" + std::to_string(bob.Port()) +
                                   ";transport=tcp";
        auto count = [&bob](const std::string& text) {
          const std::string log = bob.Log();
          size_t n = 0;
          for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
          return n;
        };
        const char* moves[][2] = {{kPhoneAddress, kPhoneNextAddress}, {kPhoneNextAddress, kPhoneAddress}};
        for (const auto& move : moves) {
          const size_t closed = bob.CallsClosed();
          const size_t reinvites = count("got re-INVITE");
          const std::string heard = std::string("bytes from ") + move[1] + ":";
          const size_t heardBefore = count(heard);
          const std::string call = AcceptedCallTo(client, target);
          CHILD_CHECK(!call.empty(), 32);
          Settle(client, std::chrono::seconds(1));
          CHILD_CHECK(setUp.net.MovePhone(move[0], move[1]), 33);
          const auto moved = Clock::now();
          const bool reinvited = client.AnswerUntil([&] { return count("got re-INVITE") > reinvites; });
          std::fprintf(stderr, "to %s: bob had the re-INVITE %ld ms after the move\n", move[1], Ms(Clock::now() - moved));
          CHILD_CHECK(reinvited && Ms(Clock::now() - moved) < 5000, 34);
          // The phone's audio reaches bob from where it is now.
          CHILD_CHECK(client.AnswerUntil([&] { return count(heard) > heardBefore; }), 35);
          CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 36);
          CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 37);
          // The phone's BYE reached bob.
          const auto deadline = Clock::now() + std::chrono::seconds(3);
          while (bob.CallsClosed() == closed && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (bob.CallsClosed() != closed + 1) std::fprintf(stderr, "bob:\n%s\n", bob.Log().c_str());
          CHILD_CHECK(bob.CallsClosed() == closed + 1, 38);
        }
        return 0;
      },
      false));
}

// The account's "state" once until(state) holds, every callback answered meanwhile; the last
// one read when time is up.
template <typename Until>
std::string StateOnce(AccountClient& client, const std::string& account, Until until, std::chrono::seconds time) {
  const auto deadline = Clock::now() + time;
  std::string state = client.Get(account, "state");
  while (!until(state) && Clock::now() < deadline) {
    AwaitCallbacks(
        client.ws, client.callbacks,
        [n = client.callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; }, 50);
    state = client.Get(account, "state");
  }
  return state;
}

// Every address of the phone goes, twice, after an address was added beside the one in use
// (a step of the network handling that found the network there); or every route goes with the
// address kept (a network whose way out drops): each time the account reads not registered,
// "Network connection lost", within 3 s, where it read registered until its refresh failed a
// minute later (a lost route was told 503 then); back after 10 s without a network (the
// handling's own retries backed off to 15 s meanwhile), it registers again within 3 s rather
// than on that back-off (a route came back 8.7 s before it registered).
TEST(HeadlessNetwork, AnAccountTellsTheNetworksLossAndRegistersAtOnceWhenItReturns) {
  struct LossRow {
    const char* name;
    bool routesOnly;  // the routes go, the address stays
  };
  const LossRow kLosses[] = {{"addresses", false}, {"routes", true}};
  for (const TransportRow& row : kTransports) {
    for (const LossRow& loss : kLosses) {
      SCOPED_TRACE(std::string(row.name) + ", " + loss.name);
      ExpectPassed(WithMovingPhone("", 0, row.transport, [&row, &loss](MovingPhone& setUp) {
        AccountClient& client = setUp.client;
        CHILD_CHECK(setUp.net.PutPhoneAddress("10.77.0.9"), 30);
        Settle(client, std::chrono::seconds(2));
        for (int round = 0; round < 2; ++round) {
          CHILD_CHECK(loss.routesOnly ? setUp.net.RemovePhoneRoutes() : setUp.net.RemovePhoneAddresses(), 31);
          const auto removed = Clock::now();
          const std::string lost = StateOnce(
              client, setUp.account, [](const std::string& s) { return s != "3"; }, std::chrono::seconds(3));
          const std::string why = client.Get(client.LastError(), "text");
          std::fprintf(stderr, "%s, %s round %d: state %s %ld ms after the removal: %s\n", row.name, loss.name,
                       round, lost.c_str(), Ms(Clock::now() - removed), why.c_str());
          CHILD_CHECK(lost != "3" && why == R"("Network connection lost")", 32);
          Settle(client, std::chrono::seconds(10));
          CHILD_CHECK(loss.routesOnly ? setUp.net.PutPhoneRoutes(kPhoneAddress) : setUp.net.PutPhoneAddress(kPhoneAddress),
                      33);
          const auto back = Clock::now();
          const std::string registered = StateOnce(
              client, setUp.account, [](const std::string& s) { return s == "3"; }, std::chrono::seconds(3));
          std::fprintf(stderr, "%s, %s round %d: state %s %ld ms after the return\n", row.name, loss.name, round,
                       registered.c_str(), Ms(Clock::now() - back));
          CHILD_CHECK(registered == "3", 34);
          Settle(client, std::chrono::seconds(2));
        }
        return 0;
      }));
    }
  }
}

// Twenty accounts at one registrar (alice and nineteen more) when the network comes back after
// a loss: their first REGISTERs reach kamailio spread over most of a second, each account
// registered within 4 s, where all twenty and their subscriptions went within a few tens of
// milliseconds (about 140 requests within 0.64 s).
TEST(HeadlessNetwork, TwentyAccountsComingBackSpreadTheirRequests) {
  ExpectPassed(WithMovingPhone("", 0, 0, [](MovingPhone& setUp) {
    AccountClient& client = setUp.client;
    std::vector<std::string> accounts = {setUp.account};
    const std::string list = ObjectOf(client.Get(client.root, "accounts"));
    const std::string server = std::string(kPeerAddress) + ":" + std::to_string(setUp.kamailio->port());
    for (int n = 2; n <= 20; ++n) {
      const std::string user = "alice" + std::to_string(n);
      const AddedAccount added = AddAccount(client, list,
                                            "0,\"" + user + "\",\"" + user + "@" + kPeerAddress + "\",\"secret\",\"\",\"" +
                                                server + "\",\"\",");
      CHILD_CHECK(added.answered && !added.account.empty(), 30);
      CHILD_CHECK(client.Execute(added.account, "apply").find("error") == std::string::npos, 31);
      accounts.push_back(added.account);
    }
    for (const std::string& account : accounts)
      CHILD_CHECK(StateOnceRegistered(client, account, std::chrono::seconds(30)) == "3", 32);
    CHILD_CHECK(setUp.net.RemovePhoneAddresses(), 33);
    for (const std::string& account : accounts)
      CHILD_CHECK(StateOnce(client, account, [](const std::string& s) { return s != "3"; }, std::chrono::seconds(5)) !=
                      "3",
                  34);
    Settle(client, std::chrono::seconds(3));
    const size_t before = setUp.kamailio->log().size();
    CHILD_CHECK(setUp.net.PutPhoneAddress(kPhoneAddress), 35);
    const auto back = Clock::now();
    // The time each account's first REGISTER after the return showed in kamailio's log.
    static const std::regex line(R"(registrar: REGISTER cseq \d+ from \S+ of (\S+))");
    std::map<std::string, Clock::time_point> first;
    while (first.size() < accounts.size() && Clock::now() - back < std::chrono::seconds(10)) {
      const std::string log = setUp.kamailio->log().substr(before);
      for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        first.emplace((*it)[1].str(), Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    CHILD_CHECK(first.size() == accounts.size(), 36);
    Clock::time_point earliest = first.begin()->second, latest = earliest;
    for (const auto& [user, at] : first) {
      earliest = std::min(earliest, at);
      latest = std::max(latest, at);
    }
    std::fprintf(stderr, "the first REGISTERs came from %ld to %ld ms after the return\n", Ms(earliest - back),
                 Ms(latest - back));
    CHILD_CHECK(Ms(latest - earliest) >= 400, 37);
    for (const std::string& account : accounts)
      CHILD_CHECK(StateOnce(client, account, [](const std::string& s) { return s == "3"; }, std::chrono::seconds(4)) ==
                      "3",
                  38);
    return 0;
  }));
}

// The phone's re-INVITEs kamailio relayed, by Call-ID.
std::map<std::string, int> PhonesReinvites(const std::string& log) {
  static const std::regex line(R"(dialog: INVITE cseq \d+ call (\S+) from 10\.77\.0\.2 )");
  std::map<std::string, int> count;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) ++count[(*it)[1].str()];
  return count;
}

// Two calls up over TCP or TLS, the second held by the phone as it came (the first was
// active); the program stopped (SIGSTOP, as a laptop's sleep) while kamailio resets its
// connection; woken 2 s later it finds the connection gone, registers again over a new one
// and sends each call one re-INVITE: the talking call its move, the held one a session
// refresh. Before, the talking call sent a session refresh at once and the registration's
// re-INVITE 40 ms later. Both calls stay up, and their BYEs reach bob afterwards.
TEST(HeadlessNetwork, AConnectionResetWhileAsleepSendsEachCallOneReinvite) {
  for (const TransportRow& row : kConnections) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithMovingPhone("uas_call_takes_reinvites.xml", 2, row.transport, [](MovingPhone& setUp) {
      AccountClient& client = setUp.client;
      const std::string talking = AcceptedCallTo(client, "bob");
      const std::string held = AcceptedCallTo(client, "bob");
      CHILD_CHECK(!talking.empty() && !held.empty(), 30);
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(held, "isHold") == "true"; }), 31);
      Settle(client, std::chrono::seconds(1));
      const size_t before = setUp.kamailio->log().size();
      const auto afterTheReset = [&] { return PhonesReinvites(setUp.kamailio->log().substr(before)); };
      CHILD_CHECK(::kill(setUp.program->pid, SIGSTOP) == 0, 32);
      const bool reset = setUp.net.RunInPeers(std::string("ss -K dst ") + kPhoneAddress);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      CHILD_CHECK(::kill(setUp.program->pid, SIGCONT) == 0 && reset, 33);
      CHILD_CHECK(client.AnswerUntil([&] { return afterTheReset().size() == 2; }), 34);
      // Time for a second re-INVITE of a call to come.
      Settle(client, std::chrono::seconds(2));
      const std::map<std::string, int> reinvites = afterTheReset();
      for (const auto& [call, count] : reinvites) std::fprintf(stderr, "call %s: %d re-INVITEs\n", call.c_str(), count);
      CHILD_CHECK(reinvites.size() == 2, 35);
      for (const auto& [call, count] : reinvites) CHILD_CHECK(count == 1, 36);
      CHILD_CHECK(client.Get(talking, "state") == "4" && client.Get(held, "isHold") == "true", 37);
      for (const std::string& call : {talking, held})
        CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 38);
      CHILD_CHECK(setUp.BobsEnd() == 0, 39);
      return 0;
    }));
  }
}

// Texts to bob (the rows' text peer behind kamailio) across a move of the phone, over every
// transport with one start: 10 moving away and 100 moving back, sent before the move, the first
// on the wire (bob holds it until the phone has registered from its new address) and the others
// queued behind it; then 10 and 100 sent as soon as the address went (the phone acts on the
// move about a second later). Each reaches bob once (the one on the wire may come again as the same request: its
// Call-ID and CSeq on a new branch), every other one from the new address, and each is told
// sent, once: none lost, shown twice, told twice or left untold.
TEST(HeadlessNetwork, TextsQueuedAcrossAMoveAreEachDeliveredAndToldOnce) {
  struct MoveRow {
    const char* from;
    const char* to;
    int texts;
    char name;  // the texts read name0, name1, ...
    bool held;  // sent before the move, the first held by bob; else sent right after it
  };
  const MoveRow kMoves[] = {{kPhoneAddress, kPhoneNextAddress, 10, 'a', true},
                            {kPhoneNextAddress, kPhoneAddress, 100, 'b', true},
                            {kPhoneAddress, kPhoneNextAddress, 10, 'c', false},
                            {kPhoneNextAddress, kPhoneAddress, 100, 'd', false}};
  for (const TransportRow& row : kTransports) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithMovingPhone(
        "", 0, row.transport,
        [&row, &kMoves](MovingPhone& setUp) {
          AccountClient& client = setUp.client;
          TextPeer& bob = *setUp.texts;
          CHILD_CHECK(RegisterContactEvents(client), 30);
          const std::string local = ReadyLocalService(client);
          std::string contact;
          const std::string phone = local.empty() ? "" : WatchedPhone(client, local, "Bob", "Builder", "bob", contact);
          CHILD_CHECK(!phone.empty(), 31);
          std::vector<std::string> told, expected;
          for (const MoveRow& move : kMoves) {
            const auto text = [&move](int i) { return std::string(1, move.name) + std::to_string(i); };
            const auto send = [&](int i) {
              return client.Execute(phone, "sendMessage", "\"" + text(i) + "\"").find(R"("result":0)") !=
                     std::string::npos;
            };
            const size_t before = setUp.kamailio->log().size();
            if (move.held) {
              bob.Hold(true);
              CHILD_CHECK(send(0) && client.AnswerUntil([&] { return bob.Waiting() == 1; }), 32);
              for (int i = 1; i < move.texts; ++i) CHILD_CHECK(send(i), 33);
            }
            CHILD_CHECK(setUp.net.MovePhone(move.from, move.to), 34);
            const auto moved = Clock::now();
            for (int i = 0; i < move.texts && !move.held; ++i) CHILD_CHECK(send(i), 33);
            if (!move.held)
              std::fprintf(stderr, "%s, %d texts: sent by %ld ms after the move\n", row.name, move.texts,
                           Ms(Clock::now() - moved));
            const std::regex registered(std::string(R"(registrar: REGISTER cseq \d+ from )") + move.to + ":");
            CHILD_CHECK(
                client.AnswerUntil([&] { return std::regex_search(setUp.kamailio->log().substr(before), registered); }),
                35);
            std::fprintf(stderr, "%s, %d texts: registered from %s %ld ms after the move\n", row.name, move.texts,
                         move.to, Ms(Clock::now() - moved));
            bob.Hold(false);
            for (int i = 0; i < move.texts; ++i) expected.push_back(text(i) + ": 1");
            const bool all = client.AnswerUntil([&] {
              ReadTextOutcomes(client, told);
              return told.size() >= expected.size();
            });
            std::fprintf(stderr, "%s, %d texts: %zu of %zu told %ld ms after the move\n", row.name, move.texts,
                         told.size(), expected.size(), Ms(Clock::now() - moved));
            // A text told twice, or sent again after its answer, would come meanwhile.
            Settle(client, std::chrono::seconds(1));
            ReadTextOutcomes(client, told);
            for (const std::string& t : told)
              if (t.find(": 1") == std::string::npos) std::fprintf(stderr, "told %s\n", t.c_str());
            CHILD_CHECK(all, 36);
            std::vector<std::string> sorted = told, want = expected;
            std::sort(sorted.begin(), sorted.end());
            std::sort(want.begin(), want.end());
            CHILD_CHECK(sorted == want, 37);
            // Where each of the phone's MESSAGEs came to kamailio from, by Call-ID and CSeq.
            std::map<std::string, std::set<std::string>> sources;
            static const std::regex line(R"(text: MESSAGE cseq (\d+) call (\S+) from (\S+))");
            const std::string log = setUp.kamailio->log();
            for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
              sources[(*it)[2].str() + " " + (*it)[1].str()].insert((*it)[3].str());
            std::map<std::string, std::set<std::string>> textSources;
            for (const TextPeer::Message& m : bob.Messages())
              textSources[m.body] = sources[m.callId + " " + std::to_string(m.cseq)];
            for (int i = 0; i < move.texts; ++i) {
              CHILD_CHECK(bob.Copies(text(i)) == 1, 38);
              const std::set<std::string>& from = textSources[text(i)];
              if (!move.held) {
                CHILD_CHECK(from.count(move.to) == 1, 39);
              } else if (i == 0) {
                CHILD_CHECK(from.count(move.from) == 1, 39);
              } else {
                if (from != std::set<std::string>{move.to})
                  std::fprintf(stderr, "%s came from elsewhere\n", text(i).c_str());
                CHILD_CHECK(from == std::set<std::string>{move.to}, 40);
              }
            }
          }
          return 0;
        },
        true, true));
  }
}

}  // namespace
}  // namespace headless
