// The RTP audio stream's per-packet logic that needs no thread: RFC 4733 telephone events
// received (each reported once, with wrap-safe timestamp order) and sent (the packet schedule
// of one keypress), and the remote network statistics drawn from an RTCP report block.
// Used by the stream on its own thread and on the RTP session's poll thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "rtp/rtcp_packets.h"

namespace qtx {

// Received telephone events: an event is reported when its end packet arrives and its RTP
// timestamp is later than the last reported one. The comparison is serial-number arithmetic,
// so events after a timestamp wrap are reported, and the very first event is reported
// whatever its timestamp (also 0).
class TelephoneEventReceiver {
 public:
  // Answers the event code to report, or nothing (not an end, a repeat, too short).
  std::optional<uint8_t> OnPacket(const uint8_t* payload, size_t len, uint32_t rtpTimestamp);
  void Reset() { reported_ = false; }

 private:
  bool reported_ = false;
  uint32_t lastTimestamp_ = 0;
};

// One keypress sent as RFC 4733 packets that replace voice while it lasts.
class TelephoneEventSender {
 public:
  struct EventPacket {
    uint8_t payload[4];
    bool marker;
  };
  struct Step {
    bool dropVoice = false;               // the voice frame of this tick is not sent
    std::vector<EventPacket> packets;     // event packets to send now, in order
    uint32_t advanceTimestamp = 0;        // then advance the RTP timestamp by this
  };

  bool InProgress() const { return sent_ != 0; }
  // Starts an event; false (nothing started) when the packet time and clock give no step.
  bool Begin(uint8_t event, uint16_t durationMs, int packetTimeMs, int clockRate, int64_t nowNs, Step& out);
  // Called for every voice frame while an event is in progress.
  Step OnVoiceFrame(int64_t nowNs);

 private:
  static EventPacket Make(uint8_t event, bool marker, bool end, uint16_t duration);
  uint8_t event_ = 0;
  int sent_ = 0;
  int total_ = 0;
  int64_t lastNs_ = 0;
  int64_t packetTimeMs_ = 0;
  uint16_t step_ = 0;
  uint16_t duration_ = 0;
};

struct RemoteNetworkStatistics {
  int lossPerMille = 0;
  int64_t cumulativeLost = 0;
  double jitterMs = 0;
  double roundTripMs = 0;
};

// From a report block about our stream (RFC 3550 6.4.1). clockRate is the RTP clock rate of
// the payload the block describes (8000 for G.722), in which the jitter is counted.
RemoteNetworkStatistics FromReportBlock(const rtp::ReportBlock& block, double receiveTimeSeconds, int clockRate);

}  // namespace qtx
