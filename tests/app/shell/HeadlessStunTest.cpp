// A STUN server set up through the API, as a client does, reaching the account it is meant
// for, through the real headless program in a network namespace of the test's own: kamailio
// on 198.51.100.1 (a public address: towards a private one no STUN runs) as registrar, a
// STUN server on 198.51.100.2 (alternate 198.51.100.3) that maps every request to 192.0.2.77
// and its source port plus 10000, as a NAT would, and sipp as bob on 127.0.0.1, called
// directly (its message log holds the offer).
// The server is either the account's own ("optionsSTUN" of the account, mode custom) or the
// global one ("optionsSTUN" of the root) with the account on "default": either way the
// account registers, the call's offer carries the mapped address and the mapped port of its
// RTP socket, and held, the RTP socket keeps its mapping alive at the server's refresh
// period, each answer taken (none sent again).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "engine/net/stun_responder.h"
#include "peer/kamailio.h"
#include "sip/dum/SippUas.h"

namespace headless {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDomainIp = "198.51.100.1";
constexpr const char* kStunIp = "198.51.100.2";
constexpr const char* kStunAltIp = "198.51.100.3";
constexpr const char* kNatIp = "192.0.2.77";
constexpr int kPortOffset = 10000;
constexpr int kRefreshSeconds = 2;
// Five refresh periods: a keep-alive whose answer is not taken is sent again 100-800 ms
// later, which one period already shows.
constexpr auto kHold = std::chrono::seconds(11);

// The offer of the first INVITE sipp logged: its connection address and audio port.
struct Offer {
  std::string address;
  int port = 0;
};

Offer FirstOffer(const std::string& log) {
  Offer offer;
  const size_t at = log.find("INVITE sip:");
  if (at == std::string::npos) return offer;
  const std::string body = log.substr(at);
  std::smatch match;
  if (std::regex_search(body, match, std::regex(R"re(c=IN IP4 ([0-9.]+))re"))) offer.address = match[1].str();
  if (std::regex_search(body, match, std::regex(R"re(m=audio ([0-9]+) )re"))) offer.port = std::stoi(match[1].str());
  return offer;
}

// The client's requests on the program's STUN options: the global ones (the root's
// "optionsSTUN") or the account's own.
bool SetStunServer(AccountClient& client, const std::string& owner, int mode, int port) {
  const std::string stun = ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", owner + R"(,"optionsSTUN")"),
                                                  client.callbacks));
  return !stun.empty() && client.Set(stun, "STUNMode", std::to_string(mode)) &&
         client.Set(stun, "host", std::string("\"") + kStunIp + "\"") &&
         client.Set(stun, "port", std::to_string(port)) &&
         client.Set(stun, "refreshPeriod", std::to_string(kRefreshSeconds)) &&
         (owner != client.root || client.Execute(stun, "apply").find(R"("result")") != std::string::npos);
}

// Every callback answered for the time given.
void AnswerFor(AccountClient& client, std::chrono::seconds time) {
  const auto end = Clock::now() + time;
  while (Clock::now() < end)
    AwaitCallbacks(
        client.ws, client.callbacks, [n = client.callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; },
        200);
}

int RegistersAndOffersTheMappedAddress(bool globalServer) {
  CHILD_CHECK(std::system("ip addr add 198.51.100.1/32 dev lo && ip addr add 198.51.100.2/32 dev lo && "
                          "ip addr add 198.51.100.3/32 dev lo") == 0,
              1);
  nettest::StunResponder server(kStunIp, kStunAltIp);
  for (auto socket : {nettest::StunResponder::kPrimary, nettest::StunResponder::kAltSamePort,
                      nettest::StunResponder::kAlt})
    server.SetMapping(socket, {kNatIp, 0, kPortOffset});
  peertest::Kamailio kamailio("tests/app/shell/kamailio/nat_registrar.cfg.in", {{"ADDRESS", kDomainIp}});
  CHILD_CHECK(kamailio.ok(), 2);
  const struct Folder {
    std::string path = peertest::MakeTempFolder("vorlan-stun-sipp");
    ~Folder() { peertest::RemoveTempFolder(path); }
  } folder;
  const std::string messages = folder.path + "/messages.log";
  sip::test::SippUas bob("../../../app/shell/sipp/uas_call_held_nat.xml",
                         {"-timeout", "90s", "-trace_msg", "-message_file", messages});
  CHILD_CHECK(!folder.path.empty() && bob.started(), 3);
  ServedProgram program(std::string(kDiagnosticsOn) + "<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n");
  CHILD_CHECK(program.pid > 0, 4);
  AccountClient client;
  CHILD_CHECK(client.Open(program.port), 5);
  CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                      .find(R"("result":0)") != std::string::npos,
              6);
  if (globalServer) CHILD_CHECK(SetStunServer(client, client.root, 1, server.PrimaryPort()), 7);

  const std::string accounts = ObjectOf(
      CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
  CHILD_CHECK(!accounts.empty(), 8);
  const size_t before = client.callbacks.size();
  const std::string registrar = std::string(kDomainIp) + ":" + std::to_string(kamailio.port());
  CHILD_CHECK(client.Execute(accounts, "addAccount",
                             std::string("0,\"alice\",\"alice@") + kDomainIp + "\",\"secret\",\"" + registrar +
                                 "\",\"\",\"\"," + kListCallback)
                      .find(R"("result":0)") != std::string::npos,
              9);
  const std::string account = ObjectReportedTo(client.callbacks, before, kListCallback);
  CHILD_CHECK(!account.empty(), 10);
  // The account's own server, or "default": the global one.
  if (!globalServer) CHILD_CHECK(SetStunServer(client, account, 2, server.PrimaryPort()), 11);
  CHILD_CHECK(client.Set(accounts, "defaultAccount", account), 12);
  const Clock::time_point appliedAt = Clock::now();
  CHILD_CHECK(client.Execute(account, "apply").find("error") == std::string::npos, 13);
  const bool registered = client.AnswerUntil([&] { return client.Get(account, "state") == "3"; });
  std::fprintf(stderr, "registered after %lld ms\n",
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - appliedAt).count()));
  CHILD_CHECK(registered, 14);

  const size_t callFrom = client.callbacks.size();
  const auto since = [&] { return CallbacksSince(client, callFrom); };
  const std::string call = CreateCallTo(client, "sip:bob@127.0.0.1:" + std::to_string(bob.port()), callFrom);
  CHILD_CHECK(!call.empty(), 15);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(since(), call), "accepted"); }), 16);
  // The offer: the mapped address, and the port the server mapped the RTP socket to (that
  // socket asked the server from the port 10000 below).
  const Offer offer = FirstOffer(ReadBytes(messages));
  std::fprintf(stderr, "offer c=%s m=audio %d\n", offer.address.c_str(), offer.port);
  CHILD_CHECK(offer.address == kNatIp, 17);
  const int rtpPort = (offer.port + 65536 - kPortOffset) % 65536;
  bool asked = false;
  for (const nettest::StunResponder::Arrival& a : server.Arrivals())
    asked = asked || (a.socket == nettest::StunResponder::kPrimary && a.sourcePort == rtpPort);
  CHILD_CHECK(asked, 18);

  CHILD_CHECK(client.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 19);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(since(), call), "hold"); }), 20);
  const Clock::time_point heldAt = Clock::now();
  AnswerFor(client, kHold);
  // From the RTP socket: one request per period, none sent again (each answer was taken).
  std::vector<Clock::time_point> keepAlives;
  for (const nettest::StunResponder::Arrival& a : server.Arrivals())
    if (a.at >= heldAt && a.socket == nettest::StunResponder::kPrimary && a.sourcePort == rtpPort)
      keepAlives.push_back(a.at);
  std::string gaps;
  for (size_t i = 1; i < keepAlives.size(); ++i)
    gaps += " " + std::to_string(
                      std::chrono::duration_cast<std::chrono::milliseconds>(keepAlives[i] - keepAlives[i - 1]).count());
  std::fprintf(stderr, "%zu keep-alives in %lld s of hold, ms apart:%s\n", keepAlives.size(),
               static_cast<long long>(kHold.count()), gaps.c_str());
  CHILD_CHECK(keepAlives.size() >= static_cast<size_t>(kHold.count() / kRefreshSeconds - 1), 21);
  for (size_t i = 1; i < keepAlives.size(); ++i) {
    const auto gap = keepAlives[i] - keepAlives[i - 1];
    CHILD_CHECK(gap > std::chrono::milliseconds(kRefreshSeconds * 1000 * 3 / 4), 22);
    CHILD_CHECK(gap < std::chrono::seconds(kRefreshSeconds * 2), 23);
  }

  CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 24);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(since(), call), "removed"); }), 25);
  const auto bobEnd = Clock::now() + std::chrono::seconds(10);
  while (bob.poll() < 0 && Clock::now() < bobEnd) ::poll(nullptr, 0, 50);
  CHILD_CHECK(bob.poll() == 0, 26);  // the offer's address was the mapped one, the hold inactive
  CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 27);
  CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 28);
  program.reaper.Release();
  return 0;
}

TEST(HeadlessStun, ServerSetThroughTheAPIReachesTheAccount) {
  const struct {
    const char* name;
    bool globalServer;
  } rows[] = {
      {"the account's own server", false},
      {"the global server, the account on default", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int rc = peertest::InLoopbackNamespace([&] { return RegistersAndOffersTheMappedAddress(row.globalServer); });
    if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
    EXPECT_EQ(rc, 0) << "failed at step " << rc;
  }
}

}  // namespace
}  // namespace headless
