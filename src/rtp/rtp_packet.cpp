// RTP header parsing and building (RFC 3550 section 5.1, header extension 5.3.1).
#include "rtp/rtp_packet.h"

#include "rtp/rtp_errors.h"

namespace rtp {

// Reads a datagram into an RtpPacket and writes plain packets for sending. Parse works in locals
// and assigns the members after the last check, so a rejected datagram leaves a reused packet as
// it was.
int RtpPacket::Parse(const uint8_t* data, size_t len) {
  if (data == nullptr || len < 12) return kBadPacket;
  if ((data[0] >> 6) != 2) return kNotRtp;
  const bool padding = (data[0] & 0x20) != 0;
  const bool extension = (data[0] & 0x10) != 0;
  const size_t csrcCount = data[0] & 0x0f;
  // Payload types 72-76 with the marker are RTCP SR..APP (RFC 5761 section 4).
  const uint8_t pt = data[1] & 0x7f;
  // RTCP types 200 to 204 lose their top bit in the mask: 200 & 0x7f = 72.
  if (pt >= 72 && pt <= 76) return kBadPacket;
  size_t offset = 12 + 4 * csrcCount;
  if (offset > len) return kBadPacket;
  uint16_t extId = 0;
  if (extension) {
    if (offset + 4 > len) return kBadPacket;
    extId = ReadU16(data + offset);
    const size_t extWords = ReadU16(data + offset + 2);
    // The length field leaves out the extension's own 4-byte header: one CSRC and two words give
    // 16 + 4 + 8 = 28.
    offset += 4 + 4 * extWords;
    if (offset > len) return kBadPacket;
  }
  size_t end = len;
  if (padding) {
    const size_t pad = data[len - 1];
    // The padding count includes its own byte, so 0 is invalid; a count reaching into the header
    // would make the payload length wrap.
    if (pad == 0 || pad > end - offset) return kBadPacket;
    end -= pad;
  }
  data_.assign(data, data + len);
  payloadOffset_ = offset;
  payloadLength_ = end - offset;
  marker_ = (data[1] & 0x80) != 0;
  payloadType_ = pt;
  sequence_ = ReadU16(data + 2);
  extendedSequence_ = sequence_;
  timestamp_ = ReadU32(data + 4);
  ssrc_ = ReadU32(data + 8);
  hasExtension_ = extension;
  extensionId_ = extId;
  csrcs_.clear();
  for (size_t i = 0; i < csrcCount; ++i) csrcs_.push_back(ReadU32(data + 12 + 4 * i));
  return kOk;
}

void RtpPacket::Build(uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc, const uint8_t* payload, size_t payloadLen,
                      std::vector<uint8_t>& out) {
  out.resize(12 + payloadLen);
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
  WriteU16(&out[2], sequence);
  WriteU32(&out[4], timestamp);
  WriteU32(&out[8], ssrc);
  // With payloadLen 0 the payload may be null, as it is not read.
  for (size_t i = 0; i < payloadLen; ++i) out[12 + i] = payload[i];
}

}  // namespace rtp
