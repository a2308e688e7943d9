// What a datagram on a media port is, told by its first byte as RFC 7983 §7 lays out the
// multiplexing of STUN, ZRTP, DTLS and RTP/RTCP on one port (updating RFC 5764 §5.1.2). The
// transmitter classifies every datagram it reads with it; only RTP/RTCP and ZRTP go on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtp {

enum class DatagramKind {
  Stun,     // 0-3, with the magic cookie 0x2112A442 at octets 4-7 (RFC 5389 §6)
  Zrtp,     // 16-19, with the cookie "ZRTP" (0x5A525450) at octets 4-7 (RFC 6189 §5)
  Dtls,     // 20-63
  Rtp,      // 128-191: RTP or RTCP
  Unknown,  // anything else, a STUN or ZRTP first byte without its cookie, under 4 bytes
};

const char* ToString(DatagramKind kind);

DatagramKind ClassifyDatagram(const uint8_t* data, size_t length);

// A STUN datagram of the response classes, success or error (RFC 5389 §6): an answer, not a
// request or an indication.
bool IsStunResponse(const uint8_t* data, size_t length);

}  // namespace rtp
