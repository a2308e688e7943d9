// The second engine of the two-engine call tests (zrtp_call_peer, iax2_call_peer) as a child
// process in a process group of its own: commands go to its stdin, its report lines are
// collected by a reader thread, and it is told to quit (then killed, bounded) with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace enginetest {

class PeerEngineProcess {
 public:
  explicit PeerEngineProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ > 0) reader_ = std::thread([this] { Read(); });
  }
  ~PeerEngineProcess() {
    if (pid_ > 0) {
      Send("quit");
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 500 && !ended; ++i) {  // at most 10 s for an orderly engine stop
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(-pid_, SIGKILL);
      if (!ended) ::waitpid(pid_, &status, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (reader_.joinable()) reader_.join();  // the pipe closed with the process
    if (stdout_ >= 0) ::close(stdout_);
  }
  PeerEngineProcess(const PeerEngineProcess&) = delete;
  PeerEngineProcess& operator=(const PeerEngineProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (stdin_ >= 0) (void)!::write(stdin_, line.data(), line.size());
  }
  // Report lines so far that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> AllLines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Read() {
    std::string pending;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace enginetest
