// Received RTCP packets (RFC 3550 section 6, RFC 4585 section 6.1): a compound packet owns its
// bytes and one parsed object per packet. Parsed on the session's poll thread and handed to
// its hooks, which may read them only during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtp {

enum class RtcpType : int { SR = 0, RR = 1, SDES = 2, BYE = 3, APP = 4, RTPFB = 5, PSFB = 6,
                            Unknown = 7 };

constexpr uint8_t kRtcpSr = 200, kRtcpRr = 201, kRtcpSdes = 202, kRtcpBye = 203, kRtcpApp = 204,
                  kRtcpRtpfb = 205, kRtcpPsfb = 206;
constexpr uint8_t kSdesCname = 1;

struct SenderInfo {
  uint32_t ntpMsw = 0;
  uint32_t ntpLsw = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;      // 24-bit signed on the wire
  uint32_t extendedHighestSequence = 0;
  uint32_t jitter = 0;
  uint32_t lsr = 0;
  uint32_t dlsr = 0;
};

class RtcpPacket {
 public:
  RtcpPacket(RtcpType type, const uint8_t* data, size_t len) : type_(type), data_(data), len_(len) {}
  virtual ~RtcpPacket() = default;

  RtcpType Type() const { return type_; }
  bool IsKnownFormat() const { return known_; }
  const uint8_t* Data() const { return data_; }
  size_t Length() const { return len_; }
  // Low five bits of the first byte: report count, source count or FMT.
  uint8_t Count() const { return data_[0] & 0x1f; }

  // SR and RR.
  uint32_t SenderSsrc() const;
  SenderInfo GetSenderInfo() const;   // SR only
  int ReportBlockCount() const {
    return known_ && (type_ == RtcpType::SR || type_ == RtcpType::RR) ? Count() : 0;
  }
  ReportBlock GetReportBlock(int i) const;
  // SDES: CNAME of each chunk that has one.
  struct SdesCname {
    uint32_t ssrc;
    std::string cname;
  };
  const std::vector<SdesCname>& Cnames() const { return cnames_; }
  // BYE.
  const std::vector<uint32_t>& ByeSources() const { return byeSources_; }
  const std::string& ByeReason() const { return byeReason_; }
  // APP.
  uint8_t AppSubtype() const { return Count(); }
  uint32_t AppSsrc() const;
  std::string AppName() const;
  const uint8_t* AppData() const { return data_ + 12; }
  // Only an APP packet has application data; for other types the length would wrap.
  size_t AppDataLength() const { return known_ && type_ == RtcpType::APP && len_ >= 12 ? len_ - 12 : 0; }

 protected:
  friend class RtcpCompoundPacket;
  void ParseBody();

  RtcpType type_;
  const uint8_t* data_;   // into the compound packet's bytes
  size_t len_;            // without padding
  bool known_ = false;
  std::vector<SdesCname> cnames_;
  std::vector<uint32_t> byeSources_;
  std::string byeReason_;
};

// Feedback packet (RFC 4585): bytes 4-7 sender SSRC, 8-11 media SSRC, FCI from byte 12.
class RTCPFBPacket : public RtcpPacket {
 public:
  RTCPFBPacket(RtcpType type, const uint8_t* data, size_t len);
  virtual int GetFeedbackType() const = 0;
  uint8_t Fmt() const { return data_[0] & 0x1f; }
  uint32_t GetSenderSsrc() const;
  uint32_t GetMediaSsrc() const;
  const uint8_t* GetFCI() const { return data_ + 12; }
  size_t GetFCILength() const { return known_ ? (len_ - 12) : 0; }
  size_t GetFCIWords() const { return GetFCILength() / 4; }
};

class RTCPRTPFBPacket : public RTCPFBPacket {
 public:
  enum Kind : int { TMMBN = 0, TMMBR = 1, GenericNACK = 2, UnknownRTPFB = 3 };
  RTCPRTPFBPacket(const uint8_t* data, size_t len) : RTCPFBPacket(RtcpType::RTPFB, data, len) {}
  int GetFeedbackType() const override;
  static int FmtOfKind(int kind);   // -1 for a kind that cannot be sent
};

class RTCPPSFBPacket : public RTCPFBPacket {
 public:
  enum Kind : int { RPSI = 0, SLI = 1, PLI = 2, FIR = 3, VBCM = 4, TSTN = 5, TSTR = 6, AFB = 7,
                    UnknownPSFB = 8 };
  RTCPPSFBPacket(const uint8_t* data, size_t len) : RTCPFBPacket(RtcpType::PSFB, data, len) {}
  int GetFeedbackType() const override;
  static int FmtOfKind(int kind);
};

// A received or built compound packet.
class RtcpCompoundPacket {
 public:
  // Copies data and parses every packet. Answers kOk, or kBadPacket when a header is not
  // version 2 or a length field runs past the datagram (nothing is kept then).
  int Parse(const uint8_t* data, size_t len);
  const std::vector<std::unique_ptr<RtcpPacket>>& Packets() const { return packets_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<std::unique_ptr<RtcpPacket>> packets_;
};

// True when a datagram on a shared RTP/RTCP socket is RTCP: at least 5 bytes, second byte
// 200..206 (SR, RR, SDES, BYE, APP and the two feedback types).
bool LooksLikeRtcp(const uint8_t* data, size_t len);

}  // namespace rtp
