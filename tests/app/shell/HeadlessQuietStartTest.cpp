// What the real headless program sends on its own: started with no account it resolves
// nothing and connects nowhere; with an account, its IP-version probe asks for the build's
// probe host once, and for nothing beside the account's own server when the build names none.
// Each program runs in a network namespace of the test's own whose resolver is 127.0.0.1 (a
// mount namespace binds a resolv.conf of the test's over the system's), so that every DNS
// question and every connection the program makes passes loopback, where a packet socket
// sees it.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <sys/mount.h>

#include <algorithm>
#include <optional>

#include "HeadlessProgram.h"
#include "app/base/InterProcess.h"
#include "peer/mount_namespace.h"

namespace {

using namespace headless;

// The host the probe resolves (the build's setting; empty: no probe).
constexpr char kProbeHost[] = VORLAN_IP_PROBE_HOST;

// Every packet on loopback from its opening on: the DNS questions (UDP to port 53, their
// names) and the TCP connections opened (SYN without ACK, their destination ports).
class LoopbackWatch {
 public:
  LoopbackWatch() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    const int size = 8 << 20;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::vector<std::string> questions;  // "name type", type 1 A, 28 AAAA
  std::vector<int> connections;        // destination ports

  // Takes in what passed since the last call.
  void Drain() {
    char buffer[65536];
    for (;;) {
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) return;
      if (from.sll_pkttype == PACKET_OUTGOING) continue;  // each packet once, as lo receives it
      size_t header = 0;
      int protocol = -1;
      if (n >= static_cast<ssize_t>(sizeof(iphdr)) && (buffer[0] >> 4) == 4) {
        header = reinterpret_cast<const iphdr*>(buffer)->ihl * 4u;
        protocol = reinterpret_cast<const iphdr*>(buffer)->protocol;
      } else if (n >= static_cast<ssize_t>(sizeof(ip6_hdr)) && ((buffer[0] >> 4) & 0xF) == 6) {
        header = sizeof(ip6_hdr);
        protocol = reinterpret_cast<const ip6_hdr*>(buffer)->ip6_nxt;
      }
      if (protocol == IPPROTO_TCP && static_cast<size_t>(n) >= header + sizeof(tcphdr)) {
        const auto* tcp = reinterpret_cast<const tcphdr*>(buffer + header);
        if (tcp->syn && !tcp->ack) connections.push_back(ntohs(tcp->dest));
      } else if (protocol == IPPROTO_UDP && static_cast<size_t>(n) >= header + sizeof(udphdr)) {
        const auto* udp = reinterpret_cast<const udphdr*>(buffer + header);
        if (ntohs(udp->dest) == 53) questions.push_back(Question(buffer + header + sizeof(udphdr), n - header - 8));
      }
    }
  }

 private:
  // The first question of a DNS message: its name and type.
  static std::string Question(const char* message, size_t length) {
    std::string name;
    size_t at = 12;
    while (at < length && message[at] != 0) {
      const size_t label = static_cast<unsigned char>(message[at]);
      if (at + 1 + label > length) return "?";
      name += (name.empty() ? "" : ".") + std::string(message + at + 1, label);
      at += 1 + label;
    }
    if (at + 3 > length) return name + " ?";
    return name + " " + std::to_string(static_cast<unsigned char>(message[at + 1]) << 8 |
                                       static_cast<unsigned char>(message[at + 2]));
  }
  int fd_ = -1;
};

// The namespace's resolver made 127.0.0.1 (a file of the sandbox bound over the system's).
bool ResolverOnLoopback(const Sandbox& sandbox) {
  const std::string file = sandbox.Root() + "/resolv.conf";
  WriteBytes(file, "nameserver 127.0.0.1\n");
  return peertest::EnterPrivateMountNamespace() &&
         ::mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// A SIP account registering on start-up at a registrar of 127.0.0.1 (nothing answers there).
std::string AccountSection(int port) {
  return "<accounts>\n  <account>\n    <name>office</name>\n    <protocol>sip</protocol>\n"
         "    <username>alice</username>\n    <password>pw</password>\n"
         "    <SIP_domain>127.0.0.1:" +
         std::to_string(port) + "</SIP_domain>\n    <register_on_startup>true</register_on_startup>\n"
         "  </account>\n</accounts>\n";
}

int Count(const std::vector<std::string>& items, const std::string& item) {
  return static_cast<int>(std::count(items.begin(), items.end(), item));
}

// The window watched: a minute, the user's measure. It holds the start, the engine's first
// timers (the deferred application of the IP-version preference runs at once), the first
// registration attempts and the 30 s refreshes that come after them.
constexpr auto kWatched = std::chrono::seconds(60);

// The program in a sandbox of its own (more Config.xml sections given), the resolver on
// loopback and the watch open before it starts.
struct WatchedProgram {
  explicit WatchedProgram(const std::string& sections = "")
      : port(peertest::FreeLoopbackPort()), sandbox(port, sections) {}
  // 0, or the failing step.
  int Start() {
    if (!ResolverOnLoopback(sandbox)) return 1;
    if (!watch.ok()) return 2;
    pid = StartServer(sandbox, port);
    reaper.emplace(pid);
    return pid > 0 ? 0 : 3;
  }
  // SIGTERM, and the program's end with status 0.
  bool Stop() {
    const bool ended = ::kill(pid, SIGTERM) == 0 && WaitForExit(pid, std::chrono::seconds(60)) == 0;
    reaper->Release();
    return ended;
  }
  const int port;
  Sandbox sandbox;
  LoopbackWatch watch;
  pid_t pid = -1;
  std::optional<Reaper> reaper;
};

// A TCP connection to the API, or to the single-instance port (is another instance running?).
bool OwnConnection(const WatchedProgram& program, int to) {
  const bool own = to == program.port || to == CInterProcess::GetSingleInstancePort(true) ||
                   to == CInterProcess::GetSingleInstancePort(false);
  if (!own) std::fprintf(stderr, "connection to port %d\n", to);
  return own;
}

// With no account: no DNS question and no connection but the test's own to the API.
int NoAccountNoTraffic() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram program;
    if (const int failed = program.Start()) return failed;
    WsTestClient client;  // the owner looks, as a user's page would
    CHILD_CHECK(client.Connect(program.port), 4);
    CHILD_CHECK(Call(client, Request(1, "authenticate", std::string("\"") + kToken + "\"")) == Result(1, "true"), 5);
    ::poll(nullptr, 0, static_cast<int>(std::chrono::milliseconds(kWatched).count()));
    LoopbackWatch& watch = program.watch;
    watch.Drain();
    for (const std::string& q : watch.questions) std::fprintf(stderr, "question: %s\n", q.c_str());
    CHILD_CHECK(watch.questions.empty(), 6);
    for (int to : watch.connections) CHILD_CHECK(OwnConnection(program, to), 7);
    CHILD_CHECK(program.Stop(), 8);
    return 0;
  });
}

// With an account: its registration resolves its server and, when the build names a probe
// host, starts the probe, which asks for that host once (A and AAAA), and no second time.
// Without a probe host, the account's server is the only name asked for.
int AccountProbesOnce() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram program(AccountSection(peertest::FreeLoopbackPort()) + kDiagnosticsOn);
    if (const int failed = program.Start()) return failed;
    LoopbackWatch& watch = program.watch;
    const bool probes = kProbeHost[0] != '\0';
    const std::string a = std::string(kProbeHost) + " 1", aaaa = std::string(kProbeHost) + " 28";
    const std::string log = [&] {
      const auto deadline = std::chrono::steady_clock::now() + kWatched;
      std::string text;
      while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> logs = LogFiles(program.sandbox);
        if (logs.size() == 1) text = ReadBytes(logs[0]);
        watch.Drain();
        const bool registered = text.find("DnsSrvRequest: query= 127.0.0.1") != std::string::npos;
        if (registered && (!probes || (Count(watch.questions, a) > 0 && Count(watch.questions, aaaa) > 0))) break;
        ::poll(nullptr, 0, 100);
      }
      ::poll(nullptr, 0, 10000);  // a second probe, or a late one, would show meanwhile
      watch.Drain();
      const std::vector<std::string> logs = LogFiles(program.sandbox);
      return logs.size() == 1 ? ReadBytes(logs[0]) : std::string();
    }();
    for (const std::string& q : watch.questions) std::fprintf(stderr, "question: %s\n", q.c_str());
    CHILD_CHECK(!log.empty(), 5);
    CHILD_CHECK(log.find("DnsSrvRequest: query= 127.0.0.1") != std::string::npos, 7);  // the registration's
    if (!probes) {
      // A registrar given as an address needs no question: nothing at all is asked, and no
      // TCP connection is opened but the program's own.
      CHILD_CHECK(watch.questions.empty(), 4);
      CHILD_CHECK(log.find("StartProbe: no probe host set") != std::string::npos, 6);
      for (int to : watch.connections) CHILD_CHECK(OwnConnection(program, to), 9);
      CHILD_CHECK(program.Stop(), 8);
      return 0;
    }
    CHILD_CHECK(Count(watch.questions, a) >= 1 && Count(watch.questions, aaaa) >= 1, 4);
    // One probe, whatever the registration's retries resolved meanwhile (the stub's own
    // retries of a question nobody answers are the same lookup).
    const std::string probeLookup = std::string("DnsRequest: query= ") + kProbeHost;
    size_t lookups = 0;
    for (size_t at = log.find(probeLookup); at != std::string::npos; at = log.find(probeLookup, at + 1)) ++lookups;
    CHILD_CHECK(lookups == 1, 6);
    CHILD_CHECK(program.Stop(), 8);
    return 0;
  });
}

TEST(HeadlessQuietStart, APhoneWithNoAccountResolvesNothingAndConnectsNowhere) { ExpectPassed(NoAccountNoTraffic()); }
TEST(HeadlessQuietStart, AnAccountsRegistrationProbesTheBuildsHostOnceOrNone) { ExpectPassed(AccountProbesOnce()); }

}  // namespace
