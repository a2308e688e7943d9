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
// period, each answer taken (none sent again). A video call to baresip through the account's
// own server offers the mapped address and port of both media sockets and stays up; made at
// once after "apply" at a server that never answers, it goes out with its local address once
// the server gave up, and stays up too. A STUN name that the namespace's resolver never
// answers gives up once its lookup timed out: the waiting call goes out and the account's
// registration fails with the STUN error. A registration that waits for a slow discovery
// writes the wait to the debug log as it begins and ends, not at every try.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "engine/net/stun_responder.h"
#include "peer/loopback_capture.h"
#include "peer/kamailio.h"
#include "peer/mount_namespace.h"
#include "peer/temp_folder.h"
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

// kamailio's address and the STUN server's two on the namespace's loopback.
bool AddTheAddresses() {
  return std::system("ip addr add 198.51.100.1/32 dev lo && ip addr add 198.51.100.2/32 dev lo && "
                     "ip addr add 198.51.100.3/32 dev lo") == 0;
}

// Every socket of the server answering as behind the NAT: kNatIp, the source port plus kPortOffset.
void MapAsTheNat(nettest::StunResponder& server) {
  for (auto socket : {nettest::StunResponder::kPrimary, nettest::StunResponder::kAltSamePort,
                      nettest::StunResponder::kAlt})
    server.SetMapping(socket, {kNatIp, 0, kPortOffset});
}

// The local port that the server mapped to mappedPort.
int LocalPortOf(int mappedPort) { return (mappedPort + 65536 - kPortOffset) % 65536; }

// Whether the server's primary socket was asked from the local port that it mapped to port.
bool AskedFrom(nettest::StunResponder& server, int mappedPort) {
  const int local = LocalPortOf(mappedPort);
  for (const nettest::StunResponder::Arrival& a : server.Arrivals())
    if (a.socket == nettest::StunResponder::kPrimary && a.sourcePort == local) return true;
  return false;
}

int RegistersAndOffersTheMappedAddress(bool globalServer) {
  CHILD_CHECK(AddTheAddresses(), 1);
  nettest::StunResponder server(kStunIp, kStunAltIp);
  MapAsTheNat(server);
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
  const AddedAccount added = AddAccount(client, accounts, AliceRegisteringAt(kDomainIp, kamailio.port()));
  CHILD_CHECK(added.answered, 9);
  const std::string& account = added.account;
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
  CHILD_CHECK(AskedFrom(server, offer.port), 18);
  const int rtpPort = LocalPortOf(offer.port);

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
    ExpectPassed(peertest::InLoopbackNamespace([&] { return RegistersAndOffersTheMappedAddress(row.globalServer); }));
  }
}

// The times piece stands in text.
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// alice on her own STUN server, which drops every request for the first 2 s after "apply":
// her registration waits for the discovery, trying again every 100 ms, and registers once the
// server answers. The debug log tells of the wait once as it begins and once as it ends.
int StunWaitIsLoggedAtItsEnds() {
  CHILD_CHECK(AddTheAddresses(), 1);
  nettest::StunResponder server(kStunIp, kStunAltIp);
  MapAsTheNat(server);
  peertest::Kamailio kamailio("tests/app/shell/kamailio/nat_registrar.cfg.in", {{"ADDRESS", kDomainIp}});
  CHILD_CHECK(kamailio.ok(), 2);
  ServedProgram program(std::string(kDiagnosticsOn) + "<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n");
  CHILD_CHECK(program.pid > 0, 3);
  AccountClient client;
  CHILD_CHECK(client.Open(program.port), 4);
  const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
  CHILD_CHECK(!accounts.empty(), 5);
  const AddedAccount added = AddAccount(client, accounts, AliceRegisteringAt(kDomainIp, kamailio.port()));
  CHILD_CHECK(added.answered && !added.account.empty(), 6);
  CHILD_CHECK(SetStunServer(client, added.account, 2, server.PrimaryPort()), 7);
  server.SetDrop(true);
  CHILD_CHECK(client.Execute(added.account, "apply").find("error") == std::string::npos, 8);
  AnswerFor(client, std::chrono::seconds(2));
  CHILD_CHECK(client.Get(added.account, "state") != "3", 9);  // still waiting
  server.SetDrop(false);
  CHILD_CHECK(client.AnswerUntil([&] { return client.Get(added.account, "state") == "3"; }), 10);
  const std::string ended = "Register: No longer waiting for stun discovery";
  std::string log = AwaitLogLine(program.sandbox, ended);
  if (log.empty())
    for (const std::string& file : LogFiles(program.sandbox)) log += ReadBytes(file);
  const std::string began = "Register: Waiting for stun discovery to complete";
  std::fprintf(stderr, "%zu lines of the wait's start, %zu of its end\n", Count(log, began), Count(log, ended));
  CHILD_CHECK(Count(log, began) == 1, 11);
  CHILD_CHECK(Count(log, ended) == 1 && log.find(began) < log.find(ended), 12);
  CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 13);
  CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 14);
  program.reaper.Release();
  return 0;
}

TEST(HeadlessStun, ARegistrationWaitingForDiscoveryLogsTheWaitOnce) {
  ExpectPassed(peertest::InLoopbackNamespace(StunWaitIsLoggedAtItsEnds));
}

// The offer of the first INVITE among datagrams: its connection address and the ports of its
// audio and video lines.
struct VideoOffer {
  std::string address;
  int audio = 0, video = 0;
};

VideoOffer FirstVideoOffer(const std::vector<std::string>& datagrams) {
  VideoOffer offer;
  for (const std::string& d : datagrams) {
    if (d.rfind("INVITE ", 0) != 0) continue;
    std::smatch match;
    if (std::regex_search(d, match, std::regex(R"re(c=IN IP4 ([0-9.]+))re"))) offer.address = match[1].str();
    if (std::regex_search(d, match, std::regex(R"re(m=audio ([0-9]+) )re"))) offer.audio = std::stoi(match[1].str());
    if (std::regex_search(d, match, std::regex(R"re(m=video ([0-9]+) )re"))) offer.video = std::stoi(match[1].str());
    break;
  }
  return offer;
}

// alice on her own STUN server (mode 2) at kamailio, on the program's defaults otherwise,
// calls baresip directly with video. answering: the server maps and alice registers before
// the call; otherwise the server never answers and the call is made at once after "apply".
int VideoCallThroughTheAccountsServer(bool answering) {
  CHILD_CHECK(AddTheAddresses(), 1);
  nettest::StunResponder server(kStunIp, kStunAltIp);
  MapAsTheNat(server);
  server.SetDrop(!answering);
  peertest::Kamailio kamailio("tests/app/shell/kamailio/nat_registrar.cfg.in", {{"ADDRESS", kDomainIp}});
  CHILD_CHECK(kamailio.ok(), 2);
  baresiptest::Process bob;
  std::vector<int16_t> tone(8000 * 30);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400.0 * i / 8000));
  baresiptest::WriteWav(bob.Dir() + "/tone.wav", 8000, tone);
  CHILD_CHECK(bob.Start("sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
                        "module aufile.so\nmodule sndfile.so\nmodule_app account.so\nmodule_app menu.so\n" +
                            std::string(baresiptest::kVideoConfig) + "audio_source aufile," + bob.Dir() +
                            "/tone.wav\nsnd_path " + bob.Dir() + "\n",
                        ";answermode=auto;audio_codecs=PCMU;video_codecs=VP8"),
              3);
  peertest::LoopbackCapture toBob(bob.Port());
  CHILD_CHECK(toBob.ok(), 4);
  ServedProgram program(kDiagnosticsOn);
  CHILD_CHECK(program.pid > 0, 5);
  AccountClient client;
  CHILD_CHECK(client.Open(program.port), 6);
  CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                      .find(R"("result":0)") != std::string::npos,
              7);
  const std::string accounts = ObjectOf(
      CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
  CHILD_CHECK(!accounts.empty(), 8);
  const AddedAccount added = AddAccount(client, accounts, AliceRegisteringAt(kDomainIp, kamailio.port()));
  CHILD_CHECK(added.answered, 9);
  const std::string& account = added.account;
  CHILD_CHECK(!account.empty() && SetStunServer(client, account, 2, server.PrimaryPort()), 10);
  CHILD_CHECK(client.Set(accounts, "defaultAccount", account), 11);
  CHILD_CHECK(client.Execute(account, "apply").find("error") == std::string::npos, 12);
  if (answering) CHILD_CHECK(client.AnswerUntil([&] { return client.Get(account, "state") == "3"; }), 13);

  const size_t callFrom = client.callbacks.size();
  const std::string created = CallAnswering(
      client.ws,
      Request(++client.id, "execute",
              client.root + R"(,"createCall",")" + bob.Aor() + R"(",true,"",)" + kCreateCallback),
      client.callbacks);
  CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 14);
  const std::string call = CreatedCall(CallbacksSince(client, callFrom));
  CHILD_CHECK(!call.empty(), 15);
  const auto events = [&] { return CallEvents(CallbacksSince(client, callFrom), call); };
  std::vector<std::string> wire;
  const bool accepted = client.AnswerUntil([&] {
    for (std::string& d : toBob.Drain()) wire.push_back(std::move(d));
    return Has(events(), "accepted") || Has(events(), "hangup");
  });
  const VideoOffer offer = FirstVideoOffer(wire);
  std::fprintf(stderr, "offer c=%s m=audio %d m=video %d; events:", offer.address.c_str(), offer.audio, offer.video);
  for (const std::string& e : events()) std::fprintf(stderr, " %s", e.c_str());
  std::fprintf(stderr, "\n");
  CHILD_CHECK(accepted && Has(events(), "accepted"), 16);
  CHILD_CHECK(offer.audio != 0 && offer.video != 0 && offer.audio != offer.video, 17);
  if (answering) {
    // The mapped address, and the mapping of each socket.
    CHILD_CHECK(offer.address == kNatIp, 18);
    CHILD_CHECK(AskedFrom(server, offer.audio) && AskedFrom(server, offer.video), 19);
  } else {
    CHILD_CHECK(offer.address == "127.0.0.1" || offer.address == kDomainIp, 20);
  }
  // Up until its hangup: no end of its own, nothing but the one INVITE's dialog sent to bob.
  AnswerFor(client, std::chrono::seconds(3));
  for (std::string& d : toBob.Drain()) wire.push_back(std::move(d));
  CHILD_CHECK(!Has(events(), "hangup") && !Has(events(), "removed"), 21);
  for (const std::string& d : wire) CHILD_CHECK(d.rfind("BYE ", 0) != 0, 22);
  CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 23);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "removed"); }), 24);
  CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 25);
  CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 26);
  program.reaper.Release();
  return 0;
}

TEST(HeadlessStun, VideoCallThroughTheAccountsServerStaysUp) {
  const std::string missing =
      baresiptest::Missing({"vp8", "fakevideo", "snapshot", "g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const struct {
    const char* name;
    bool answering;
  } rows[] = {
      {"a server that maps, the account registered", true},
      {"at once after apply, a server that never answers", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&] { return VideoCallThroughTheAccountsServer(row.answering); }));
  }
}

// alice on her own STUN server (mode 2) at a name that the namespace's resolver (a socket on
// 127.0.0.1 that reads nothing) never answers; her call to 127.0.0.1:9 made at once after
// "apply". The lookup times out after 75 s (the resolver's five-second first wait, doubled at
// each of its four tries), and the server gives up as for a name that does not resolve: the
// call goes out with its local address a few seconds later, and alice's registration fails
// with the STUN error.
int StunNameNeverAnswered() {
  CHILD_CHECK(std::system("ip addr add 198.51.100.1/32 dev lo") == 0, 1);
  std::string resolver = peertest::TempPattern("vorlan-resolv-");
  const int file = ::mkstemp(resolver.data());
  CHILD_CHECK(file >= 0, 2);
  const std::string text = "nameserver 127.0.0.1\n";
  const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(file);
  const bool mounted = written && peertest::EnterPrivateMountNamespace() &&
                       ::mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(resolver.c_str());  // the bind holds the file
  CHILD_CHECK(mounted, 3);
  const struct Silent {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Silent() {
      if (fd >= 0) ::close(fd);
    }
  } silent;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  CHILD_CHECK(silent.fd >= 0 && ::bind(silent.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0, 4);
  peertest::LoopbackCapture toTarget(9);
  CHILD_CHECK(toTarget.ok(), 5);

  ServedProgram program;
  CHILD_CHECK(program.pid > 0, 6);
  AccountClient client;  // it follows the accounts from its opening on
  CHILD_CHECK(client.Open(program.port), 7);
  CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                      .find(R"("result":0)") != std::string::npos,
              8);
  const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
  const size_t before = client.callbacks.size();
  CHILD_CHECK(!accounts.empty() &&
                  client.Execute(accounts, "addAccount",
                                 std::string(R"(0,"alice","alice@198.51.100.1","secret","","","",)") + kListCallback)
                          .find(R"("result":0)") != std::string::npos,
              9);
  const std::string account = ObjectReportedTo(client.callbacks, before, kListCallback);
  const std::string stun = account.empty() ? "" : ObjectOf(client.Get(account, "optionsSTUN"));
  CHILD_CHECK(!stun.empty() && client.Set(stun, "STUNMode", "2") && client.Set(stun, "host", R"("stun.vorlan.invalid")") &&
                  client.Set(stun, "port", "3478") && client.Set(account, "useRport", "false") &&
                  client.Set(accounts, "defaultAccount", account),
              10);
  const size_t applied = client.callbacks.size();
  CHILD_CHECK(client.Execute(account, "apply").find("error") == std::string::npos, 11);
  const std::string call = CreateCallTo(client, "sip:nobody@127.0.0.1:9", applied);
  const Clock::time_point madeAt = Clock::now();
  CHILD_CHECK(!call.empty(), 12);

  std::string invite;
  while (invite.empty() && Clock::now() - madeAt < std::chrono::seconds(90))
    client.AnswerUntil([&] {
      for (const std::string& d : toTarget.Drain())
        if (d.rfind("INVITE ", 0) == 0) invite = d;
      return !invite.empty() || Clock::now() - madeAt > std::chrono::seconds(90);
    });
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - madeAt);
  std::fprintf(stderr, "INVITE after %lld ms\n", static_cast<long long>(took.count()));
  CHILD_CHECK(!invite.empty() && took < std::chrono::seconds(75 + 8), 13);
  CHILD_CHECK(invite.find("\r\nc=IN IP4 198.51.100.1\r\n") != std::string::npos ||
                  invite.find("\r\nc=IN IP4 127.0.0.1\r\n") != std::string::npos,
              14);
  // The registration's failure: an "account" event whose error is the STUN error.
  bool stunError = false;
  client.AnswerUntil([&] {
    std::smatch match;
    const std::regex regState(R"re("reg_state",(\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
    for (const std::string& c : CallbacksSince(client, applied))
      if (std::regex_search(c, match, regState) && client.Get(match[1].str(), "layerCode") == "57") stunError = true;
    return stunError;
  });
  CHILD_CHECK(stunError, 15);
  CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 16);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, applied), call), "removed"); }), 17);
  CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 18);
  CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 19);
  program.reaper.Release();
  return 0;
}

TEST(HeadlessStun, AStunNameThatIsNeverAnsweredIsTheServerGivingUp) {
  ExpectPassed(peertest::InLoopbackNamespace(StunNameNeverAnswered));
}

}  // namespace
}  // namespace headless
