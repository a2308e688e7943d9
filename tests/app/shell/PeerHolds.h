// The holds alice's re-INVITEs ask of a peer, read off the wire at its SIP port. For the
// headless and window rows with baresip peers. Test thread only.
#pragma once

#include <cstddef>
#include <string>

#include "peer/loopback_capture.h"

namespace headless {

// The re-INVITEs that reach a peer's SIP port in its calls, read as they come: whether the last
// one held the call there (its offer "sendonly" or "inactive") and how many did.
class PeerHolds {
 public:
  explicit PeerHolds(int port) : wire_(port) {}
  // Whether the peer is held now by the last re-INVITE it got; false when none came.
  bool Held() {
    Read();
    return held_;
  }
  // The re-INVITEs so far that held the call.
  size_t Holds() {
    Read();
    return holds_;
  }

 private:
  void Read() {
    for (const std::string& d : wire_.Drain()) {
      const size_t to = d.find("\r\nTo:");
      // A re-INVITE: inside a dialog, its To has the peer's tag.
      if (d.rfind("INVITE ", 0) != 0 || to == std::string::npos ||
          d.substr(to, d.find("\r\n", to + 2) - to).find(";tag=") == std::string::npos)
        continue;
      held_ = d.find("a=sendonly") != std::string::npos || d.find("a=inactive") != std::string::npos;
      if (held_) ++holds_;
    }
  }

  peertest::LoopbackCapture wire_;
  bool held_ = false;
  size_t holds_ = 0;
};

}  // namespace headless
