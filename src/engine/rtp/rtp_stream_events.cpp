// Telephone events (RFC 4733 section 2.3) and report-block statistics (RFC 3550 6.4.1).
#include "engine/rtp/rtp_stream_events.h"

#include <cmath>

#include "rtp/rtcp_timing.h"

namespace qtx {

std::optional<uint8_t> TelephoneEventReceiver::OnPacket(const uint8_t* payload, size_t len, uint32_t ts) {
  if (payload == nullptr || len < 4) return std::nullopt;
  const bool end = (payload[1] & 0x80) != 0;
  if (!end) return std::nullopt;
  if (reported_ && static_cast<int32_t>(ts - lastTimestamp_) <= 0) return std::nullopt;
  reported_ = true;
  lastTimestamp_ = ts;
  return payload[0];
}

TelephoneEventSender::EventPacket TelephoneEventSender::Make(uint8_t event, bool marker, bool end, uint16_t duration) {
  EventPacket p{};
  p.payload[0] = event;
  p.payload[1] = end ? 0x8A : 0x0A;   // E bit, volume 10
  p.payload[2] = static_cast<uint8_t>(duration >> 8);
  p.payload[3] = static_cast<uint8_t>(duration);
  p.marker = marker;
  return p;
}

bool TelephoneEventSender::Begin(uint8_t event, uint16_t durationMs, int packetTimeMs, int clockRate, int64_t nowNs,
                                 Step& out) {
  out = Step();
  const int64_t step = static_cast<int64_t>(packetTimeMs) * clockRate / 1000;
  // A zero step would divide by zero and never end the event: refuse the request.
  if (packetTimeMs <= 0 || clockRate <= 0 || step <= 0 || step > 0xffff) return false;
  sent_ = 1;
  lastNs_ = nowNs;
  packetTimeMs_ = packetTimeMs;
  step_ = static_cast<uint16_t>(step);
  duration_ = step_;
  total_ = static_cast<int>((static_cast<int64_t>(durationMs) * clockRate / 1000) / step);
  event_ = event;
  out.packets.push_back(Make(event, true, false, step_));
  return true;
}

TelephoneEventSender::Step TelephoneEventSender::OnVoiceFrame(int64_t nowNs) {
  Step s;
  if (sent_ == 0) return s;
  s.dropVoice = true;
  // Voice frames come one packet time apart, give or take the stream thread's millisecond tick;
  // a frame half a packet time early still counts, or every late tick would stretch the event
  // by a whole packet. Frames of a backlog (same tick) are dropped without advancing it.
  if (nowNs < lastNs_ + packetTimeMs_ * 1000000 / 2) return s;
  ++sent_;
  duration_ = static_cast<uint16_t>(duration_ + step_);
  if (sent_ < total_) {
    s.packets.push_back(Make(event_, false, false, duration_));
  } else {
    for (int i = 0; i < 3; ++i) s.packets.push_back(Make(event_, false, true, duration_));
    s.advanceTimestamp = duration_;
    sent_ = 0;
  }
  lastNs_ = nowNs;
  return s;
}

RemoteNetworkStatistics FromReportBlock(const rtp::ReportBlock& b, double receiveTime, int clockRate) {
  RemoteNetworkStatistics r;
  r.lossPerMille = b.fractionLost * 1000 / 256;
  r.cumulativeLost = b.cumulativeLost;
  const double dlsrMs = b.dlsr * 1000.0 / 65536.0;
  // Microsecond resolution of the receive time, as the middle 32 bits of its NTP form.
  const double t = std::floor(receiveTime * 1e6) / 1e6;
  const uint32_t a = rtp::NtpMiddle(t);
  if (b.lsr != 0 || b.dlsr != 0) {
    const double rtt = static_cast<uint32_t>(a - b.lsr) * 1000.0 / 65536.0 - dlsrMs;
    r.roundTripMs = rtt < 0 ? 0 : rtt;
  }
  r.jitterMs = b.jitter * 1000.0 / (clockRate > 0 ? clockRate : 8000);
  return r;
}

}  // namespace qtx
