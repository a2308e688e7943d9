// One entry of the session's source table: the reception statistics of RFC 3550 appendix A
// (sequence validation A.1, loss A.3, interarrival jitter A.8), the last sender report for
// LSR/DLSR, the addresses the source sends from, and its queue of received packets.
// Owned by the session; read and changed under the session's source lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rtp/packet_queue.h"
#include "rtp/rtcp_packets.h"
#include "rtp/rtp_endpoint.h"
#include "rtp/rtp_packet.h"

namespace rtp {

// Sequence and loss bookkeeping of one sender (RFC 3550 A.1 and A.3), kept apart so that
// it can be reset on its own (after a hold) and tested with scripted sequences.
class ReceptionStats {
 public:
  static constexpr int kMinSequential = 2;
  static constexpr uint32_t kMaxDropout = 3000;
  static constexpr uint32_t kMaxMisorder = 100;
  static constexpr uint32_t kSeqMod = 1u << 16;

  // Feeds one packet; answers true when the packet counts (source valid and the sequence
  // number plausible). arrival is the receive time in seconds, tsUnit the seconds per RTP
  // timestamp tick of the payload's clock (A.8 needs the arrival in those ticks).
  bool Update(uint16_t seq, uint32_t rtpTimestamp, double arrival, double tsUnit);
  // The report block values for this interval (A.3); moves the interval marks.
  void FillReportBlock(ReportBlock& rb);
  void Reset() { *this = ReceptionStats(); }

  bool Valid() const { return probation_ == 0 && started_; }
  uint32_t ExtendedMax() const { return cycles_ + maxSeq_; }
  uint32_t Received() const { return received_; }
  int64_t CumulativeLost() const;
  uint32_t Jitter() const { return jitter_ >> 4; }   // timestamp units
  bool ReceivedSinceReport() const { return receivedSinceReport_; }

 private:
  void InitSeq(uint16_t seq);

  bool started_ = false;
  int probation_ = kMinSequential;
  uint16_t maxSeq_ = 0;
  uint32_t cycles_ = 0;
  uint32_t baseSeq_ = 0;
  uint32_t badSeq_ = kSeqMod + 1;
  uint32_t received_ = 0;
  uint32_t expectedPrior_ = 0;
  uint32_t receivedPrior_ = 0;
  int64_t transit_ = 0;
  bool haveTransit_ = false;
  uint32_t jitter_ = 0;            // scaled by 16 (A.8 integer form)
  bool receivedSinceReport_ = false;
};

class SourceData {
 public:
  explicit SourceData(uint32_t ssrc, bool own = false) : ssrc_(ssrc), own_(own) {}

  uint32_t GetSSRC() const { return ssrc_; }
  bool IsOwnSSRC() const { return own_; }
  bool IsValidated() const { return own_ || stats_.Valid(); }
  // The address RTP (or RTCP) of this SSRC came from; the own source has the address marked
  // as set but empty.
  bool IsRTPAddressSet() const { return rtpAddressSet_; }
  bool IsRTCPAddressSet() const { return rtcpAddressSet_; }
  const std::optional<Endpoint>& GetRTPDataAddress() const { return rtpAddress_; }
  const std::optional<Endpoint>& GetRTCPDataAddress() const { return rtcpAddress_; }
  void SetRTPDataAddress(const std::optional<Endpoint>& a) {
    rtpAddress_ = a;
    rtpAddressSet_ = true;
  }
  void SetRTCPDataAddress(const std::optional<Endpoint>& a) {
    rtcpAddress_ = a;
    rtcpAddressSet_ = true;
  }

  ReceptionStats& Stats() { return stats_; }
  const ReceptionStats& Stats() const { return stats_; }
  void FlushPackets() { packets_.clear(); }

  // Packets in arrival order; each taken packet belongs to the caller.
  bool HasData() const { return IsValidated() && !packets_.empty(); }
  std::unique_ptr<RtpPacket> GetNextPacket();
  size_t QueuedPackets() const { return packets_.size(); }

  const std::string& Cname() const { return cname_; }
  bool ReceivedBye() const { return byeTime_ > 0; }
  bool IsSender() const { return lastRtpTime_ > 0; }
  // Last sender report: middle 32 bits of its NTP time and when it arrived.
  bool HasSenderReport() const { return srReceiveTime_ > 0; }
  uint32_t LastSrNtpMiddle() const { return srNtpMiddle_; }
  double LastSrReceiveTime() const { return srReceiveTime_; }
  const SenderInfo& LastSenderInfo() const { return srInfo_; }

 private:
  friend class RtpSession;
  uint32_t ssrc_;
  bool own_;
  bool rtpAddressSet_ = false;
  bool rtcpAddressSet_ = false;
  std::optional<Endpoint> rtpAddress_;
  std::optional<Endpoint> rtcpAddress_;
  ReceptionStats stats_;
  PacketQueue packets_;
  std::string cname_;
  double byeTime_ = 0;
  double lastRtpTime_ = 0;      // when the last RTP packet arrived
  double lastHeardTime_ = 0;    // RTP or RTCP
  uint32_t srNtpMiddle_ = 0;
  double srReceiveTime_ = 0;
  SenderInfo srInfo_;
};

}  // namespace rtp
