// RFC 6184 packetisation round trips and hostile payloads.
#include "engine/codec/h264_bytestream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace qtx {
namespace {

struct Packet {
  std::vector<uint8_t> payload;
  bool marker;
};

class Capture : public H264AnnexBToRTP::H264RTPHandler {
 public:
  void OnRTPPacket(const uint8_t* p, unsigned n, bool marker) override {
    packets.push_back({std::vector<uint8_t>(p, p + n), marker});
  }
  std::vector<Packet> packets;
};

// A NAL unit of the given type and NRI whose body never contains a start-code pattern.
std::vector<uint8_t> Nal(uint8_t type, size_t length, uint8_t nri = 0x60) {
  std::vector<uint8_t> v(length);
  v[0] = static_cast<uint8_t>(nri | type);
  for (size_t i = 1; i < length; ++i) v[i] = static_cast<uint8_t>(0x10 + (i * 7) % 200);
  return v;
}

std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::vector<Packet> Packetise(const std::vector<uint8_t>& annexb, int mode, int max = 1200) {
  Capture capture;
  H264AnnexBToRTP p(max, mode, &capture);
  p.AddData(annexb.data(), static_cast<int>(annexb.size()));
  EXPECT_EQ(p.EndFrame(), 0);
  return capture.packets;
}

std::vector<uint8_t> Depacketise(const std::vector<Packet>& packets, uint32_t ts = 9000) {
  H264RTPToAnnexB d(1);
  uint16_t seq = 100;
  for (const auto& pk : packets) {
    EXPECT_EQ(d.PushPacket(pk.marker, seq++, ts, pk.payload.data(), static_cast<int>(pk.payload.size())), 0);
  }
  if (d.GetFrame() == nullptr) return {};
  return std::vector<uint8_t>(d.GetFrame(), d.GetFrame() + d.GetFrameLength());
}

struct RoundTripCase {
  const char* name;
  std::vector<std::vector<uint8_t>> units;
  int mode;
  size_t packets;
  uint8_t first_type;  // low five bits of the first payload's first byte
};

TEST(H264Bytestream, RoundTrips) {
  const RoundTripCase cases[] = {
      {"one unit mode 1 -> STAP-A", {Nal(5, 600)}, 1, 1, 24},
      {"one unit mode 0 -> single", {Nal(5, 600)}, 0, 1, 5},
      {"SPS PPS slice -> one STAP-A", {Nal(7, 20), Nal(8, 5), Nal(5, 300)}, 1, 1, 24},
      {"SPS PPS slice mode 0", {Nal(7, 20), Nal(8, 5), Nal(1, 300)}, 0, 3, 7},
      {"large unit -> FU-A", {Nal(5, 3000)}, 1, 3, 28},
      {"exactly max -> single", {Nal(1, 1200)}, 0, 1, 1},
      {"max + 1 -> FU-A", {Nal(1, 1201)}, 0, 2, 28},
      {"mixed", {Nal(7, 20), Nal(8, 5), Nal(5, 5000), Nal(1, 700)}, 1, 2 + 5 + 1, 7},
  };
  for (const auto& c : cases) {
    const auto annexb = AnnexB(c.units);
    const auto packets = Packetise(annexb, c.mode);
    ASSERT_EQ(packets.size(), c.packets) << c.name;
    EXPECT_EQ(packets[0].payload[0] & 0x1F, c.first_type) << c.name;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].marker, i + 1 == packets.size()) << c.name;
      EXPECT_LE(packets[i].payload.size(), 1200u) << c.name;
    }
    EXPECT_EQ(Depacketise(packets), annexb) << c.name;
  }
}

TEST(H264Bytestream, StapAHeaderCarriesHighestNriAndNoF) {
  const auto packets = Packetise(AnnexB({Nal(7, 20, 0x20), Nal(8, 5, 0x40), Nal(5, 30, 0x00)}), 1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].payload[0], 0x18 | 0x40);
  EXPECT_EQ(packets[0].payload.size(), 1u + 22 + 7 + 32);
}

TEST(H264Bytestream, FuAFragmentSizesAndBits) {
  const auto packets = Packetise(AnnexB({Nal(5, 3000)}), 0);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].payload.size(), 1200u);
  EXPECT_EQ(packets[1].payload.size(), 1200u);
  EXPECT_EQ(packets[2].payload.size(), 603u + 2);
  EXPECT_EQ(packets[0].payload[1], 0x80 | 5);
  EXPECT_EQ(packets[1].payload[1], 5);
  EXPECT_EQ(packets[2].payload[1], 0x40 | 5);
  EXPECT_EQ(packets[0].payload[0], 0x60 | 28);
}

TEST(H264Bytestream, SmallFrameRefusedAndManyUnitsCapped) {
  Capture capture;
  H264AnnexBToRTP p(1200, 0, &capture);
  const uint8_t four[] = {0, 0, 0, 1};
  p.AddData(four, 4);
  EXPECT_EQ(p.EndFrame(), -2);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 140; ++i) units.push_back(Nal(1, 10));
  const auto annexb = AnnexB(units);
  p.AddData(annexb.data(), static_cast<int>(annexb.size()));
  EXPECT_EQ(p.EndFrame(), 0);
  EXPECT_EQ(capture.packets.size(), 128u);
}

TEST(H264Bytestream, ThreeByteStartCodesAccepted) {
  std::vector<uint8_t> annexb = {0, 0, 1};
  const auto nal = Nal(1, 50);
  annexb.insert(annexb.end(), nal.begin(), nal.end());
  const auto packets = Packetise(annexb, 0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].payload, nal);
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> payload;
  int result;
};

TEST(H264Bytestream, HostilePayloadsRefusedWithoutOverRead) {
  const HostileCase cases[] = {
      {"STAP-A of 8 bytes", {24, 0, 2, 0x65, 1, 0, 1, 0x41}, -2},
      {"STAP-A of 9 bytes", {24, 0, 3, 0x65, 1, 2, 0, 2, 0x41}, -2},  // last unit runs past
      {"STAP-A ok 9 bytes", {24, 0, 2, 0x65, 1, 0, 2, 0x41, 2}, 0},
      {"STAP-A unit past end", {24, 0xFF, 0xFF, 0x65, 1, 2, 3, 4, 5, 6}, -2},
      {"STAP-A odd size byte", {24, 0, 2, 0x65, 1, 0, 2, 0x41, 1, 0}, -2},
      {"STAP-A zero units", {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"FU-A of 2 bytes", {28, 0x85}, -2},
      {"FU-A of 1 byte", {28}, -2},
      {"type 0", {0, 1, 2}, -2},
      {"type 30", {30, 1, 2}, -2},
      {"STAP-B", {25, 1, 2}, -2},
      {"MTAP16", {26, 1, 2}, -2},
      {"empty", {}, -2},
  };
  for (const auto& c : cases) {
    H264RTPToAnnexB d(1);
    std::unique_ptr<uint8_t[]> p(new uint8_t[c.payload.size() + 1]);
    if (!c.payload.empty()) std::memcpy(p.get(), c.payload.data(), c.payload.size());
    EXPECT_EQ(d.PushPacket(true, 1, 1000, p.get(), static_cast<int>(c.payload.size())), c.result) << c.name;
  }
}

TEST(H264Bytestream, NonFuInsideFuChainResets) {
  H264RTPToAnnexB d(1);
  const uint8_t start[] = {0x7C, 0x85, 1, 2, 3};
  const uint8_t single[] = {0x41, 9, 9};
  EXPECT_EQ(d.PushPacket(false, 1, 10, start, sizeof(start)), 0);
  EXPECT_EQ(d.GetState(), H264RTPToAnnexB::FU_A);
  EXPECT_EQ(d.PushPacket(false, 2, 10, single, sizeof(single)), -2);
  EXPECT_EQ(d.GetState(), H264RTPToAnnexB::SYNC);
}

TEST(H264Bytestream, OldPacketsIgnoredAcrossTimestampWrap) {
  H264RTPToAnnexB d(1);
  const uint8_t a[] = {0x41, 1, 2};
  // An access unit just before the wrap is in progress; a packet from just after the wrap
  // is newer, not older: it must start the next access unit instead of being ignored.
  EXPECT_EQ(d.PushPacket(false, 1, 0xFFFFFF00u, a, sizeof(a)), 0);
  EXPECT_EQ(d.PushPacket(true, 2, 0x00000100u, a, sizeof(a)), 0);
  ASSERT_NE(d.GetFrame(), nullptr);
  EXPECT_EQ(d.GetTimestamp(), 0x00000100u);
  EXPECT_EQ(d.GetFrameLength(), 7);  // only the newer unit
  // Now in progress after the wrap: a packet from before it is old and ignored.
  EXPECT_EQ(d.PushPacket(false, 3, 0x00000200u, a, sizeof(a)), 0);
  EXPECT_EQ(d.PushPacket(true, 4, 0xFFFFFF80u, a, sizeof(a)), 0);
  EXPECT_EQ(d.GetFrame(), nullptr);
  EXPECT_EQ(d.GetTimestamp(), 0x00000200u);
}

TEST(H264Bytestream, AccessUnitWithoutMarkerIsDroppedByNextOne) {
  H264RTPToAnnexB d(1);
  const uint8_t a[] = {0x41, 1, 2, 3};
  for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(d.PushPacket(false, i, 3000, a, sizeof(a)), 0);
  EXPECT_EQ(d.PushPacket(true, 5, 6000, a, sizeof(a)), 0);
  ASSERT_NE(d.GetFrame(), nullptr);
  EXPECT_EQ(d.GetFrameLength(), 8);
}

TEST(H264Bytestream, ParameterSetsCarryOverToTheNextPicture) {
  H264RTPToAnnexB d(1);
  const uint8_t sps[] = {0x67, 1, 2};
  const uint8_t pps[] = {0x68, 3};
  const uint8_t idr[] = {0x65, 4, 5};
  EXPECT_EQ(d.PushPacket(false, 1, 0, sps, sizeof(sps)), 0);
  EXPECT_EQ(d.PushPacket(false, 2, 1, pps, sizeof(pps)), 0);
  EXPECT_EQ(d.PushPacket(true, 3, 3000, idr, sizeof(idr)), 0);
  const std::vector<uint8_t> expect = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5};
  ASSERT_NE(d.GetFrame(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(d.GetFrame(), d.GetFrame() + d.GetFrameLength()), expect);
}

TEST(H264Bytestream, EndlessAccessUnitIsBounded) {
  H264RTPToAnnexB d(1);
  std::vector<uint8_t> big(60000, 0x11);
  big[0] = 0x41;
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    if (d.PushPacket(false, static_cast<uint16_t>(i), 1000, big.data(), static_cast<int>(big.size())) != 0) ++refused;
  }
  EXPECT_GT(refused, 0);
}

TEST(H264Bytestream, MiddleFragmentWithoutStartExtendsPreviousUnit) {
  H264RTPToAnnexB d(1);
  const uint8_t single[] = {0x41, 1, 2};
  const uint8_t middle[] = {0x7C, 0x05, 7, 8};
  const uint8_t end[] = {0x7C, 0x45, 9};
  EXPECT_EQ(d.PushPacket(false, 1, 10, single, sizeof(single)), 0);
  EXPECT_EQ(d.PushPacket(false, 2, 10, middle, sizeof(middle)), 0);
  EXPECT_EQ(d.PushPacket(true, 3, 10, end, sizeof(end)), 0);
  const std::vector<uint8_t> expect = {0, 0, 0, 1, 0x41, 1, 2, 7, 8, 9};
  ASSERT_EQ(d.GetFrameLength(), static_cast<int>(expect.size()));
  EXPECT_EQ(std::vector<uint8_t>(d.GetFrame(), d.GetFrame() + d.GetFrameLength()), expect);
  EXPECT_EQ(d.GetFramePayloadLength(), static_cast<int>(expect.size()) - 4);
}

}  // namespace
}  // namespace qtx
