// A sipp process for the peer tests: one scenario from tests/sip/dum/sipp on 127.0.0.1,
// killed if it outlives the test. Used by the sipp and kamailio tests, test thread only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peer/peer_port.h"

namespace sip {
namespace test {

// sipp as UAS with one scenario on a port of 127.0.0.1 it picks; killed if it outlives the
// test.
class SippUas {
 public:
  // extra: more arguments (as caller: the address to call). Returns once sipp holds its port:
  // the port probed free may be taken before sipp binds it (sipp then exits at once and is
  // started again on another), and a loaded machine may take long to start it. A caller whose
  // scenario ran and ended before it was seen holding its port has started, its status kept
  // for poll(). With tcp sipp listens for one TCP connection on that port instead.
  explicit SippUas(const std::string& scenario, const std::vector<std::string>& extra = {}, bool tcp = false) {
    const char* src = std::getenv("VORLAN_SOURCE_DIR");
    std::string file = std::string(src ? src : ".") + "/tests/sip/dum/sipp/" + scenario;
    const peertest::StartedPeer started = peertest::StartPeer(
        [&](int port) {
          std::vector<std::string> args = {"sipp", "-sf", file, "-i", "127.0.0.1", "-p", std::to_string(port), "-t",
                                           tcp ? "t1" : "u1", "-m", "1", "-nostdin", "-timeout", "25s", "-timeout_error",
                                           "-trace_err", "-error_file", "/dev/null"};
          args.insert(args.end(), extra.begin(), extra.end());
          return args;
        },
        tcp ? peertest::Proto::kTcp : peertest::Proto::kUdp, &port_, tcp, "/dev/null", peertest::SippCouldNotBind);
    pid_ = started.pid;
    if (started.ended) {
      reaped_ = true;
      status_ = WIFEXITED(started.status) ? WEXITSTATUS(started.status) : 128;
    }
  }
  ~SippUas() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  int port() const { return port_; }
  // Exit status once sipp ends (-1 when it is still running).
  int poll() {
    if (reaped_) return status_;
    int st = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &st, WNOHANG) != pid_) return -1;
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace test
}  // namespace sip
