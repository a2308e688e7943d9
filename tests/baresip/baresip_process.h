// baresip as a test peer: a fresh configuration directory, SIP on 127.0.0.1 at a port free
// when probed, commands on its standard input, its output in a log file of the directory;
// killed and the directory removed when the object goes, and killed with the thread that
// started it however that ends. 16-bit mono WAV files for its aufile source and from its
// sndfile dumps. Test thread only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "peer/peer_port.h"
#include "peer/temp_folder.h"

extern char** environ;

namespace baresiptest {

inline constexpr const char* kBinary = "/usr/bin/baresip";
inline constexpr const char* kModuleDir = "/usr/lib/baresip/modules";
// The configuration lines of a peer with VP8 video: its fakevideo source at 352x288 and 15 fps,
// a display that shows nothing, the snapshot commands, RTCP on the RTP port. The account line
// then adds ";video_codecs=VP8".
inline constexpr const char* kVideoConfig =
    "module vp8.so\nmodule fakevideo.so\nmodule snapshot.so\n"
    "video_source fakevideo,nil\nvideo_display fakevideo,nil\nvideo_size 352x288\nvideo_fps 15\nrtcp_mux yes\n";

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The first of baresip and the named modules that is not installed; empty when all are.
inline std::string Missing(std::initializer_list<const char*> modules) {
  struct stat st;
  if (::stat(kBinary, &st) != 0) return kBinary;
  for (const char* m : modules) {
    const std::string path = std::string(kModuleDir) + "/" + m + ".so";
    if (::stat(path.c_str(), &st) != 0) return path;
  }
  return {};
}

inline void WriteWav(const std::string& path, uint32_t rate, const std::vector<int16_t>& pcm) {
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4); u32(36 + bytes); f.write("WAVEfmt ", 8); u32(16); u16(1); u16(1);
  u32(rate); u32(rate * 2); u16(2); u16(16); f.write("data", 4); u32(bytes);
  f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// The samples of a 16-bit mono WAV file up to the end of the file: a writer that has not
// finished its header yet still leaves its samples. Empty for anything else.
inline std::vector<int16_t> ReadWavSamples(const std::string& path) {
  const std::string d = ReadFile(path);
  const size_t at = d.find("data");
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || at == std::string::npos || d.size() < at + 10) return {};
  std::vector<int16_t> pcm((d.size() - at - 8) / 2);
  std::memcpy(pcm.data(), d.data() + at + 8, pcm.size() * 2);
  return pcm;
}

// The sample rate of a WAV file, also of one still being written; 8000 before its header.
inline int WavRate(const std::string& path) {
  const std::string d = ReadFile(path);
  if (d.size() < 28) return 8000;
  return int(uint8_t(d[24])) | int(uint8_t(d[25])) << 8 | int(uint8_t(d[26])) << 16 | int(uint8_t(d[27])) << 24;
}

class Process {
 public:
  // Makes the directory and picks the SIP port; Start runs baresip.
  // baresip cuts a file's name at 127 bytes (its sndfile dumps, named after both addresses,
  // its snapshots), which a long TMPDIR passes: the directory is a short folder, linked from
  // one in the temporary folder.
  Process()
      : folder_(peertest::MakeTempFolder("vorlan-baresip")),
        files_(folder_.empty() ? "" : folder_ + "/files", "vorlan-baresip"),
        dir_(files_.Path()) {
    port_ = peertest::FreeLoopbackPort();
  }
  ~Process() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    peertest::RemoveTempFolder(folder_);  // the link; the short folder goes with files_
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  const std::string& Dir() const { return dir_; }
  // The whole line of the accounts file instead of its own address with the start's
  // parameters (an account that registers elsewhere, say); before Start.
  void SetAccountLine(const std::string& line) { accountLine_ = line; }
  int Port() const { return port_; }
  // SIP on this port instead of the one probed (5060, where an address without a port leads,
  // in a namespace of the test's own); before Start.
  void SetPort(int port) { port_ = port; }
  // The running program's process (its CPU time and memory); -1 before Start and once it
  // was found ended.
  pid_t Pid() const { return pid_; }
  // SIP on this address instead of 127.0.0.1 (a namespace's own address); before Start.
  void SetListenAddress(const std::string& address) { listen_ = address; }
  std::string Aor() const { return "sip:bob@" + listen_ + ":" + std::to_string(port_); }

  // config: the lines after the listen address and the module path; accountParams: what
  // follows the one account's address. True once baresip says it is ready (30 s at most: a
  // loaded machine starts it slowly). baresip binds its port for UDP and TCP; when another
  // program took it after the probe, baresip exits at once and is started again on another.
  bool Start(const std::string& config, const std::string& accountParams) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt > 0) port_ = peertest::FreeLoopbackPort();
      int status = 0;
      if (StartOnce(config, accountParams, &status)) return true;
      if (pid_ > 0 || !WIFEXITED(status) || WEXITSTATUS(status) != EADDRINUSE) return false;
    }
    return false;
  }
  // False when its standard input is gone.
  bool Command(const std::string& line) {
    const std::string l = line + "\n";
    return stdin_ >= 0 && ::send(stdin_, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size());
  }
  std::string Log() const { return ReadFile(dir_ + "/log"); }
  // The calls baresip saw ended or refused by the other side, or failed; with peer, only those
  // whose other side's address holds it ("sip:alice@", say). Each reads "<the other side>:
  // session closed: <why>" at once. Its "Call with ... terminated (duration: ...)" is only a
  // call's summary, printed for a call it saw established (its ACK came) whose length in
  // whole seconds of its wall clock is not 0, and for no other: no sign that a call ended.
  size_t CallsClosed(const std::string& peer = "") const {
    const std::string log = Log();
    const std::string closed = ": session closed";
    size_t n = 0;
    for (size_t at = log.find(closed); at != std::string::npos; at = log.find(closed, at + 1)) {
      const size_t line = log.find_last_of("\r\n", at);
      const size_t from = line == std::string::npos ? 0 : line + 1;
      if (log.substr(from, at - from).find(peer) != std::string::npos) ++n;
    }
    return n;
  }
  // For a failed step's report: "running", or how baresip ended.
  std::string State() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    if (pid_ > 0) return "running";
    if (ran_ && WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
    if (ran_ && WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
    return "not started";
  }
  // The last by name of the files ending in suffix (the sndfile dumps carry their time in the
  // name); empty when there is none.
  std::string FileEndingIn(const std::string& suffix) const {
    std::string found;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            (found.empty() || dir_ + "/" + n > found))
          found = dir_ + "/" + n;
      }
      ::closedir(d);
    }
    return found;
  }

 private:
  // One run of baresip; false when it did not get ready (pid_ is -1 and *status its wait
  // status when it ended).
  //
  // baresip gets no quit timer of its own (its -t): it runs its timers on the machine's wall
  // clock, so a step of that clock ended every peer at once (a ringing call answered "486
  // Busy Here", a call in talk hung up), and a lifetime guessed for a row ended the peer
  // under a row a loaded machine ran longer. It dies with the thread that started it instead
  // (PR_SET_PDEATHSIG): a test that crashed or ran out of its alarm leaves no baresip behind,
  // which at the end of its input would spin on a processor until the row ended.
  bool StartOnce(const std::string& config, const std::string& accountParams, int* status) {
    if (dir_.empty() || port_ == 0) return false;
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    std::ofstream(dir_ + "/config") << "poll_method epoll\nsip_listen " << listen_ << ":" << port_ << "\n"
                                    << "module_path " << kModuleDir << "\n" << config;
    if (accountLine_.empty()) {
      std::ofstream(dir_ + "/accounts") << "<" << Aor() << ">;regint=0" << accountParams << "\n";
    } else {
      std::ofstream(dir_ + "/accounts") << accountLine_ << "\n";
    }
    // A socket pair rather than a pipe: a command written after baresip has gone must fail
    // with EPIPE (send with MSG_NOSIGNAL) instead of raising SIGPIPE in the test. Both ends
    // and the log close on exec: no other program the test starts holds baresip's input.
    int in[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
    const int log = ::open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    std::vector<std::string> args = {"baresip", "-f", dir_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    // Between fork and exec only calls that are safe in the child of a threaded process.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) _exit(127);  // the test is already gone
      ::dup2(in[0], 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execve(kBinary, argv.data(), environ);
      _exit(127);
    }
    ::close(in[0]);
    ::close(log);
    stdin_ = in[1];
    ran_ = pid_ > 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (Log().find("baresip is ready") != std::string::npos) return true;
      if (::waitpid(pid_, status, WNOHANG) == pid_) {   // it gave up; the log says why
        status_ = *status;
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string folder_;
  peertest::ShortTempFolder files_;  // after folder_, which holds its link
  std::string dir_;
  std::string accountLine_;
  std::string listen_ = "127.0.0.1";  // the address baresip takes SIP on
  int port_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;     // the wait status of the run that ended
  bool ran_ = false;   // a run was started
  int stdin_ = -1;
};

}  // namespace baresiptest
