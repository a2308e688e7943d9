// Ports on 127.0.0.1 for the peer programs the tests start (sipp, baresip, gstreamer): one
// free right now, and a wait until the started process itself holds it. A port probed free
// may still be taken by another test's probe before the peer binds it, and a loaded machine
// may take seconds to start the peer; the wait tells "ready" from "gave up" instead of
// sleeping a fixed time. Test thread only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace peertest {

enum class Proto { kUdp, kTcp };

// The lowest port the kernel gives a socket that binds or connects without one.
inline int EphemeralLow() {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  return low;
}

// A UDP socket bound to 127.0.0.1 on a port the kernel picks, written to port; -1 (and port
// 0) when none could be made. The caller closes it.
inline int BoundLoopbackUdp(int& port) {
  port = 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Whether 127.0.0.1:port (0: one the kernel picks) can be bound now for UDP and, when
// bothProtocols, for TCP as well; the port bound, or 0.
inline int ProbeLoopbackPort(int port, bool bothProtocols) {
  const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (u < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  bool ok = ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (ok && bothProtocols) {
    const int t = ::socket(AF_INET, SOCK_STREAM, 0);
    ok = t >= 0 && ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (t >= 0) ::close(t);
  }
  ::close(u);
  return ok ? ntohs(a.sin_port) : 0;
}

// A port of 127.0.0.1 free now for UDP and, when bothProtocols, for TCP as well; 0 when the
// system hands out none. Drawn below the ephemeral range when there is room: every client
// socket of every suite takes its port from that range, so a port probed free there was now
// and then a parallel suite's connection by the time the test bound it. Drawn below 19940 too:
// the phone hands a command line over to a running instance of itself on 19940 and on 19940
// plus a per-user offset under 16384, so a peer listening there (kamailio's TCP port, say) was
// taken by the program it served for a running phone, and the program ended. A peer may
// listen on the port after its own too (baresip's TLS): the draw ends one port lower.
inline constexpr int kPhonesOwnPort = 19940;
inline int FreeLoopbackPort(bool bothProtocols = true) {
  constexpr int kLowest = 10000;
  const int below = std::min(EphemeralLow(), kPhonesOwnPort - 1) - kLowest;
  static thread_local std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 100 && below > 1000; ++attempt) {
    const int port = ProbeLoopbackPort(kLowest + static_cast<int>(pick() % static_cast<unsigned>(below)), bothProtocols);
    if (port != 0) return port;
  }
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = ProbeLoopbackPort(0, bothProtocols);
    if (port != 0) return port;
  }
  return 0;
}

// The socket inodes of /proc/net/udp or /proc/net/tcp bound at port, to any IPv4 address (a
// peer on a test address of a namespace, 127.0.0.1 or every address); TCP only when listening.
inline std::set<unsigned long> SocketsAt(Proto proto, int port) {
  std::set<unsigned long> inodes;
  FILE* f = std::fopen(proto == Proto::kUdp ? "/proc/net/udp" : "/proc/net/tcp", "r");
  if (!f) return inodes;
  char line[512];
  if (!std::fgets(line, sizeof line, f)) {  // the heading
    std::fclose(f);
    return inodes;
  }
  while (std::fgets(line, sizeof line, f)) {
    unsigned lport = 0, state = 0;
    unsigned long inode = 0;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*d: %*8X:%4X %*8X:%*4X %2X %*8X:%*8X %*2X:%*8X %*8X %*u %*d %lu", &lport, &state,
                    &inode) != 3)
      continue;
    const bool listening = proto == Proto::kUdp || state == 0x0A;
    if (listening && static_cast<int>(lport) == port) inodes.insert(inode);
  }
  std::fclose(f);
  return inodes;
}

// True when process pid has one of the sockets in wanted open.
inline bool HasSocket(pid_t pid, const std::set<unsigned long>& wanted) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[64];
    const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && wanted.count(inode)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The processes whose parent is pid.
inline std::set<pid_t> ChildrenOf(pid_t pid) {
  std::set<pid_t> children;
  DIR* d = ::opendir("/proc");
  if (!d) return children;
  while (dirent* e = ::readdir(d)) {
    const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
    if (p <= 0) continue;
    FILE* f = std::fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "r");
    if (!f) continue;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, so read after the last ')'.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    int parent = 0;
    if (close && std::sscanf(close + 1, " %*c %d", &parent) == 1 && parent == pid) children.insert(p);
  }
  ::closedir(d);
  return children;
}

// True when process pid or one of its children (a server such as kamailio listens in a
// child) has one of the sockets bound at port open.
inline bool ProcessHoldsPort(pid_t pid, Proto proto, int port) {
  const std::set<unsigned long> wanted = SocketsAt(proto, port);
  if (wanted.empty()) return false;
  if (HasSocket(pid, wanted)) return true;
  for (pid_t child : ChildrenOf(pid))
    if (HasSocket(child, wanted)) return true;
  return false;
}

enum class Wait { kHeld, kExited, kTimedOut };

// Waits until the child pid holds port, up to timeout. kExited when it ended first (it is
// reaped then, and *status holds its wait status when status is given), as a peer does
// that found its port taken.
inline Wait WaitUntilHeld(pid_t pid, Proto proto, int port,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30), int* status = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      if (status) *status = st;
      return Wait::kExited;
    }
    if (ProcessHoldsPort(pid, proto, port)) return Wait::kHeld;
    if (std::chrono::steady_clock::now() >= deadline) return Wait::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What a peer that ended before it was seen holding its port did: most peers are servers, and
// an exit then means the port was taken meanwhile; a caller whose scenario is one message may
// bind, run it and end between two looks at its sockets, and has started all the same.
using PortWasTaken = std::function<bool(int waitStatus)>;
inline bool AnyExitMeansPortTaken(int) { return true; }
// sipp ends with -2 (254) when it cannot bind its socket ("Unable to bind main socket"), and
// with its scenario's outcome (0, 1, 97, 99, -1 for other fatal errors) once it has run.
inline bool SippCouldNotBind(int waitStatus) { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 254; }

// A peer started by StartPeer: pid -1 when it never came up; ended when it ran and exited
// before it was seen holding its port (it is reaped then, and status is its wait status).
struct StartedPeer {
  pid_t pid = -1;
  bool ended = false;
  int status = 0;
};

// Starts a peer program (args[0], looked up on PATH; standard input and output on
// /dev/null) on a port picked free for it, given to argsFor, and waits until the peer holds
// that port itself. When it exits first and portWasTaken says its exit was a bind that failed,
// it is started again on another port; any other exit is a peer that ran and ended.
inline StartedPeer StartPeer(const std::function<std::vector<std::string>(int port)>& argsFor, Proto proto, int* port,
                             bool bothProtocols, const std::string& output, const PortWasTaken& portWasTaken) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = FreeLoopbackPort(bothProtocols);
    if (*port == 0) return {};
    std::vector<std::string> args = argsFor(*port);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!spawned) return {};
    int status = 0;
    switch (WaitUntilHeld(pid, proto, *port, std::chrono::seconds(30), &status)) {
      case Wait::kHeld:
        return {pid, false, 0};
      case Wait::kExited:
        if (!portWasTaken(status)) return {pid, true, status};
        break;
      case Wait::kTimedOut:
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return {};
    }
  }
  return {};
}

// StartPeer for a server peer, which never ends of itself: its pid, with *port set, or -1
// when it never came up.
inline pid_t StartHoldingPort(const std::function<std::vector<std::string>(int port)>& argsFor, Proto proto,
                              int* port, bool bothProtocols = true, const std::string& output = "/dev/null") {
  return StartPeer(argsFor, proto, port, bothProtocols, output, AnyExitMeansPortTaken).pid;
}

}  // namespace peertest
