// A sipp process for the peer tests: one scenario from tests/sip/dum/sipp on 127.0.0.1,
// killed if it outlives the test. Used by the sipp and kamailio tests, test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sip {
namespace test {

// sipp as UAS with one scenario; killed if it outlives the test.
class SippUas {
 public:
  // extra: more arguments (as caller: the address to call).
  SippUas(const std::string& scenario, int port, const std::vector<std::string>& extra = {}) {
    const char* src = std::getenv("VORLAN_SOURCE_DIR");
    std::string file = std::string(src ? src : ".") + "/tests/sip/dum/sipp/" + scenario;
    std::vector<std::string> args = {"sipp", "-sf", file, "-i", "127.0.0.1", "-p", std::to_string(port), "-t", "u1",
                                     "-m", "1", "-nostdin", "-timeout", "25s", "-timeout_error", "-trace_err",
                                     "-error_file", "/dev/null"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "sipp", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it bind
  }
  ~SippUas() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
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
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace test
}  // namespace sip
