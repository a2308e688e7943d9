// What the wire tells of a call's audio and hold at a peer: the audio port a peer answered,
// whether a second of what alice sends it holds a tone, and the holds and resumes her
// re-INVITEs ask of it. For the window rows with baresip peers at kamailio. Test thread only.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PeerHolds.h"
#include "app/shell/ToneLevel.h"
#include "app/shell/WindowedProgram.h"
#include "peer/loopback_capture.h"

namespace windowed {

using headless::PeerHolds;

// The audio port a peer answered alice's INVITE with, read off its datagrams; 0 when none.
inline int AnsweredAudioPort(peertest::LoopbackCapture& fromPeer) {
  for (const std::string& d : fromPeer.Drain()) {
    const size_t media = d.find("\r\nm=audio ");
    if (d.rfind("SIP/2.0 200", 0) == 0 && d.find(" INVITE\r\n") != std::string::npos && media != std::string::npos)
      return std::atoi(d.c_str() + media + 10);
  }
  return 0;
}

// Whether a second of the PCMU alice sends to port holds wanted far above the peer's own
// tone and a neighbour (1300 Hz). (baresip 1.0.0 stops its decode dump at the first re-INVITE
// that changes the direction, and in a merge one of the calls was always held: so it is read
// off the wire.)
inline bool SentToneHolds(int port, double wanted, double own) {
  peertest::LoopbackCapture wire(port);
  std::vector<int16_t> samples;
  AwaitTrue(
      [&] {
        for (const std::string& d : wire.Drain()) {
          // RTP version 2 without padding, extension or CSRC, payload type 0 (the marker aside).
          if (d.size() <= 12 || static_cast<uint8_t>(d[0]) != 0x80 || (static_cast<uint8_t>(d[1]) & 0x7F) != 0)
            continue;
          for (size_t i = 12; i < d.size(); ++i) samples.push_back(headless::FromMuLaw(static_cast<uint8_t>(d[i])));
        }
        return samples.size() >= static_cast<size_t>(headless::kRate);
      },
      std::chrono::seconds(10));
  const double power = headless::Power(samples, 1, headless::kRate, wanted),
               other = headless::Power(samples, 1, headless::kRate, own),
               floor = headless::Power(samples, 1, headless::kRate, 1300);
  std::fprintf(stderr, "to port %d: %zu samples, %g Hz at %g (own tone %g, floor %g)\n", port, samples.size(), wanted,
               power, other, floor);
  return samples.size() >= static_cast<size_t>(headless::kRate) && power > 1e5 && power > 50 * std::max(other, floor);
}

// The RTP datagrams (version 2, RTCP's packet types aside: a held stream keeps its reports)
// alice sent to a peer's audio port and the peer sent from it over a second, each way.
struct RtpBothWays {
  size_t sent = 0, received = 0;
};
inline RtpBothWays RtpOverASecond(int port) {
  peertest::LoopbackCapture to(port), from(port, true);
  ::poll(nullptr, 0, 1000);
  const auto rtp = [](peertest::LoopbackCapture& wire) {
    size_t n = 0;
    for (const std::string& d : wire.Drain()) {
      const uint8_t type = static_cast<uint8_t>(d.size() > 1 ? d[1] : 0);
      n += d.size() > 12 && (static_cast<uint8_t>(d[0]) & 0xC0) == 0x80 && (type < 200 || type > 204);
    }
    return n;
  };
  const RtpBothWays flow{rtp(to), rtp(from)};
  std::fprintf(stderr, "RTP at port %d over a second: %zu sent to it, %zu from it\n", port, flow.sent, flow.received);
  return flow;
}

}  // namespace windowed
