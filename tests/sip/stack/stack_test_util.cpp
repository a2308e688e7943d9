// Free ports and the sipp runner of the stack tests.
#include "stack_test_util.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "peer/peer_port.h"

extern char** environ;

namespace sip::test {

int freeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(u);
      continue;
    }
    socklen_t len = sizeof(a);
    ::getsockname(u, reinterpret_cast<sockaddr*>(&a), &len);
    int t = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool tcpFree = ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(t);
    ::close(u);
    if (tcpFree) return ntohs(a.sin_port);
  }
  return 0;
}

std::string sippScenario(const std::string& name) {
  const char* src = std::getenv("VORLAN_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/sip/stack/sipp/" + name;
}

Sipp::Sipp(const std::string& scenario, bool tcp, const std::vector<std::string>& extra) {
  // The port probed free may be taken before sipp binds it; sipp then exits at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeLoopbackPort();
    std::vector<std::string> args = {"sipp"};
    for (const auto& e : extra) args.push_back(e);
    const std::vector<std::string> common = {"-sf", sippScenario(scenario), "-i", "127.0.0.1", "-p",
                                             std::to_string(port_), "-t", tcp ? "t1" : "u1", "-m", "1",
                                             "-nostdin", "-timeout", "20s", "-timeout_error", "-max_recv_loops",
                                             "1000", "-trace_err", "-error_file", "/dev/null"};
    args.insert(args.end(), common.begin(), common.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&pid_, "sipp", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return;
    int status = 0;
    switch (peertest::WaitUntilHeld(pid_, tcp ? peertest::Proto::kTcp : peertest::Proto::kUdp, port_,
                                    std::chrono::seconds(30), &status)) {
      case peertest::Wait::kHeld:
        return;
      case peertest::Wait::kExited:
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      case peertest::Wait::kTimedOut:
        kill();
        return;
    }
  }
}

Sipp::~Sipp() { kill(); }

bool Sipp::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

void Sipp::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace sip::test
