// Free ports and the sipp runner of the stack tests.
#include "stack_test_util.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "peer/peer_port.h"

namespace sip::test {

int freeLoopbackPort() { return peertest::FreeLoopbackPort(); }

std::string sippScenario(const std::string& name) {
  const char* src = std::getenv("VORLAN_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/sip/stack/sipp/" + name;
}

Sipp::Sipp(const std::string& scenario, bool tcp, const std::vector<std::string>& extra) {
  const peertest::StartedPeer started = peertest::StartPeer(
      [&](int port) {
        std::vector<std::string> args = {"sipp"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string> common = {"-sf", sippScenario(scenario), "-i", "127.0.0.1", "-p",
                                                 std::to_string(port), "-t", tcp ? "t1" : "u1", "-m", "1",
                                                 "-nostdin", "-timeout", "20s", "-timeout_error", "-max_recv_loops",
                                                 "1000", "-trace_err", "-error_file", "/dev/null"};
        args.insert(args.end(), common.begin(), common.end());
        return args;
      },
      tcp ? peertest::Proto::kTcp : peertest::Proto::kUdp, &port_, true, "/dev/null", peertest::SippCouldNotBind);
  // A client scenario may run and end before sipp is seen holding its port: it started.
  if (started.ended)
    exitCode_ = WIFEXITED(started.status) ? WEXITSTATUS(started.status) : -1;
  else
    pid_ = started.pid;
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
