// The first-byte table of RFC 7983 §7: each range goes where the table says, a STUN or ZRTP
// first byte without its cookie goes nowhere, and so do datagrams of 0 and 1 byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtp/media_demux.h"

namespace {

using rtp::DatagramKind;

std::vector<uint8_t> Datagram(uint8_t first, size_t length, uint32_t cookie = 0) {
  std::vector<uint8_t> d(length, 0);
  if (length > 0) d[0] = first;
  for (int i = 0; i < 4 && 4 + i < static_cast<int>(length); ++i) d[4 + i] = static_cast<uint8_t>(cookie >> (24 - 8 * i));
  return d;
}

constexpr uint32_t kStun = 0x2112A442;
constexpr uint32_t kZrtp = 0x5A525450;

TEST(MediaDemux, FirstByteTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    DatagramKind kind;
  };
  const Case cases[] = {
      {"STUN binding request (0)", Datagram(0, 20, kStun), DatagramKind::Stun},
      {"STUN with a first byte of 3", Datagram(3, 32, kStun), DatagramKind::Stun},
      {"STUN first byte without the cookie", Datagram(0, 20, kZrtp), DatagramKind::Unknown},
      {"STUN cookie, shorter than a STUN header", Datagram(1, 19, kStun), DatagramKind::Unknown},
      {"first byte 4", Datagram(4, 20, kStun), DatagramKind::Unknown},
      {"first byte 15", Datagram(15, 28, kZrtp), DatagramKind::Unknown},
      {"ZRTP (16)", Datagram(16, 28, kZrtp), DatagramKind::Zrtp},
      {"ZRTP with a first byte of 19", Datagram(19, 28, kZrtp), DatagramKind::Zrtp},
      {"ZRTP cookie only, cut short", Datagram(16, 8, kZrtp), DatagramKind::Zrtp},
      {"ZRTP first byte without the cookie", Datagram(16, 28, kStun), DatagramKind::Unknown},
      {"DTLS (20)", Datagram(20, 13), DatagramKind::Dtls},
      {"DTLS handshake (22)", Datagram(22, 100), DatagramKind::Dtls},
      {"DTLS (63)", Datagram(63, 13), DatagramKind::Dtls},
      {"first byte 64", Datagram(64, 20), DatagramKind::Unknown},
      {"first byte 127", Datagram(127, 20), DatagramKind::Unknown},
      {"RTP (128)", Datagram(128, 12), DatagramKind::Rtp},
      {"RTCP receiver report (129)", Datagram(129, 8), DatagramKind::Rtp},
      {"RTP (191)", Datagram(191, 12), DatagramKind::Rtp},
      {"first byte 192", Datagram(192, 12), DatagramKind::Unknown},
      {"first byte 255", Datagram(255, 12), DatagramKind::Unknown},
      {"0 bytes", Datagram(0, 0), DatagramKind::Unknown},
      {"1 byte of RTP", Datagram(128, 1), DatagramKind::Unknown},
      {"1 byte of ZRTP", Datagram(16, 1), DatagramKind::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rtp::ToString(rtp::ClassifyDatagram(c.datagram.data(), c.datagram.size())), std::string(rtp::ToString(c.kind)))
        << c.name;
  EXPECT_EQ(rtp::ClassifyDatagram(nullptr, 20), DatagramKind::Unknown);
}

// Of the STUN classes (RFC 5389 §6: C1 is bit 8 of the type) only the two responses are
// answers a media port's own client may wait for.
TEST(MediaDemux, StunAnswersAreTheResponseClasses) {
  auto stun = [](uint8_t high, uint8_t low) {
    std::vector<uint8_t> d = Datagram(high, 20, kStun);
    d[1] = low;
    return d;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> datagram;
    bool answer;
  } cases[] = {
      {"binding request", stun(0x00, 0x01), false},
      {"binding indication", stun(0x00, 0x11), false},
      {"binding success", stun(0x01, 0x01), true},
      {"binding error", stun(0x01, 0x11), true},
      {"success without the cookie", Datagram(0x01, 20, kZrtp), false},
      {"success shorter than a header", Datagram(0x01, 19, kStun), false},
      {"RTP", Datagram(0x81, 20, kStun), false},
  };
  for (const auto& c : cases) EXPECT_EQ(rtp::IsStunResponse(c.datagram.data(), c.datagram.size()), c.answer) << c.name;
  EXPECT_FALSE(rtp::IsStunResponse(nullptr, 20));
}

}  // namespace
