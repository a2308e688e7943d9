// VideoStream's part in RTCP (video_stream.h): key-frame requests sent when the decoder
// misses one (RFC 4585 PLI, RFC 5104 FIR), the peer's requests honoured by the encoder, and
// each sender report about our stream turned into the call's network statistics. Generic
// NACK is logged only: the stream never retransmits.
#include <cmath>
#include <cstdio>

#include "engine/core/pending_event_list.h"
#include "engine/rtp/stream_events.h"
#include "engine/video/stream/video_stream.h"
#include "rtp/rtcp_packets.h"
#include "rtp/rtcp_timing.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";
using utils::logger::kDebug;
using utils::logger::kError;

// A request may leave again this long after the previous one; a FIR repeated within
// kFirRenewMs keeps its command number (RFC 5104 4.3.1.1: a repetition is not a new request).
constexpr int64_t kRequestGapMs = 501;
constexpr int64_t kFirRenewMs = 2501;
}  // namespace

void VideoStream::RequestKeyFrame(int result, uint32_t ssrc) {
  const uint32_t mask = feedbackMask_.load();
  const int64_t now = NowMs();
  if (result == kDecodeNoSPSorPPS && (mask & kFeedbackFir) != 0 && now - lastFirMs_ >= kRequestGapMs) {
    QTX_LOG(kCategory, kError, "ProcessInput " << *this << ": Missed SPS/PPS. Requesting a new one.");
    if (now - lastFirMs_ >= kFirRenewMs) ++firNumber_;
    const uint8_t fci[8] = {static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc),
                            static_cast<uint8_t>(firNumber_ & 0xff),
                            0,
                            0,
                            0};
    session_.SendRTCPPSFBPacket(rtp::RTCPPSFBPacket::FIR, 0, fci, sizeof fci);
    lastFirMs_ = now;
  } else if (result == kDecodeNoIDRKeyframe && (mask & kFeedbackPli) != 0 && now - lastPliMs_ >= kRequestGapMs) {
    QTX_LOG(kCategory, kError, "ProcessInput " << *this << ": Missed IDR/Keyframe. Requesting a new one.");
    session_.SendRTCPPSFBPacket(rtp::RTCPPSFBPacket::PLI, ssrc, nullptr, 0);
    lastPliMs_ = now;
  } else if ((result == kDecodeNoIDRKeyframe || result == kDecodeNoSPSorPPS) &&
             (mask & (kFeedbackPli | kFeedbackFir)) == 0 && keyFrameRequest_ &&
             now - lastKeyFrameRequestMs_ >= kRequestGapMs) {
    // Without feedback a peer that keeps sending differences from a picture we never had
    // would leave us without a picture until its next periodic key frame (seconds).
    QTX_LOG(kCategory, kError, "ProcessInput " << *this << ": Missed IDR/Keyframe. Asking the call for one.");
    keyFrameRequest_();
    lastKeyFrameRequestMs_ = now;
  }
}

void VideoStream::OnRTCPPayloadFeedback(double receiveTime, const rtp::Endpoint&, const rtp::RTCPPSFBPacket& packet) {
  if (!created_) return;
  const int kind = packet.GetFeedbackType();
  const uint32_t sender = packet.Length() >= 8 ? packet.GetSenderSsrc() : 0;
  QTX_LOG(kCategory, kDebug,
          "RTCP: PSFB " << *this << ": FMT= " << kind << ", SSRC= " << sender << ", Receive Time= " << receiveTime);
  const uint32_t mask = feedbackMask_.load();
  AutoPtr<VideoEncoder> encoder = EncoderRef();
  switch (kind) {
    case rtp::RTCPPSFBPacket::PLI:
      if ((mask & kFeedbackPli) != 0 && encoder) encoder->RequestKeyFrame();
      break;
    case rtp::RTCPPSFBPacket::FIR:
      if ((mask & kFeedbackFir) != 0 && encoder && packet.Length() >= 20) {
        const int number = packet.Data()[16];
        if (number != lastFirReceived_) {
          lastFirReceived_ = number;
          encoder->RequestKeyFrame();
        }
      }
      break;
    default: QTX_LOG(kCategory, kDebug, "RTCP: PSFB: FMT: " << kind << " is not recognized or configured"); break;
  }
}

void VideoStream::OnRTCPTransportFeedback(double receiveTime, const rtp::Endpoint&,
                                          const rtp::RTCPRTPFBPacket& packet) {
  if (!created_) return;
  const int kind = packet.GetFeedbackType();
  const uint32_t sender = packet.Length() >= 8 ? packet.GetSenderSsrc() : 0;
  QTX_LOG(kCategory, kDebug,
          "RTCP: RTPFB " << *this << ": FMT= " << kind << ", SSRC= " << sender << ", ReceiveTime= " << receiveTime);
  QTX_LOG(kCategory, kDebug, "RTCP: RTPFB: FMT= " << kind << " is not recognized or configured");
}

void VideoStream::OnRTCPSenderReport(double receiveTime, uint32_t ownSsrc, const rtp::RtcpPacket& sr) {
  if (!created_) return;
  NetworkStatistics st;
  {
    std::lock_guard meters(meterLock_);
    st.inputLast = receiveMeter_.GetAverage() * 8;
    st.inputAverage = receiveMeter_.GetTotalAverage() * 8;
    st.inputPackets = receiveMeter_.TotalPackets();
    st.inputPayloadBytes = receiveMeter_.TotalBytes();
    st.inputBytes = st.inputPayloadBytes + receiveMeter_.PacketOverhead() * st.inputPackets;
    st.outputLast = sendMeter_.GetAverage() * 8;
    st.outputAverage = sendMeter_.GetTotalAverage() * 8;
    st.outputPackets = sendMeter_.TotalPackets();
    st.outputPayloadBytes = sendMeter_.TotalBytes();
    st.outputBytes = st.outputPayloadBytes + sendMeter_.PacketOverhead() * st.outputPackets;
  }
  if (sr.Length() == 0 || sr.ReportBlockCount() == 0) return;
  uint32_t clock = 8000;
  if (AutoPtr<CodecProfile> profile = EncoderProfileRef(); profile && profile->ClockRate() > 0)
    clock = static_cast<uint32_t>(profile->ClockRate());
  const uint32_t rt = rtp::NtpMiddle(std::floor(receiveTime * 1e6) / 1e6);
  for (int i = 0; i < sr.ReportBlockCount(); ++i) {
    const rtp::ReportBlock b = sr.GetReportBlock(i);
    if (b.ssrc != ownSsrc) continue;
    const int perMille = b.fractionLost * 1000 / 256;
    const int percent = b.fractionLost * 1000 / 2560;
    const uint32_t jitterMs = static_cast<uint32_t>(b.jitter * 1000u) / clock;
    const int64_t dlsrMs = static_cast<int64_t>(b.dlsr) * 1000 / 65536;
    int64_t rttMs = static_cast<int64_t>(static_cast<uint32_t>(rt - b.lsr)) * 1000 / 65536 - dlsrMs;
    if (rttMs < 0 || (b.lsr == 0 && b.dlsr == 0)) rttMs = 0;
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "%08X", b.ssrc);
    QTX_LOG(kCategory, kDebug,
            "RTCP: SR: SSRC " << ssrc << ", packetLoss = " << b.cumulativeLost << ", fractionLost = " << percent
                              << "%, jitter= " << b.jitter << " samples (" << jitterMs << " ms)"
                              << ", DLSR= " << dlsrMs << " ms"
                              << ", LSR= " << b.lsr << ", RT= " << rt << ", RTT= " << rttMs << " ms");
    QTX_LOG(kCategory, kDebug,
            "Input last= " << st.inputLast << "bps, average= " << st.inputAverage << "bps, total= " << st.inputPackets
                           << " packets, " << st.inputBytes << " bytes, " << st.inputPayloadBytes << " bytes payload");
    QTX_LOG(kCategory, kDebug,
            "Output Payload, last= " << st.outputLast << "bps, average= " << st.outputAverage
                                     << "bps, total= " << st.outputPackets << " packets, " << st.outputBytes
                                     << " bytes, " << st.outputPayloadBytes << " bytes payload");
    NetworkStatistics event = st;
    event.lossPerMille = perMille;
    event.jitterMs = static_cast<int32_t>(jitterMs);
    PostEvent(new CCallNetworkStatistics(static_cast<qtx_id>(callId_), kMediaVideo, event));
  }
}

}  // namespace qtx
