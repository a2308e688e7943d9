// The display of the shell's GTK tests: an Xvfb of the program's own and, where the test asks,
// a D-Bus session bus of its own (started first, so GTK and the indicator use it), and a
// bounded wait that runs the main loop meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "peer/xvfb.h"
#include "platform/gtk/Display.h"

namespace shell_test {

class DisplayEnvironment : public ::testing::Environment {
 public:
  explicit DisplayEnvironment(bool withBus) : withBus_(withBus) {}
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to reach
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

}  // namespace shell_test
