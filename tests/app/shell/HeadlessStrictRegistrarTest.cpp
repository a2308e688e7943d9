// The program against a registrar strict as many in the field are (HeadlessStrictRegistrar.h):
// nonces that serve one answer and challenges that never say stale, so that each refresh is
// challenged anew, over UDP, TCP and TLS, to the account's server and through its outbound
// proxy; a password the server refuses, which no request of the account sends again until
// the person registers it; and redirects that would take a TLS account off TLS, a TCP one to
// UDP, or go through the outbound proxy. Each row in a network namespace of its own, through
// the real headless program and a JSON-RPC client.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "HeadlessStrictRegistrar.h"
#include "peer/iax2_registrar.h"

namespace {

using namespace headless;

// Six accounts at once, granted 25 s (a refresh 20 s after each grant): UDP, TCP and TLS, each
// to its server and through the registrar as its outbound proxy (as the README sets it up).
// Watched over 45 s, at least two refreshes each: every refresh's 401 is
// answered in the same registration (one Call-ID, one Contact, CSeq counting on), and the
// account reads registered throughout.
TEST(HeadlessStrictRegistrar, OneTimeNoncesAreAnsweredWithinEachRegistration) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server(true);
    CHILD_CHECK(server.kamailio.ok(), 1);
    ServedProgram program(server.TrustingConfig());
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    struct Row {
      const char* user;
      int transport;
      bool viaProxy;
      std::string account;
    };
    std::vector<Row> rows = {{"udpserver", 0, false, ""}, {"udpproxy", 0, true, ""},   {"tcpserver", 1, false, ""},
                             {"tcpproxy", 1, true, ""},   {"tlsserver", 2, false, ""}, {"tlsproxy", 2, true, ""}};
    for (Row& r : rows) {
      const std::string hostPort =
          "127.0.0.1:" + std::to_string(r.transport == 2 ? server.kamailio.tlsPort() : server.kamailio.port());
      r.account = client.Add(r.user, std::string(r.user) + "@" + (r.viaProxy ? "127.0.0.1" : hostPort), "secret",
                             r.viaProxy ? hostPort : "", r.transport);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 4);
    }
    std::vector<std::string> watched;
    for (const Row& r : rows) watched.push_back(r.account);
    CHILD_CHECK(client.AnswerUntil([&] {
      return std::all_of(watched.begin(), watched.end(),
                         [&](const std::string& a) { return client.Get(a, "state") == "3"; });
    }),
                5);
    // A registration over a connection binds the address the registrar saw once at its start.
    client.Watch(std::chrono::seconds(3));
    const double start = WallSeconds();
    std::vector<std::string> left(rows.size());
    client.Watch(std::chrono::seconds(45), watched, "3", &left);
    const std::string log = server.kamailio.log();
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::vector<Logged> sent;
      for (const Logged& l : LoggedRequests(log, r.user))
        if (l.method == "REGISTER" && l.time >= start) sent.push_back(l);
      size_t granted = 0;
      std::set<std::string> callIds, contacts;
      bool counting = true;
      for (size_t k = 0; k < sent.size(); ++k) {
        callIds.insert(sent[k].callId);
        contacts.insert(sent[k].contact);
        if (sent[k].answer == 200) ++granted;
        if (k > 0 && sent[k].cseq != sent[k - 1].cseq + 1) counting = false;
      }
      std::fprintf(stderr, "%s: %zu REGISTERs, %zu granted, %zu Call-IDs, %zu Contacts, states left: %s\n", r.user,
                   sent.size(), granted, callIds.size(), contacts.size(), left[i].c_str());
      for (const Logged& l : sent)
        std::fprintf(stderr, "  %.3f %s %ld %s %d\n", l.time - start, l.callId.c_str(), l.cseq, l.contact.c_str(),
                     l.answer);
      CHILD_CHECK(granted >= 2, 10 + static_cast<int>(i) * 10);
      CHILD_CHECK(callIds.size() == 1 && contacts.size() == 1, 11 + static_cast<int>(i) * 10);
      CHILD_CHECK(counting, 12 + static_cast<int>(i) * 10);
      // Each refresh is challenged: the answers are the registrar's, not a lucky reuse.
      CHILD_CHECK(std::count_if(sent.begin(), sent.end(), [](const Logged& l) { return l.answer == 401; }) >= 2,
                  13 + static_cast<int>(i) * 10);
      CHILD_CHECK(left[i].empty(), 14 + static_cast<int>(i) * 10);
      CHILD_CHECK(client.Get(client.ErrorsOf(r.account).back(), "isError") == "false", 15 + static_cast<int>(i) * 10);
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// The requests of user logged from `from` on (seconds since the epoch).
std::vector<Logged> SentSince(const std::string& log, const std::string& user, double from) {
  std::vector<Logged> found;
  for (const Logged& l : LoggedRequests(log, user))
    if (l.time >= from) found.push_back(l);
  return found;
}

// A password the server refuses from the start (it was changed there), on an account with
// the registrar as its server, its mailbox subscribed at once (the default), and on one set
// up as the README shows (the registrar as outbound proxy, the mailbox subscribed once
// registered). The REGISTER's first refusal is tried again 2 s later without telling it, the
// second is told once ("Unauthorized" in the account's error record, one new row in its
// history). Watched for 40 s after it, as long as the mailbox subscription's own retries
// take to come twice (10 s and 30 s after its refusal): no request of the accounts carries
// an answer, nor does a subscription go again. The server takes the password back and the
// person asks to register: the REGISTER goes at once, the account registers and its mailbox
// subscription goes out and is taken.
TEST(HeadlessStrictRegistrar, ARefusedPasswordIsSentByNoRequestUntilRegisterIsAsked) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server;
    CHILD_CHECK(server.kamailio.ok() && server.Lock(true), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string registrar = "127.0.0.1:" + std::to_string(server.kamailio.port());
    struct Row {
      const char* user;
      std::string address, proxy, account;
    } rows[] = {{"alice", "alice@" + registrar, "", ""}, {"bob", "bob@127.0.0.1", registrar, ""}};
    for (Row& r : rows) {
      r.account = client.Add(r.user, r.address, "secret", r.proxy, 0);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 4);
    }
    const auto refused = [&](const std::string& account) {
      const std::vector<std::string> errors = client.ErrorsOf(account);
      return !errors.empty() && client.Get(errors.back(), "layerCode") == "401";
    };
    CHILD_CHECK(client.AnswerUntil([&] { return refused(rows[0].account) && refused(rows[1].account); }), 5);
    client.Watch(std::chrono::seconds(40));
    const std::string log = server.kamailio.log();
    int step = 10;
    for (const Row& r : rows) {
      CHILD_CHECK(client.Get(r.account, "state") == "1", step);
      CHILD_CHECK(client.Get(client.ErrorsOf(r.account).back(), "text") == R"("Unauthorized")", step + 1);
      const std::vector<Logged> all = LoggedRequests(log, r.user);
      std::vector<Logged> registers;
      for (const Logged& l : all)
        if (l.method == "REGISTER") registers.push_back(l);
      for (const Logged& l : all)
        std::fprintf(stderr, "  %s %.3f %s %s %s %d\n", r.user, l.time - all.front().time, l.method.c_str(),
                     l.event.c_str(), l.Answered() ? "answered" : "-", l.answer);
      // Two tries, each a 401 round and the refusal of its answer, 2 s apart.
      CHILD_CHECK(registers.size() == 4, step + 2);
      CHILD_CHECK(registers[2].time - registers[1].time >= 1.5, step + 3);
      // One refusal told: one new row in the account's history.
      CHILD_CHECK(client.Get(r.account, "historyNewCount") == "1", step + 4);
      // After the refusal, nothing of the account's carries an answer; the mailbox waits.
      const double last = registers.back().time;
      for (const Logged& l : all)
        if (l.time > last + 0.01) CHILD_CHECK(!l.Answered() && l.method != "SUBSCRIBE", step + 5);
      step += 10;
    }

    CHILD_CHECK(server.Lock(false), 40);
    for (const Row& r : rows) {
      const double asked = WallSeconds();
      CHILD_CHECK(client.Execute(r.account, "register").find(R"("result":0)") != std::string::npos, step);
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(r.account, "state") == "3"; }), step + 1);
      const std::vector<Logged> again = SentSince(server.kamailio.log(), r.user, asked);
      CHILD_CHECK(!again.empty() && again.front().method == "REGISTER", step + 2);
      std::fprintf(stderr, "%s: the REGISTER %.3f s after \"register\"\n", r.user, again.front().time - asked);
      CHILD_CHECK(again.front().time - asked < 1.5, step + 3);
      CHILD_CHECK(client.AnswerUntil([&] {
        for (const Logged& l : SentSince(server.kamailio.log(), r.user, asked))
          if (l.method == "SUBSCRIBE" && l.event == "message-summary" && l.answer == 200) return true;
        return false;
      }),
                  step + 4);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// UDP and TCP sockets on the registrar's trap port: what reaches them, counted at the end.
class Trap {
 public:
  explicit Trap(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bound_ = ::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
             ::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(tcp_, 16) == 0;
  }
  ~Trap() {
    ::close(udp_);
    ::close(tcp_);
  }
  bool bound() const { return bound_; }
  // Datagrams and connections that came so far.
  int Arrivals() {
    char buffer[65536];
    while (::recv(udp_, buffer, sizeof buffer, 0) >= 0) ++arrivals_;
    for (int c; (c = ::accept(tcp_, nullptr, nullptr)) >= 0; ++arrivals_) ::close(c);
    return arrivals_;
  }

 private:
  int udp_ = -1;
  int tcp_ = -1;
  bool bound_ = false;
  int arrivals_ = 0;
};

// A TLS registrar that answers the REGISTER with 302 to UDP or TCP (the transport in either
// letter case), to accounts with it as their server and as their outbound proxy: nothing
// reaches the target named, and each attempt ends not registered with the 302, its reason
// naming the target not followed, its timed retry again over TLS. A TCP account sent to UDP
// registers there, its Contact reading UDP; a UDP account with the registrar as outbound
// proxy goes straight to the registrar named and registers there. A UDP account sent to a
// registrar that does not answer ends with the time-out and the redirect in its reason.
TEST(HeadlessStrictRegistrar, RedirectsKeepTlsAndGoWhereTheyNameThroughAProxyToo) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server(true);
    CHILD_CHECK(server.kamailio.ok(), 1);
    Trap trap(server.trapPort);
    CHILD_CHECK(trap.bound(), 2);
    ServedProgram program(server.TrustingConfig());
    CHILD_CHECK(program.pid > 0, 3);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 4);
    const std::string tls = "127.0.0.1:" + std::to_string(server.kamailio.tlsPort());
    const std::string plain = "127.0.0.1:" + std::to_string(server.kamailio.port());
    struct Row {
      const char* user;
      int transport;
      bool viaProxy;
      std::string account;
    } kept[] = {{"trap-udp-server", 2, false, ""},
                {"trap-UDP-proxy", 2, true, ""},
                {"trap-tcp-server", 2, false, ""},
                {"trap-TCP-proxy", 2, true, ""}};
    for (Row& r : kept) {
      r.account = client.Add(r.user, std::string(r.user) + "@" + (r.viaProxy ? "127.0.0.1" : tls), "secret",
                             r.viaProxy ? tls : "", r.transport);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 5);
    }
    const std::string tcp = client.Add("moved-tcp", "moved-tcp@" + plain, "secret", "", 1);
    const std::string proxied = client.Add("moved-proxy", "moved-proxy@127.0.0.1", "secret", plain, 0);
    CHILD_CHECK(!tcp.empty() && client.Apply(tcp) && !proxied.empty() && client.Apply(proxied), 6);
    const auto endedWith = [&](const std::string& account, const char* code) {
      const std::vector<std::string> errors = client.ErrorsOf(account);
      return !errors.empty() && client.Get(errors.back(), "layerCode") == code;
    };
    CHILD_CHECK(client.AnswerUntil([&] {
      return std::all_of(std::begin(kept), std::end(kept), [&](const Row& r) { return endedWith(r.account, "302"); }) &&
             client.Get(tcp, "state") == "3" && client.Get(proxied, "state") == "3";
    }),
                7);
    // Their timed retries, 2 s on, go to the TLS registrar again.
    client.Watch(std::chrono::seconds(4));
    const std::string log = server.kamailio.log();
    CHILD_CHECK(trap.Arrivals() == 0, 8);
    int step = 10;
    for (const Row& r : kept) {
      const std::string reason = client.Get(client.ErrorsOf(r.account).back(), "text");
      std::fprintf(stderr, "%s: %s\n", r.user, reason.c_str());
      const std::string transport = std::string(r.user).substr(5, 3);
      CHILD_CHECK(reason.find("Moved Temporarily (not followed to sip:127.0.0.1:" + std::to_string(server.trapPort) +
                              ";transport=" + transport) != std::string::npos,
                  step);
      std::vector<Logged> sent;
      for (const Logged& l : LoggedRequests(log, r.user))
        if (l.method == "REGISTER") sent.push_back(l);
      CHILD_CHECK(sent.size() >= 2, step + 1);
      for (const Logged& l : sent) CHILD_CHECK(l.proto == "tls" && l.answer == 302, step + 2);
      step += 10;
    }
    const struct {
      const char* user;
      const char* contactTransport;
    } moved[] = {{"moved-tcp", "transport=udp"}, {"moved-proxy", "transport=udp"}};
    for (const auto& m : moved) {
      std::vector<Logged> sent;
      for (const Logged& l : LoggedRequests(log, m.user))
        if (l.method == "REGISTER") sent.push_back(l);
      CHILD_CHECK(!sent.empty() && sent.front().answer == 302 && sent.front().port == server.kamailio.port(), step);
      for (size_t i = 1; i < sent.size(); ++i) {
        std::fprintf(stderr, "%s: %s %d %s\n", m.user, sent[i].proto.c_str(), sent[i].port, sent[i].contact.c_str());
        CHILD_CHECK(sent[i].port == server.movedPort && sent[i].proto == "udp", step + 1);
        CHILD_CHECK(sent[i].contact.find(m.contactTransport) != std::string::npos, step + 2);
      }
      CHILD_CHECK(sent.back().answer == 200, step + 3);
      step += 10;
    }

    const std::string lost = client.Add("trap-udp-plain", "trap-udp-plain@" + plain, "secret", "", 0);
    CHILD_CHECK(!lost.empty() && client.Apply(lost), 80);
    CHILD_CHECK(client.AnswerUntil([&] { return endedWith(lost, "408"); }), 81);
    const std::string reason = client.Get(client.ErrorsOf(lost).back(), "text");
    std::fprintf(stderr, "trap-udp-plain: %s\n", reason.c_str());
    CHILD_CHECK(reason == "\"Request Timeout (after a redirect to sip:127.0.0.1:" + std::to_string(server.trapPort) +
                              ";transport=udp)\"",
                82);
    CHILD_CHECK(trap.Arrivals() > 0, 83);
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// A registrar that sends the account back and forth, as its outbound proxy (as the README sets
// it up): each try is one REGISTER there and one to the registrar it names, straight, and the
// tries back off 2, 4 and 8 s (each drawn up to twice that) as without a proxy, and the fifth
// waits 16 s more, where the proxy's turn started them over at 2 s every fourth try.
TEST(HeadlessStrictRegistrar, RedirectsEndingTheAttemptBackOffThroughAProxyToo) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string plain = "127.0.0.1:" + std::to_string(server.kamailio.port());
    const std::string account = client.Add("pingpong", "pingpong@127.0.0.1", "secret", plain, 0);
    CHILD_CHECK(!account.empty() && client.Apply(account), 4);
    const auto triesAtTheProxy = [&] {
      size_t n = 0;
      for (const Logged& l : LoggedRequests(server.kamailio.log(), "pingpong")) n += l.port == server.kamailio.port();
      return n;
    };
    // The fourth try comes 14 to 28 s after the first; the fifth 16 to 32 s after that, not 2.
    for (int second = 0; second < 40 && triesAtTheProxy() < 4; ++second) client.Watch(std::chrono::seconds(1));
    client.Watch(std::chrono::seconds(8));
    const std::vector<Logged> sent = LoggedRequests(server.kamailio.log(), "pingpong");
    std::vector<double> tries;
    for (const Logged& l : sent) {
      std::fprintf(stderr, "%.3f %d\n", l.time - sent.front().time, l.port);
      if (l.port == server.kamailio.port())
        tries.push_back(l.time);
      else
        CHILD_CHECK(l.port == server.movedPort, 5);
    }
    CHILD_CHECK(sent.size() == 2 * tries.size(), 6);
    CHILD_CHECK(tries.size() == 4, 7);
    CHILD_CHECK(tries[1] - tries[0] >= 1.5 && tries[2] - tries[1] >= 3.5 && tries[3] - tries[2] >= 7.5, 8);
    CHILD_CHECK(client.Get(client.ErrorsOf(account).back(), "layerCode") == "302", 9);
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// An IAX2 account whose password the registrar refuses (REGREJ): tried once more 2 s later
// without telling it, then told ("Registration Refused") and no more REGREQs in the 14 s
// after (the back-off would have tried at 4 and 8 s), until the person asks to register,
// which tries again at once.
TEST(HeadlessStrictRegistrar, AnIax2PasswordRefusedIsNotTriedAgainUntilRegisterIsAsked) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Iax2Registrar refusing({"alice", "another secret"});
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 2);
    const size_t before = client.callbacks.size();
    const std::string reply = client.Execute(
        client.accounts, "addAccount",
        "1,\"alice\",\"alice\",\"secret\",\"127.0.0.1:" + std::to_string(ntohs(refusing.address().sin_port)) +
            "\",\"\",\"\"," + kListCallback);
    CHILD_CHECK(reply.find(R"("result":0)") != std::string::npos, 3);
    const std::string account = ObjectReportedTo(client.callbacks, before, kListCallback);
    CHILD_CHECK(!account.empty() && client.Apply(account), 4);
    const auto told = [&] {
      const std::vector<std::string> errors = client.ErrorsOf(account);
      return !errors.empty() && client.Get(errors.back(), "layerCode") == "29";
    };
    CHILD_CHECK(client.AnswerUntil(told), 5);
    CHILD_CHECK(refusing.rejections() == 2, 6);
    CHILD_CHECK(client.Get(client.ErrorsOf(account).back(), "text") == R"("Registration Refused")", 7);
    CHILD_CHECK(client.Get(account, "historyNewCount") == "1", 8);
    client.Watch(std::chrono::seconds(14));
    CHILD_CHECK(refusing.rejections() == 2, 9);
    CHILD_CHECK(client.Get(account, "state") == "1", 10);
    CHILD_CHECK(client.Execute(account, "register").find(R"("result":0)") != std::string::npos, 11);
    CHILD_CHECK(client.AnswerUntil([&] { return refusing.rejections() == 3; }), 12);
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

}  // namespace
