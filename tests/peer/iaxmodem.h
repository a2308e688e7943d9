// iaxmodem (Debian's IAX2 modem, an IAX2 endpoint with IAX2 code of its own) for the tests:
// its configuration in a temporary folder (reached through its fixed configuration folder by
// a relative name), its pty link in a short folder of its own linked from there, its UDP port
// on 127.0.0.1 and its server the test's socket; driven with AT commands on the pty. Test
// thread only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "peer/peer_port.h"
#include "peer/temp_folder.h"

namespace peertest {

class IaxModem {
 public:
  struct Options {
    int server_port = 0;  // where it registers and dials
    std::string peername = "modem";
    std::string secret = "msecret";
    std::string codec = "ulaw";  // ulaw, alaw or slinear
    int refresh = 60;
  };

  static bool Available() { return ::access("/usr/bin/iaxmodem", X_OK) == 0 && ::access("/etc/iaxmodem", F_OK) == 0; }

  // iaxmodem makes no pty link at a name over 64 bytes, which a long TMPDIR passes: the link
  // goes in a short folder.
  explicit IaxModem(const Options& options)
      : folder_(MakeTempFolder("vorlan-iaxmodem")),
        ptyFolder_(folder_.empty() ? "" : folder_ + "/pty", "vorlan-iaxpty") {
    if (ptyFolder_.Path().empty()) return;
    device_ = ptyFolder_.Path() + "/tty";
    pid_ = StartHoldingPort(
        [&](int port) {
          std::ofstream cfg(folder_ + "/cfg");
          cfg << "device " << device_ << "\nowner root:root\nmode 660\nport " << port
              << "\nrefresh " << options.refresh << "\nserver 127.0.0.1:" << options.server_port
              << "\npeername " << options.peername << "\nsecret " << options.secret
              << "\ncidname Modem\ncidnumber 5551234\ncodec " << options.codec << "\n";
          // Its configuration folder is fixed; a relative name leads back to ours.
          return std::vector<std::string>{"iaxmodem", "../.." + folder_ + "/cfg"};
        },
        Proto::kUdp, &port_, false, folder_ + "/out.log");
    if (pid_ > 0) OpenPty();
  }

  ~IaxModem() {
    if (pty_ >= 0) ::close(pty_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }
  IaxModem(const IaxModem&) = delete;
  IaxModem& operator=(const IaxModem&) = delete;

  bool running() const { return pid_ > 0 && pty_ >= 0; }
  // What it wrote on its standard output so far (its own log).
  std::string Log() const {
    std::ifstream in(folder_ + "/out.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int port() const { return port_; }

  void Command(const std::string& at) { Send(at + "\r"); }
  // Bytes as they are (DLE ETX, which ends a fax data phase).
  void Send(const std::string& raw) {
    if (::write(pty_, raw.data(), raw.size()) < 0) return;
  }
  // What it wrote on the pty and no WaitFor took yet.
  const std::string& Unread() const { return seen_; }
  // Reads the pty until the text appears or the time is up.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (seen_.find(text) != std::string::npos) {
        seen_.erase(0, seen_.find(text) + text.size());
        return true;
      }
      pollfd p{pty_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[256];
        const ssize_t n = ::read(pty_, buf, sizeof(buf));
        if (n > 0) seen_.append(buf, size_t(n));
      }
    }
    return false;
  }

 private:
  void OpenPty() {
    for (int i = 0; i < 500 && pty_ < 0; ++i) {
      pty_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (pty_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Raw, as a serial line: a cooked pty would echo the modem's replies back to it as
    // commands and turn its CRs into LFs.
    termios mode{};
    if (pty_ >= 0 && ::tcgetattr(pty_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(pty_, TCSANOW, &mode);
    }
  }

  std::string folder_;
  ShortTempFolder ptyFolder_;  // after folder_, which holds its link
  std::string device_;
  pid_t pid_ = -1;
  int port_ = 0;
  int pty_ = -1;
  std::string seen_;
};

}  // namespace peertest
