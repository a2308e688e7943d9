// How soon the headless program serves: from its exec to the first WebSocket upgrade it
// accepts on its JSON-RPC port (a fresh sandbox each run, no accounts), and on to the answer
// of its first request ("authenticate", served once the phone's start is done), beside baresip's
// exec to the first answer to an OPTIONS request on its SIP port in the same run. The client
// retries its connection (or its request) every 100 us, so each figure is at most that late.
// Prints each run's pair, then the median, lowest and highest of each.
// Usage: bench_headless_startup [runs, default 10] [another build of the program, measured alike]
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HeadlessProgram.h"
#include "baresip/baresip_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Pause100us() { ::usleep(100); }

struct ProgramTimes {
  double upgrade = -1;  // exec to the accepted upgrade, ms
  double answer = -1;   // exec to the answer of the first request, ms
};

// A TCP port free on every address, below the ephemeral range: the client's connects, repeated
// every 100 us until the program listens, are then never given the port itself as their own
// end (a TCP self-connection that would keep the program from binding it). 0 when none is.
int FreePortBelowEphemeralRange() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  const int span = low - 10000;
  if (span <= 0) return 0;
  for (int attempt = 0, port = 10000 + static_cast<int>(::getpid()) % span; attempt < span; ++attempt) {
    port = 10000 + (port - 10000 + 7919) % span;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return port;
  }
  return 0;
}

// Exec of the program in a fresh sandbox to its first accepted upgrade and its first answer;
// -1 for what did not come within 30 s or before the program ended.
ProgramTimes ProgramRun(const std::string& binary) {
  const int port = FreePortBelowEphemeralRange();
  headless::Sandbox sandbox(port);
  sandbox.binary = binary;
  const Clock::time_point start = Clock::now();
  const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
  ProgramTimes times;
  if (pid <= 0) return times;
  headless::Reaper reaper(pid);
  WsTestClient client;
  while (MsSince(start) < 30000) {
    if (client.Connect(port)) {
      times.upgrade = MsSince(start);
      break;
    }
    client.Close();
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      reaper.Release();
      return times;
    }
    Pause100us();
  }
  std::string reply;
  if (times.upgrade >= 0 &&
      client.SendText(headless::Request(1, "authenticate", std::string("\"") + headless::kToken + "\"")) &&
      client.Receive(reply, 30000) && reply.find("true") != std::string::npos)
    times.answer = MsSince(start);
  client.Close();
  ::kill(pid, SIGTERM);
  if (headless::WaitForExit(pid, std::chrono::seconds(30)) != 0)
    std::fprintf(stderr, "the program did not end cleanly on SIGTERM\n");
  reaper.Release();
  return times;
}

// Exec of baresip (a configuration of its own, one account, no sound modules) to its first
// answer to an OPTIONS request, in ms; -1 when none came within 30 s.
double BaresipRun() {
  char pattern[] = "/tmp/vorlan-bench-baresip-XXXXXX";
  if (!::mkdtemp(pattern)) return -1;
  const std::string dir = pattern;
  const int port = peertest::FreeLoopbackPort();
  std::ofstream(dir + "/config") << "poll_method epoll\nsip_listen 127.0.0.1:" << port << "\nmodule_path "
                                 << baresiptest::kModuleDir << "\nmodule g711.so\n";
  std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << port << ">;regint=0\n";
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local);
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &length);
  sockaddr_in peer = local;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));

  std::vector<std::string> args = {"baresip", "-f", dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const Clock::time_point start = Clock::now();
  if (posix_spawn(&pid, baresiptest::kBinary, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  double ms = -1;
  for (int attempt = 0; pid > 0 && ms < 0 && MsSince(start) < 30000; ++attempt) {
    const std::string request = "OPTIONS sip:bob@127.0.0.1:" + std::to_string(port) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-start" +
                                std::to_string(attempt) + "\r\nMax-Forwards: 70\r\nFrom: <sip:bench@" + me +
                                ">;tag=b" + std::to_string(attempt) + "\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: start-" +
                                std::to_string(attempt) + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    ::sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    pollfd entry{udp, POLLIN, 0};
    char buffer[4096];
    // An answer to any of the requests sent so far counts; ICMP's refusal is read and dropped.
    while (::poll(&entry, 1, 0) == 1 || (Pause100us(), ::poll(&entry, 1, 0) == 1)) {
      const ssize_t n = ::recv(udp, buffer, sizeof buffer, 0);
      if (n >= 12 && std::string(buffer, 8) == "SIP/2.0 ") {
        ms = MsSince(start);
        break;
      }
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(udp);
  std::system(("rm -rf '" + dir + "'").c_str());
  return ms;
}

struct Figures {
  double median, low, high;
};

Figures Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!baresiptest::Missing({"g711"}).empty()) {
    std::fprintf(stderr, "baresip or its g711 module is not installed\n");
    return 1;
  }
  const std::string other = argc > 2 ? argv[2] : "";
  std::vector<double> upgrade, answer, baresip, otherUpgrade;
  std::printf("%-5s %18s %18s %26s\n", "run", "exec->upgrade ms", "exec->answer ms", "baresip exec->OPTIONS ms");
  for (int run = 0; run < runs; ++run) {
    // Alternating, so that a busy spell of the machine falls on both alike.
    const ProgramTimes ours = ProgramRun(VORLAN5_BINARY);
    const ProgramTimes theirs2 = other.empty() ? ProgramTimes{} : ProgramRun(other);
    if (!other.empty()) {
      if (theirs2.upgrade < 0) {
        std::fprintf(stderr, "run %d: %s never answered\n", run, other.c_str());
        return 1;
      }
      otherUpgrade.push_back(theirs2.upgrade);
      std::printf("      %s: exec->upgrade %.1f ms\n", other.c_str(), theirs2.upgrade);
    }
    const double theirs = BaresipRun();
    if (ours.answer < 0 || theirs < 0) {
      std::fprintf(stderr, "run %d: %s never answered\n", run, ours.answer < 0 ? "the program" : "baresip");
      return 1;
    }
    upgrade.push_back(ours.upgrade);
    answer.push_back(ours.answer);
    baresip.push_back(theirs);
    std::printf("%-5d %18.1f %18.1f %26.1f\n", run, ours.upgrade, ours.answer, theirs);
  }
  const Figures u = Of(upgrade), a = Of(answer), b = Of(baresip);
  std::printf("exec -> WebSocket upgrade accepted: median %.1f ms (%.1f..%.1f), aim at most 40 ms; %.2fx baresip (aim 4x)\n",
              u.median, u.low, u.high, u.median / b.median);
  std::printf("exec -> first request answered: median %.1f ms (%.1f..%.1f); %.2fx baresip\n", a.median, a.low, a.high,
              a.median / b.median);
  std::printf("baresip exec -> first OPTIONS answer: median %.1f ms (%.1f..%.1f)\n", b.median, b.low, b.high);
  if (!otherUpgrade.empty()) {
    const Figures o = Of(otherUpgrade);
    std::printf("%s exec -> WebSocket upgrade accepted: median %.1f ms (%.1f..%.1f)\n", other.c_str(), o.median, o.low,
                o.high);
  }
  return 0;
}
