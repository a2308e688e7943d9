// coturn as a STUN peer of the tests: started on 127.0.0.1 with 127.0.0.2 as its alternate
// address on ports picked free at both addresses, asked with one Binding Request to see that
// it answers, and killed when the object goes. Test thread only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "engine/net/random_string.h"
#include "engine/net/stun_message.h"
#include "peer/temp_folder.h"

namespace nettest {

// coturn on 127.0.0.1 with 127.0.0.2 as its alternate address, started and killed here; a
// test in a namespace of its own may give two addresses it put on its loopback instead.
class Coturn {
 public:
  explicit Coturn(std::string ip = "127.0.0.1", std::string altIp = "127.0.0.2")
      : ip_(std::move(ip)), altIp_(std::move(altIp)) {
    port_ = FreePort(0);
    altPort_ = FreePort(port_);
    if (port_ == 0 || altPort_ == 0) return;
    dir_ = peertest::MakeTempFolder("vorlan-net-coturn");
    if (dir_.empty()) return;
    // Spawned rather than forked: the engine's threads are running by now, and a forked child
    // building these strings could take an allocator lock one of them held at the fork.
    const std::string out = dir_ + "/out.log";
    const std::string port = std::to_string(port_);
    const std::string alt = std::to_string(altPort_);
    const std::string pid = dir_ + "/turn.pid";
    const std::string log = dir_ + "/turn.log";
    const char* argv[] = {"turnserver", "-n", "-z", "--no-tls", "--no-dtls", "--no-cli", "--simple-log",
                          "--listening-ip", ip_.c_str(), "--listening-ip", altIp_.c_str(), "--relay-ip", ip_.c_str(),
                          "--listening-port", port.c_str(), "--alt-listening-port", alt.c_str(), "--pidfile",
                          pid.c_str(), "--log-file", log.c_str(), "--no-tcp", "--min-port", "49160", "--max-port",
                          "49200", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, "/usr/bin/turnserver", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Coturn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    peertest::RemoveTempFolder(dir_);
  }
  uint16_t Port() const { return port_; }

  // One Binding Request with our codec from a plain socket; the parsed answer.
  bool Ask(qtx::stun::Message& answer, sockaddr_in& local, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    std::string tid;
    qtx::CreateRandomString(12, tid);
    const auto req = qtx::stun::BuildBindingRequest(tid, std::string(64, 'v'));
    sockaddr_in to = a;
    to.sin_port = htons(port_);
    ::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    timeval tv{0, waitMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    uint8_t buf[2048];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    ::close(fd);
    return n > 0 && qtx::stun::Parse(buf, static_cast<size_t>(n), answer) && answer.transactionId == tid;
  }

 private:
  // Whether a plain UDP bind to ip:port works now. coturn binds its ports with SO_REUSEPORT,
  // so a bind without it also fails on a port another test's coturn holds.
  static bool UdpFree(const char* ip, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  // A port, other than `taken`, that coturn can listen on at both of its addresses: it listens
  // on UDP only (--no-tcp), at its two addresses. A port the system hands out on one address
  // may be held on the other, so each candidate is checked on both; 0 when none was found.
  uint16_t FreePort(uint16_t taken) const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof(a);
      const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
                         ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
      const uint16_t p = bound ? ntohs(a.sin_port) : 0;
      if (fd >= 0) ::close(fd);
      if (p != 0 && p != taken && UdpFree(ip_.c_str(), p) && UdpFree(altIp_.c_str(), p)) return p;
    }
    return 0;
  }

  std::string ip_;
  std::string altIp_;
  uint16_t port_ = 0;
  uint16_t altPort_ = 0;
  pid_t pid_ = -1;
  std::string dir_;
};

}  // namespace nettest
