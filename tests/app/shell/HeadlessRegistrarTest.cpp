// The program against a registrar and proxy that answer as servers in the field may
// (kamailio/field_registrar.cfg.in), through the real headless program and a JSON-RPC client,
// each row in a network namespace of its own: challenges in a realm that is not the host of
// the address, for the REGISTER and for a call's INVITE (the proxy's 407), answered with the
// account's credentials; a 503's Retry-After waited for, ten accounts sent away together
// coming back spread past it; a refused password and a 403 ending the account's tries until the
// person changes or registers it; a registrar's 302 followed once; a TLS handshake the server's
// port does not take, told as such; a connection the registrar resets and the next one never
// answered, left for a new one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessRegistrarClient.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"
#include "peer/peer_port.h"

namespace {

using namespace headless;
using Clock = std::chrono::steady_clock;

// kamailio with the field configuration; movedPort: its second port, which "moved" is sent to.
// The rows of other mends take the host of the address as the realm.
struct FieldRegistrar {
  explicit FieldRegistrar(const std::string& realm = "127.0.0.1", int retryAfter = 6)
      : movedPort(peertest::FreeLoopbackPort()),
        kamailio("tests/app/shell/kamailio/field_registrar.cfg.in",
                 {{"MOVED_PORT", std::to_string(movedPort)},
                  {"REALM", realm},
                  {"PROXY_REALM", "calls"},
                  {"RETRY_AFTER", std::to_string(retryAfter)}}) {}
  const int movedPort;
  peertest::Kamailio kamailio;
};

// One REGISTER as kamailio logged it.
struct Register {
  std::string user;
  int port;
  double time;  // seconds
  int answer;
};
std::vector<Register> Registers(const std::string& log, const std::string& user) {
  static const std::regex line(R"re(field: REGISTER (\S+) port ([0-9]+) time ([0-9.]+) answered ([0-9]+))re");
  std::vector<Register> found;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    if ((*it)[1].str() == user)
      found.push_back({user, std::stoi((*it)[2].str()), std::stod((*it)[3].str()), std::stoi((*it)[4].str())});
  return found;
}

// A registrar whose realm is a word of its own, or its host with the port: the REGISTER is
// answered with the account's credentials and registers. The proxy then challenges alice's
// INVITE to bob (baresip, registered there) with 407 in a third realm: answered too, the call
// reaches bob, who answers.
TEST(HeadlessRegistrar, ChallengesOfAnotherRealmAreAnswered) {
  for (const char* realm : {"edge", "host"}) {
    SCOPED_TRACE(realm);
    ExpectPassed(peertest::InLoopbackNamespace([realm] {
      FieldRegistrar server(realm);
      CHILD_CHECK(server.kamailio.ok(), 1);
      const int port = server.kamailio.port();
      baresiptest::Process bob;
      CHILD_CHECK(StartBaresip(bob, "bob", port, "auto"), 2);
      ServedProgram program;
      CHILD_CHECK(program.pid > 0, 3);
      RegistrarClient client;
      CHILD_CHECK(client.OpenList(program.port), 4);
      CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                          .find(R"("result":0)") != std::string::npos,
                  5);
      const std::string alice = client.AddAndApply("alice", "alice@127.0.0.1", "secret",
                                                   "127.0.0.1:" + std::to_string(port));
      CHILD_CHECK(!alice.empty(), 6);
      const bool registered = client.AnswerUntil([&] { return client.Get(alice, "state") == "3"; });
      if (!registered) std::fprintf(stderr, "kamailio:\n%s\n", server.kamailio.log().c_str());
      CHILD_CHECK(registered, 7);
      const std::vector<Register> rounds = Registers(server.kamailio.log(), "alice");
      CHILD_CHECK(rounds.size() >= 2 && rounds.front().answer == 401 && rounds.back().answer == 200, 8);
      int attempt = 0;
      CHILD_CHECK(OptionsThroughProxy(port, ++attempt) != 404, 9);

      const auto end = Clock::now() + std::chrono::seconds(30);
      while (bob.Log().find("200 OK") == std::string::npos && Clock::now() < end) ::poll(nullptr, 0, 50);
      CHILD_CHECK(bob.Log().find("200 OK") != std::string::npos, 10);
      CHILD_CHECK(client.Execute(alice, "createCall", std::string(R"("bob",false,"",)") + kCreateCallback)
                          .find(R"("result":0)") != std::string::npos,
                  11);
      const std::string call = CreatedCall(client.callbacks);
      CHILD_CHECK(!call.empty(), 12);
      CHILD_CHECK(client.AnswerUntil([&] {
        const std::vector<std::string> events = CallEvents(client.callbacks, call);
        return Has(events, "accepted") || Has(events, "hangup");
      }),
                  13);
      CHILD_CHECK(Has(CallEvents(client.callbacks, call), "accepted"), 14);
      const std::string log = server.kamailio.log();
      CHILD_CHECK(log.find("field: INVITE answered 407") != std::string::npos, 15);
      CHILD_CHECK(log.find("field: INVITE authorized") != std::string::npos, 16);
      client.Execute(call, "hangup");
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "hangup"); }), 17);
      CHILD_CHECK(StopProgram(program), 18);
      return 0;
    }));
  }
}

// 503 with "Retry-After: 6 (maintenance);duration=60", then 503 without: the second REGISTER
// goes no sooner than the 6 s asked for (the back-off alone would send it after 2 s), the third
// after the back-off's next step (4 s), and the account registers. Ten accounts refused beside
// it with "Retry-After: 6" come back spread past it: each tries again no sooner than 6 s and
// within the window after it (6 s long), and their second REGISTERs span more than a second,
// where all came back within 30 ms at exactly 6 s.
TEST(HeadlessRegistrar, RetryAfterIsWaitedFor) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FieldRegistrar server("127.0.0.1", 6);
    CHILD_CHECK(server.kamailio.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string proxy = "127.0.0.1:" + std::to_string(server.kamailio.port());
    const std::string busy = client.AddAndApply("busy", "busy@127.0.0.1", "secret", proxy);
    CHILD_CHECK(!busy.empty(), 4);
    std::vector<std::string> crowd;
    for (int i = 0; i < 10; ++i) {
      const std::string user = "crowd" + std::to_string(i);
      crowd.push_back(client.AddAndApply(user, user + "@127.0.0.1", "secret", proxy));
      CHILD_CHECK(!crowd.back().empty(), 4);
    }
    CHILD_CHECK(client.AnswerUntil([&] {
      return client.Get(busy, "state") == "3" &&
             std::all_of(crowd.begin(), crowd.end(), [&](const std::string& a) { return client.Get(a, "state") == "3"; });
    }),
                5);
    const std::string log = server.kamailio.log();
    const std::vector<Register> sent = Registers(log, "busy");
    CHILD_CHECK(sent.size() >= 3 && sent[0].answer == 503 && sent[1].answer == 503 && sent[2].answer != 503, 6);
    std::fprintf(stderr, "REGISTERs after %.3f and %.3f s\n", sent[1].time - sent[0].time, sent[2].time - sent[1].time);
    CHILD_CHECK(sent[1].time - sent[0].time >= 5.9, 7);
    CHILD_CHECK(sent[2].time - sent[1].time >= 3.9, 8);
    double first = 1e18, last = 0;
    for (int i = 0; i < 10; ++i) {
      const std::vector<Register> again = Registers(log, "crowd" + std::to_string(i));
      CHILD_CHECK(again.size() >= 2 && again[0].answer == 503 && again[1].answer != 503, 9);
      const double waited = again[1].time - again[0].time;
      std::fprintf(stderr, "crowd%d tried again after %.3f s\n", i, waited);
      CHILD_CHECK(waited >= 5.9 && waited < 12.5, 10);
      first = std::min(first, again[1].time);
      last = std::max(last, again[1].time);
    }
    std::fprintf(stderr, "the second REGISTERs span %.3f s\n", last - first);
    CHILD_CHECK(last - first > 1.0, 11);
    CHILD_CHECK(StopProgram(program), 12);
    return 0;
  }));
}

// A wrong password and a registrar's 403, applied together and watched for 40 s (the back-off
// alone would have tried again at 2, 6, 14 and 30 s): the 403 is sent once, the password is
// retried once after its first refusal and no more after its second; both accounts end not
// registered with the registrar's answer in their error record. The right password applied
// registers, and "register" tries the refused account again, once.
TEST(HeadlessRegistrar, ARefusedPasswordAndAForbiddenEndTheirTries) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FieldRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    const std::string proxy = "127.0.0.1:" + std::to_string(server.kamailio.port());
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string alice = client.AddAndApply("alice", "alice@127.0.0.1", "wrong", proxy);
    const std::string blocked = client.AddAndApply("blocked", "blocked@127.0.0.1", "secret", proxy);
    CHILD_CHECK(!alice.empty() && !blocked.empty(), 4);
    client.Watch(std::chrono::seconds(40));
    const std::vector<Register> refused = Registers(server.kamailio.log(), "alice");
    const std::vector<Register> forbidden = Registers(server.kamailio.log(), "blocked");
    std::fprintf(stderr, "in 40 s: %zu REGISTERs of alice, %zu of blocked\n", refused.size(), forbidden.size());
    // Two tries, each a 401 round and the refusal of its answer.
    CHILD_CHECK(refused.size() == 4, 5);
    CHILD_CHECK(std::all_of(refused.begin(), refused.end(), [](const Register& r) { return r.answer == 401; }), 6);
    CHILD_CHECK(forbidden.size() == 1 && forbidden[0].answer == 403, 7);
    const struct {
      const std::string& account;
      const char* code;
      const char* text;
    } ends[] = {{alice, "401", R"("Unauthorized")"}, {blocked, "403", R"("Forbidden")"}};
    int step = 10;
    for (const auto& e : ends) {
      CHILD_CHECK(client.Get(e.account, "state") == "1", step);
      const std::string error = client.ErrorOf(e.account);
      CHILD_CHECK(client.Get(error, "isError") == "true", step + 1);
      CHILD_CHECK(client.Get(error, "layerCode") == e.code, step + 2);
      CHILD_CHECK(client.Get(error, "text") == e.text, step + 3);
      step += 10;
    }

    CHILD_CHECK(client.Set(alice, "password", R"("secret")"), 30);
    CHILD_CHECK(client.Execute(alice, "apply").find(R"("result":{"type":"empty"})") != std::string::npos, 31);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(alice, "state") == "3"; }), 32);
    CHILD_CHECK(client.Execute(blocked, "register").find(R"("result":0)") != std::string::npos, 33);
    CHILD_CHECK(client.AnswerUntil([&] { return Registers(server.kamailio.log(), "blocked").size() == 2; }), 34);
    client.Watch(std::chrono::seconds(5));
    CHILD_CHECK(Registers(server.kamailio.log(), "blocked").size() == 2, 35);
    CHILD_CHECK(client.Get(blocked, "state") == "1", 36);
    CHILD_CHECK(StopProgram(program), 37);
    return 0;
  }));
}

// The account's registrar answers 302 naming its other port: the phone registers there and is
// reached through it. A registrar that sends the account back is not followed a second time:
// the attempt ends with "Moved Temporarily" after one REGISTER at each port.
TEST(HeadlessRegistrar, ARegistrarsRedirectIsFollowedOnce) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FieldRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    const int port = server.kamailio.port();
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string address = "@127.0.0.1:" + std::to_string(port);
    const std::string moved = client.AddAndApply("moved", "moved" + address, "secret", "");
    CHILD_CHECK(!moved.empty(), 4);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(moved, "state") == "3"; }), 5);
    const std::vector<Register> sent = Registers(server.kamailio.log(), "moved");
    CHILD_CHECK(sent.size() >= 2 && sent[0].port == port && sent[0].answer == 302, 6);
    CHILD_CHECK(sent.back().port == server.movedPort && sent.back().answer == 200, 7);
    int attempt = 0;
    CHILD_CHECK(OptionsThroughProxy(port, ++attempt, "moved") != 404, 8);

    const std::string pingpong = client.AddAndApply("pingpong", "pingpong" + address, "secret", "");
    CHILD_CHECK(!pingpong.empty(), 10);
    CHILD_CHECK(client.AnswerUntil([&] {
      const std::string error = client.ErrorOf(pingpong);
      return !error.empty() && client.Get(error, "layerCode") == "302";
    }),
                11);
    CHILD_CHECK(client.Get(client.ErrorOf(pingpong), "text") == R"("Moved Temporarily")", 12);
    const std::vector<Register> bounced = Registers(server.kamailio.log(), "pingpong");
    CHILD_CHECK(bounced.size() >= 2 && bounced[0].port == port && bounced[1].port == server.movedPort, 13);
    // Anything after is the timed retry, which starts over at the account's registrar.
    CHILD_CHECK(bounced.size() == 2 || (bounced[2].port == port && bounced[2].time - bounced[1].time >= 1.5), 14);
    CHILD_CHECK(StopProgram(program), 15);
    return 0;
  }));
}

// A registrar that redirects the account to its other port, which challenges in a realm of its
// own ("edge", not the account's): the account's password does not go there, and the attempt
// ends with a reason that says why ("Unauthorized" alone blamed a password never sent).
TEST(HeadlessRegistrar, ARedirectedRegistrarsOwnRealmIsToldAsNotAnswered) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FieldRegistrar server("edge");
    CHILD_CHECK(server.kamailio.ok(), 1);
    const int port = server.kamailio.port();
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string moved = client.AddAndApply("moved", "moved@127.0.0.1:" + std::to_string(port), "secret", "");
    CHILD_CHECK(!moved.empty(), 4);
    CHILD_CHECK(client.AnswerUntil([&] {
      const std::string error = client.ErrorOf(moved);
      return !error.empty() && client.Get(error, "layerCode") == "401";
    }),
                5);
    const std::string reason = client.Get(client.ErrorOf(moved), "text");
    std::fprintf(stderr, "moved: %s\n", reason.c_str());
    CHILD_CHECK(reason == R"("Unauthorized (not answered after a redirect to sip:127.0.0.1:)" +
                              std::to_string(server.movedPort) + R"x(;transport=UDP: its realm \"edge\" is not the account's)")x",
                6);
    const std::vector<Register> sent = Registers(server.kamailio.log(), "moved");
    CHILD_CHECK(sent.size() >= 2 && sent[0].port == port && sent[0].answer == 302, 7);
    CHILD_CHECK(sent[1].port == server.movedPort && sent[1].answer == 401, 8);
    CHILD_CHECK(StopProgram(program), 9);
    return 0;
  }));
}

// A TCP socket listening on a free loopback port, which port is set to (0 when it could not).
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return fd;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A loopback TCP port that takes each connection and closes it at once: no TLS server there.
struct ClosingPort {
  ClosingPort() {
    fd = ListenOnLoopback(port);
    if (port == 0) return;
    thread = std::thread([this] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) ::close(::accept(fd, nullptr, nullptr));
      }
    });
  }
  ~ClosingPort() {
    stop = true;
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// TLS accounts whose server does not take the handshake: a port that closes each connection at
// once fails it with the stack's own 503 "TLS Handshake Failed", and a SIP server's plain TCP
// port (kamailio's), which holds the connection waiting for a message, times the REGISTER out
// naming the handshake, in the account's error record, where both read as a refused connection
// or a silent server do; an account whose port nobody listens on still reads "Service
// Unavailable".
TEST(HeadlessRegistrar, AFailedTlsHandshakeIsToldAsSuch) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FieldRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    ClosingPort closing;
    CHILD_CHECK(closing.port != 0, 2);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 3);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 4);
    const struct {
      const char* user;
      int port;
      const char* code;
      const char* text;
    } rows[] = {{"closing", closing.port, "503", R"("TLS Handshake Failed")"},
                {"plain", server.kamailio.port(), "408", R"x("Request Timeout (TLS handshake not completed)")x"},
                {"nobody", peertest::FreeLoopbackPort(), "503", R"("Service Unavailable")"}};
    int step = 10;
    for (const auto& r : rows) {
      const std::string account =
          client.Add(r.user, std::string(r.user) + "@127.0.0.1:" + std::to_string(r.port), "secret", "", 2);
      CHILD_CHECK(!account.empty() && client.Apply(account), step);
      const auto told = [&] {
        const std::string error = client.ErrorOf(account);
        return !error.empty() && client.Get(error, "layerCode") == r.code;
      };
      CHILD_CHECK(client.AnswerUntil(told), step + 1);
      const std::string text = client.Get(client.ErrorOf(account), "text");
      std::fprintf(stderr, "%s: %s\n", r.user, text.c_str());
      CHILD_CHECK(text == r.text, step + 2);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// A TCP front of the registrar that relays each connection to it, except that once told to it
// resets the connection it relays (RST) and then takes the next connection and never reads or
// answers it (a flow a middlebox lost); the connections after that are relayed again.
struct LosingFront {
  explicit LosingFront(int upstreamPort) : upstream(upstreamPort) {
    fd = ListenOnLoopback(port);
    if (port == 0) return;
    thread = std::thread([this] { Run(); });
  }
  ~LosingFront() {
    stop = true;
    if (thread.joinable()) thread.join();
    for (const Pair& p : pairs) {
      ::close(p.client);
      if (p.server >= 0) ::close(p.server);
    }
    ::close(fd);
  }
  void Run() {
    while (!stop) {
      if (resetNow.exchange(false)) {
        for (Pair& p : pairs) {
          if (p.server < 0) continue;
          const linger hard{1, 0};
          ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          ::close(p.client);
          ::close(p.server);
          p.client = p.server = -1;
        }
        silentNext = true;
      }
      std::vector<pollfd> polled{{fd, POLLIN, 0}};
      for (const Pair& p : pairs)
        if (p.server >= 0) polled.insert(polled.end(), {{p.client, POLLIN, 0}, {p.server, POLLIN, 0}});
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      if (polled[0].revents & POLLIN) {
        const int c = ::accept(fd, nullptr, nullptr);
        ++accepted;
        if (silentNext.exchange(false)) {
          pairs.push_back({c, -1});  // held, never read
        } else {
          const int u = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(static_cast<uint16_t>(upstream));
          if (::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pairs.push_back({c, u});
          else ::close(c), ::close(u);
        }
      }
      for (size_t i = 1; i < polled.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[8192];
        const ssize_t n = ::read(polled[i].fd, buf, sizeof buf);
        for (Pair& p : pairs) {
          if (p.server < 0 || (p.client != polled[i].fd && p.server != polled[i].fd)) continue;
          if (n <= 0) {
            ::close(p.client);
            ::close(p.server);
            p.client = p.server = -1;
          } else {
            (void)!::write(p.client == polled[i].fd ? p.server : p.client, buf, static_cast<size_t>(n));
          }
        }
      }
      pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.client < 0; }), pairs.end());
    }
  }
  struct Pair {
    int client, server;  // server -1: the silent one
  };
  const int upstream;
  int fd = -1;
  int port = 0;
  std::vector<Pair> pairs;  // the relay thread's
  std::atomic<bool> resetNow{false}, silentNext{false}, stop{false};
  std::atomic<int> accepted{0};
  std::thread thread;
};

// Over TCP the registrar resets the account's connection and its next one is taken and never
// answered: the REGISTER on it times out, which closes it, and the next try opens another,
// which is served: the account registers again within a few REGISTER time-outs, where it waited
// on the silent connection for ever, reading "registering" and 408.
TEST(HeadlessRegistrar, AConnectionThatNeverAnswersIsLeftForANewOne) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FieldRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    LosingFront front(server.kamailio.port());
    CHILD_CHECK(front.port != 0, 2);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 3);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 4);
    const std::string account =
        client.Add("lost", "lost@127.0.0.1:" + std::to_string(front.port), "secret", "", 1);
    CHILD_CHECK(!account.empty() && client.Apply(account), 5);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(account, "state") == "3"; }), 6);
    // As the registrar's log writes times: seconds since the epoch.
    const double reset = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    front.resetNow = true;
    CHILD_CHECK(client.AnswerUntil([&] { return front.accepted >= 2; }), 7);
    const auto again = [&] {
      for (const Register& r : Registers(server.kamailio.log(), "lost"))
        if (r.time > reset && r.answer == 200) return true;
      return false;
    };
    const bool registered = client.AnswerUntil([&] { return again() && client.Get(account, "state") == "3"; });
    for (const Register& r : Registers(server.kamailio.log(), "lost"))
      std::fprintf(stderr, "REGISTER %.3f s after the reset, answered %d\n", r.time - reset, r.answer);
    std::fprintf(stderr, "%d connections, state %s\n", front.accepted.load(), client.Get(account, "state").c_str());
    CHILD_CHECK(registered, 8);
    CHILD_CHECK(front.accepted >= 3, 9);
    CHILD_CHECK(StopProgram(program), 10);
    return 0;
  }));
}

}  // namespace
