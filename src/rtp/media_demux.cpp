// Classification of media-port datagrams by their first byte (media_demux.h).
#include "rtp/media_demux.h"

namespace rtp {

namespace {

// Nothing of the table fits in fewer bytes: an RTCP header alone is 4.
constexpr size_t kShortest = 4;

uint32_t Octets4To7(const uint8_t* data) {
  return (static_cast<uint32_t>(data[4]) << 24) | (static_cast<uint32_t>(data[5]) << 16) |
         (static_cast<uint32_t>(data[6]) << 8) | data[7];
}

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr uint32_t kZrtpMagicCookie = 0x5A525450;
constexpr size_t kStunHeader = 20;

}  // namespace

const char* ToString(DatagramKind kind) {
  switch (kind) {
    case DatagramKind::Stun: return "STUN";
    case DatagramKind::Zrtp: return "ZRTP";
    case DatagramKind::Dtls: return "DTLS";
    case DatagramKind::Rtp: return "RTP";
    case DatagramKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

DatagramKind ClassifyDatagram(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kShortest) return DatagramKind::Unknown;
  const uint8_t first = data[0];
  if (first <= 3)
    return length >= kStunHeader && Octets4To7(data) == kStunMagicCookie ? DatagramKind::Stun : DatagramKind::Unknown;
  if (first >= 16 && first <= 19)
    return length >= 8 && Octets4To7(data) == kZrtpMagicCookie ? DatagramKind::Zrtp : DatagramKind::Unknown;
  if (first >= 20 && first <= 63) return DatagramKind::Dtls;
  if (first >= 128 && first <= 191) return DatagramKind::Rtp;
  return DatagramKind::Unknown;
}

bool IsStunResponse(const uint8_t* data, size_t length) {
  if (ClassifyDatagram(data, length) != DatagramKind::Stun) return false;
  // The class is split over bits 8 and 4 of the message type: C1 set is a response.
  return (data[0] & 0x01) != 0;
}

}  // namespace rtp
