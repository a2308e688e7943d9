// What every test with a real web view needs: a display and a session bus of the test's own
// (Xvfb, dbus-daemon), WebKit told that there is no GPU, GTK opened on them, and a bounded
// wait that turns the main loop meanwhile. Test thread only.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "peer/xvfb.h"

namespace webkit_test {

class TestDisplay {
 public:
  // False when the bus, the display or GTK did not start.
  bool Start() {
    ::setenv("NO_AT_BRIDGE", "1", 1);            // no accessibility bus to reach
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // GTK's settings stay in this process
    // Without a GPU under Xvfb: no accelerated compositing, no DMA-BUF renderer, or the view
    // may never paint.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    bus_ = std::make_unique<peertest::DbusSession>();
    if (!bus_->ok()) return false;
    display_ = std::make_unique<peertest::Xvfb>();
    return display_->ok() && gtk_init_check(nullptr, nullptr);
  }
  void Stop() {
    display_.reset();
    bus_.reset();
  }

 private:
  std::unique_ptr<peertest::DbusSession> bus_;
  std::unique_ptr<peertest::Xvfb> display_;
};

// Turns the main loop until done answers true; false after a generous limit.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace webkit_test
