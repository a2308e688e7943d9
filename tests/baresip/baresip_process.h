// baresip as a test peer: a fresh configuration directory, SIP on 127.0.0.1 at a port free
// when probed, commands on its standard input, its output in a log file of the directory;
// killed and the directory removed when the object goes. 16-bit mono WAV files for its aufile
// source and from its sndfile dumps. Test thread only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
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
  // The running program's process (its CPU time and memory); -1 before Start.
  pid_t Pid() const { return pid_; }
  // How long baresip runs before it quits by itself (60 s unless set); before Start.
  void SetLifetime(int seconds) { lifetime_ = seconds; }
  std::string Aor() const { return "sip:bob@127.0.0.1:" + std::to_string(port_); }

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
  bool StartOnce(const std::string& config, const std::string& accountParams, int* status) {
    if (dir_.empty() || port_ == 0) return false;
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    std::ofstream(dir_ + "/config") << "poll_method epoll\nsip_listen 127.0.0.1:" << port_ << "\n"
                                    << "module_path " << kModuleDir << "\n" << config;
    if (accountLine_.empty()) {
      std::ofstream(dir_ + "/accounts") << "<" << Aor() << ">;regint=0" << accountParams << "\n";
    } else {
      std::ofstream(dir_ + "/accounts") << accountLine_ << "\n";
    }
    // A socket pair rather than a pipe: a command written after baresip has gone must fail
    // with EPIPE (send with MSG_NOSIGNAL) instead of raising SIGPIPE in the test.
    int in[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0) return false;
    std::vector<std::string> args = {"baresip", "-f", dir_, "-t", std::to_string(lifetime_)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, kBinary, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    stdin_ = in[1];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (Log().find("baresip is ready") != std::string::npos) return true;
      if (::waitpid(pid_, status, WNOHANG) == pid_) {   // it gave up; the log says why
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
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int lifetime_ = 60;
};

}  // namespace baresiptest
