// A display and a D-Bus session bus of the test's own: Xvfb on a display number no other
// live test holds (see DisplayNumber), with an authority file in a mktemp folder, and
// dbus-daemon --session; and, on top of both, at-spi2-core's accessibility bus. Each sets its
// variables ($DISPLAY and $XAUTHORITY, $DBUS_SESSION_BUS_ADDRESS, $XDG_RUNTIME_DIR) in this
// process, so GTK opened afterwards uses them. Stopped with the object. Test thread only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

#include "peer/temp_folder.h"

namespace peertest {

// Starts program with arguments, its standard output on a pipe (the reading end in *out) and,
// with in given, its standard input on another (the writing end in *in).
inline pid_t SpawnWithOutput(const std::vector<std::string>& argv, int* out, int* in = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  int input[2] = {-1, -1};
  if (in && ::pipe2(input, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (in) posix_spawn_file_actions_adddup2(&fa, input[0], 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  *out = fds[0];
  if (in) {
    ::close(input[0]);
    *in = input[1];
  }
  return pid;
}

// Reads from fd up to the first line feed, waiting at most timeout.
inline std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return std::string();
}

inline void StopProcess(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Xvfb's own choice (-displayfd) cannot be trusted across rows in network namespaces of their
// own: it takes the first number whose sockets it can bind, and each namespace has its own
// abstract sockets, so concurrent rows all got ":0". They then shared the file socket and the
// compiled keymap (/var/lib/xkb/server-0.xkm), which one server rewrote while another read it
// ("Failed to compile keymap", a display nobody could open). A number made of this process's
// id is held by no other live process; the count tells apart the displays of one process.
inline std::string DisplayNumber() {
  static int made = 0;
  return std::to_string(100000 + static_cast<long>(::getpid()) * 8 + made++ % 8);
}

class Xvfb {
 public:
  Xvfb() {
    folder_ = MakeTempFolder("vorlan-xvfb");
    if (folder_.empty()) return;
    auth_ = folder_ + "/Xauthority";
    if (!WriteAuthority()) return;
    // -displayfd with the number given: written once the server takes clients. -noreset: by
    // default the server starts over whenever its last client leaves (the accessibility bus's
    // launcher is often the first to come and go), and a client connecting meanwhile is
    // refused, so GTK found the display closed now and then.
    pid_ = SpawnWithOutput({"Xvfb", ":" + DisplayNumber(), "-displayfd", "1", "-auth", auth_, "-nolisten", "tcp",
                            "-noreset", "-screen", "0", "1280x1024x24"},
                           &out_);
    if (pid_ <= 0) return;
    const std::string number = ReadLine(out_, std::chrono::seconds(60));
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("XAUTHORITY", auth_.c_str(), 1);
  }
  ~Xvfb() {
    StopProcess(pid_);
    if (out_ >= 0) ::close(out_);
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& folder() const { return folder_; }

 private:
  // One MIT cookie for any display (family "wild"): the number is known only once Xvfb runs.
  bool WriteAuthority() {
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i) cookie += static_cast<char>(random() & 0xff);
    auto field = [](std::string& out, const std::string& value) {
      out += static_cast<char>(value.size() >> 8);
      out += static_cast<char>(value.size() & 0xff);
      out += value;
    };
    std::string entry("\xff\xff", 2);
    field(entry, "");
    field(entry, "");
    field(entry, "MIT-MAGIC-COOKIE-1");
    field(entry, cookie);
    std::ofstream file(auth_, std::ios::binary);
    file << entry;
    return static_cast<bool>(file);
  }

  std::string folder_;
  std::string auth_;
  std::string display_;
  pid_t pid_ = -1;
  int out_ = -1;
};

class DbusSession {
 public:
  // A bus of the session kind that activates nothing: no service of the machine answers in
  // place of the test's own.
  // Its socket's name holds 107 bytes at most, which a long TMPDIR passes: it lies in a short
  // folder.
  DbusSession() : folder_(MakeTempFolder("vorlan-dbus")), sockets_(folder_.empty() ? "" : folder_ + "/sockets", "vorlan-dbus") {
    if (sockets_.Path().empty()) return;
    {
      std::ofstream config(folder_ + "/session.conf");
      config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir="
             << sockets_.Path()
             << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n";
      if (!config) return;
    }
    pid_ = SpawnWithOutput(
        {"dbus-daemon", "--config-file=" + folder_ + "/session.conf", "--nofork", "--print-address=1"}, &out_);
    if (pid_ <= 0) return;
    address_ = ReadLine(out_, std::chrono::seconds(60));
    if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~DbusSession() {
    StopProcess(pid_);
    if (out_ >= 0) ::close(out_);
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  std::string folder_;
  ShortTempFolder sockets_;  // after folder_, which holds its link
  std::string address_;
  pid_t pid_ = -1;
  int out_ = -1;
};

// at-spi2-core's accessibility bus for the display and session bus set in this process: its
// launcher (which owns org.a11y.Bus on the session bus, says so on the display's root window
// and starts the bus's own dbus-daemon, which starts the registry) with its sockets in a
// short folder (a socket's name holds 107 bytes at most) linked from a mktemp folder,
// accessibility on. The launcher, its bus and the registry share a process group, ended
// together.
class AccessibilityBus {
 public:
  AccessibilityBus()
      : link_(MakeTempFolder("vorlan-atspi")), runtime_(link_.empty() ? "" : link_ + "/runtime", "vorlan-atspi") {
    folder_ = runtime_.Path();
    if (folder_.empty()) return;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    pid_ = SpawnWithOutput({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}, &out_);
    if (pid_ <= 0) return;
    // Its bus listens once the socket is there (named after the display).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ok_ && std::chrono::steady_clock::now() < deadline) {
      if (DIR* sockets = ::opendir((folder_ + "/at-spi").c_str())) {
        while (const dirent* entry = ::readdir(sockets)) ok_ = ok_ || std::string(entry->d_name).rfind("bus", 0) == 0;
        ::closedir(sockets);
      }
      if (!ok_) ::poll(nullptr, 0, 20);
    }
  }
  ~AccessibilityBus() {
    if (pid_ > 0) {
      // The launcher first, which ends its bus (the registry goes with the bus); then whatever
      // of the group is left.
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      ::kill(-pid_, SIGKILL);
    }
    if (out_ >= 0) ::close(out_);
    RemoveTempFolder(link_);  // the link; the short folder goes with runtime_
  }
  bool ok() const { return ok_; }

 private:
  std::string link_;
  ShortTempFolder runtime_;  // after link_, which holds its link
  std::string folder_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool ok_ = false;
};

}  // namespace peertest
