// One RTP packet (RFC 3550 section 5.1): parsing a received datagram and building one to send.
// Received packets are handed to the session's owner through the source's packet queue.
// Any thread; a packet belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtp {

class RtpPacket {
 public:
  // Parses data; answers kOk, kBadPacket or kNotRtp. Lengths (CSRC count, extension length,
  // padding) are checked against the datagram, never trusted.
  int Parse(const uint8_t* data, size_t len);

  bool Marker() const { return marker_; }
  uint8_t PayloadType() const { return payloadType_; }
  uint16_t SequenceNumber() const { return sequence_; }
  // Sequence number extended with the source's cycle count (set by the session).
  uint32_t ExtendedSequenceNumber() const { return extendedSequence_; }
  void SetExtendedSequenceNumber(uint32_t v) { extendedSequence_ = v; }
  uint32_t Timestamp() const { return timestamp_; }
  uint32_t Ssrc() const { return ssrc_; }
  const std::vector<uint32_t>& Csrcs() const { return csrcs_; }
  bool HasExtension() const { return hasExtension_; }
  uint16_t ExtensionId() const { return extensionId_; }
  const uint8_t* Payload() const { return data_.data() + payloadOffset_; }
  size_t PayloadLength() const { return payloadLength_; }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  // Seconds since 1970 when the datagram was read.
  double ReceiveTime() const { return receiveTime_; }
  void SetReceiveTime(double t) { receiveTime_ = t; }

  // Room for a datagram of n bytes, so that parsing one into a reused packet allocates nothing.
  void Reserve(size_t n) { data_.reserve(n); }

  // Builds a packet into out (replaced): version 2, no padding or extension.
  static void Build(uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc, const uint8_t* payload, size_t payloadLen,
                    std::vector<uint8_t>& out);

 private:
  std::vector<uint8_t> data_;
  size_t payloadOffset_ = 0;
  size_t payloadLength_ = 0;
  bool marker_ = false;
  bool hasExtension_ = false;
  uint16_t extensionId_ = 0;
  uint8_t payloadType_ = 0;
  uint16_t sequence_ = 0;
  uint32_t extendedSequence_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t ssrc_ = 0;
  std::vector<uint32_t> csrcs_;
  double receiveTime_ = 0;
};

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace rtp
