// The display of the shell's GTK tests: an Xvfb of the program's own and, where the test asks,
// a D-Bus session bus of its own (started first, so GTK and the indicator use it), and a
// bounded wait that runs the main loop meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer/xvfb.h"
#include "platform/gtk/Display.h"

// Text drawn through fontconfig keeps its caches until the process ends, and fontconfig frees
// them only when asked to (which GTK never does): not a leak of ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace shell_test {

class DisplayEnvironment : public ::testing::Environment {
 public:
  explicit DisplayEnvironment(bool withBus) : withBus_(withBus) {}
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);            // no accessibility bus to reach
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // GTK's settings stay in this process
    if (withBus_) {
      bus_ = std::make_unique<peertest::DbusSession>();
      ASSERT_TRUE(bus_->ok()) << "dbus-daemon did not start";
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    display_ = std::make_unique<peertest::Xvfb>();
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    ASSERT_TRUE(gtk_shell::InitDisplay());
  }
  void TearDown() override {
    display_.reset();
    bus_.reset();
  }

 private:
  bool withBus_;
  std::unique_ptr<peertest::DbusSession> bus_;
  std::unique_ptr<peertest::Xvfb> display_;
};

// Runs the main loop until done answers true; false after a generous limit.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!gtk_shell::RunPendingEvents()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A python3-dbus script of the test on the session bus: commands on its standard input, its
// answers line by line on its output, each list ending with "end"; read while this process's
// main loop runs, since the script's calls reach objects of this process.
class ScriptPeer {
 public:
  explicit ScriptPeer(const std::string& script) {
    pid_ = peertest::SpawnWithOutput({"/usr/bin/python3", script}, &out_, &in_);
    ready_ = pid_ > 0 && NextLine() == "ready";
  }
  ~ScriptPeer() {
    if (in_ >= 0) ::close(in_);
    peertest::StopProcess(pid_);
    if (out_ >= 0) ::close(out_);
  }
  bool ready() const { return ready_; }
  // The next line of output; empty after the limit.
  std::string NextLine() {
    std::string line;
    RunUntil([&] {
      pollfd p{out_, POLLIN, 0};
      char c;
      while (::poll(&p, 1, 0) > 0 && ::read(out_, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
      }
      return false;
    });
    return line;
  }
  std::vector<std::string> Ask(const std::string& command) {
    std::string text = command + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    std::vector<std::string> lines;
    for (std::string line = NextLine(); line != "end" && !line.empty(); line = NextLine()) lines.push_back(line);
    return lines;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ready_ = false;
};

}  // namespace shell_test
