// GStreamer's RTSP server of the RTSP tests (gst_rtsp_server.py, run by the system's Python
// with PyGObject) on a free loopback port, in a process group of its own: started with the
// account's user and password, waited for until it says "ready", and asked which requests it
// saw. Test thread only.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/peer_engine_process.h"
#include "peer/peer_port.h"

namespace rtsptest {

class GstRtspServer {
 public:
  // sessionTimeout: seconds without a request after which the server drops a session; 0
  // keeps its own (60 s). guarded: every request but OPTIONS needs the user's credentials.
  explicit GstRtspServer(int sessionTimeout = 0, bool guarded = false)
      : port_(peertest::FreeLoopbackPort()), process_(Args(port_, sessionTimeout, guarded)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_.started() && process_.Lines("ready").empty() && process_.Lines("failed").empty() &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool Ready() { return !process_.Lines("ready").empty(); }
  std::string Base() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The script's request lines ("request <METHOD> <url> auth=<scheme>") starting with prefix.
  std::vector<std::string> Requests(const std::string& prefix = "") { return process_.Lines("request " + prefix); }
  // Sessions ended so far, torn down or timed out.
  size_t SessionsRemoved() { return process_.Lines("session removed").size(); }

 private:
  static std::vector<std::string> Args(int port, int sessionTimeout, bool guarded) {
    return {"/usr/bin/python3",
            GST_RTSP_SERVER_SCRIPT,
            std::to_string(port),
            "user",
            "pw",
            std::to_string(sessionTimeout),
            guarded ? "guarded" : "open"};
  }

  int port_;
  enginetest::PeerEngineProcess process_;
};

}  // namespace rtsptest
