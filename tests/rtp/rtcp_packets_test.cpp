// RTCP compound building and parsing: report blocks, SDES, APP, BYE, and the RFC 4585 / 5104
// feedback packets with their merging rules and error codes; RTP header parsing bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtp/rtcp_builder.h"
#include "rtp/rtcp_packets.h"
#include "rtp/rtp_errors.h"
#include "rtp/rtp_packet.h"

namespace {

using rtp::RtcpCompoundBuilder;
using rtp::RTCPPSFBPacket;
using rtp::RTCPRTPFBPacket;

TEST(RtcpCompound, SenderReportBlocksSdesAppByeRoundTrip) {
  RtcpCompoundBuilder b;
  ASSERT_EQ(b.InitBuild(1400), 0);
  rtp::SenderInfo si{0x83aa7e80, 0x80000000, 12345, 10, 1600};
  ASSERT_EQ(b.StartSenderReport(0x11111111, si), 0);
  rtp::ReportBlock rb;
  rb.ssrc = 0x22222222;
  rb.fractionLost = 64;
  rb.cumulativeLost = -3;
  rb.extendedHighestSequence = 0x1ffff;
  rb.jitter = 160;
  rb.lsr = 0xabcd1234;
  rb.dlsr = 0x8000;
  ASSERT_EQ(b.AddReportBlock(rb), 0);
  ASSERT_EQ(b.AddSdesChunk(0x11111111), 0);
  ASSERT_EQ(b.AddSdesItem(rtp::kSdesCname, "abc@host"), 0);
  const uint8_t appData[4] = {1, 2, 3, 4};
  ASSERT_EQ(b.AddAppPacket(3, 0x11111111, "TEST", appData, 4), 0);
  ASSERT_EQ(b.AddByePacket({0x11111111}, "bye now"), 0);
  ASSERT_EQ(b.EndBuild(), 0);
  EXPECT_EQ(b.Bytes().size(), b.CurrentSize());

  rtp::RtcpCompoundPacket c;
  ASSERT_EQ(c.Parse(b.Bytes().data(), b.Bytes().size()), 0);
  ASSERT_EQ(c.Packets().size(), 4u);
  const auto& sr = *c.Packets()[0];
  ASSERT_EQ(sr.Type(), rtp::RtcpType::SR);
  ASSERT_TRUE(sr.IsKnownFormat());
  EXPECT_EQ(sr.SenderSsrc(), 0x11111111u);
  EXPECT_EQ(sr.GetSenderInfo().rtpTimestamp, 12345u);
  EXPECT_EQ(sr.GetSenderInfo().octetCount, 1600u);
  ASSERT_EQ(sr.ReportBlockCount(), 1);
  const auto got = sr.GetReportBlock(0);
  EXPECT_EQ(got.ssrc, rb.ssrc);
  EXPECT_EQ(got.fractionLost, 64);
  EXPECT_EQ(got.cumulativeLost, -3);
  EXPECT_EQ(got.extendedHighestSequence, 0x1ffffu);
  EXPECT_EQ(got.jitter, 160u);
  EXPECT_EQ(got.lsr, 0xabcd1234u);
  EXPECT_EQ(got.dlsr, 0x8000u);
  const auto& sdes = *c.Packets()[1];
  ASSERT_EQ(sdes.Type(), rtp::RtcpType::SDES);
  ASSERT_EQ(sdes.Cnames().size(), 1u);
  EXPECT_EQ(sdes.Cnames()[0].cname, "abc@host");
  const auto& app = *c.Packets()[2];
  ASSERT_EQ(app.Type(), rtp::RtcpType::APP);
  EXPECT_EQ(app.AppName(), "TEST");
  EXPECT_EQ(app.AppSubtype(), 3);
  ASSERT_EQ(app.AppDataLength(), 4u);
  EXPECT_EQ(app.AppData()[3], 4);
  const auto& bye = *c.Packets()[3];
  ASSERT_EQ(bye.Type(), rtp::RtcpType::BYE);
  EXPECT_EQ(bye.ByeSources(), std::vector<uint32_t>{0x11111111});
  EXPECT_EQ(bye.ByeReason(), "bye now");
}

// A builder used for one packet after another (the session's scheduled reports) must give
// each packet as a fresh builder would: nothing of the packet before may leak into the next.
TEST(RtcpCompound, BuilderUsedAgainGivesWhatAFreshOneGives) {
  struct Packet {
    bool sender;
    int blocks;
    std::vector<std::string> items;  // SDES texts of the one chunk
    bool bye;
  };
  const Packet packets[] = {
      {true, 3, {"a-long-cname-of-the-first@host.example", "Name"}, true},
      {false, 1, {"b@h"}, false},
      {true, 0, {}, false},
      {false, 31, {"c@h", "second", "third"}, false},
      {true, 2, {"d@h"}, true},
  };
  auto build = [](RtcpCompoundBuilder& b, const Packet& p) {
    ASSERT_EQ(b.InitBuild(1400), 0);
    const rtp::SenderInfo si{1, 2, 3, 4, 5};
    ASSERT_EQ(p.sender ? b.StartSenderReport(0x0a0b0c0d, si) : b.StartReceiverReport(0x0a0b0c0d), 0);
    for (int i = 0; i < p.blocks; ++i) {
      rtp::ReportBlock rb;
      rb.ssrc = 0x100u + static_cast<uint32_t>(i);
      rb.jitter = static_cast<uint32_t>(i);
      ASSERT_EQ(b.AddReportBlock(rb), 0);
    }
    ASSERT_EQ(b.AddSdesChunk(0x0a0b0c0d), 0);
    for (size_t i = 0; i < p.items.size(); ++i) {
      ASSERT_EQ(b.AddSdesItem(static_cast<uint8_t>(rtp::kSdesCname + i), p.items[i]), 0);
    }
    if (p.bye) {
      ASSERT_EQ(b.AddByePacket({0x0a0b0c0d}, "gone"), 0);
    }
    ASSERT_EQ(b.EndBuild(), 0);
  };
  RtcpCompoundBuilder reused;
  for (const Packet& p : packets) {
    RtcpCompoundBuilder fresh;
    build(fresh, p);
    build(reused, p);
    EXPECT_EQ(reused.Bytes(), fresh.Bytes()) << p.blocks << " blocks";
    EXPECT_EQ(reused.Bytes().size(), reused.CurrentSize());
    ASSERT_EQ(reused.Parsed().Packets().size(), fresh.Parsed().Packets().size());
    EXPECT_EQ(reused.Parsed().Packets()[0]->ReportBlockCount(), p.blocks);
    if (!p.items.empty()) {
      EXPECT_EQ(reused.Parsed().Packets()[1]->Cnames()[0].cname, p.items[0]);
    }
  }
}

TEST(RtcpCompound, CumulativeLossClampsTo24Bits) {
  RtcpCompoundBuilder b;
  b.InitBuild(1400);
  b.StartReceiverReport(1);
  rtp::ReportBlock rb;
  rb.cumulativeLost = 0x7fffffff;
  b.AddReportBlock(rb);
  rb.cumulativeLost = -0x7fffffff;
  b.AddReportBlock(rb);
  b.EndBuild();
  const auto& rr = *b.Parsed().Packets()[0];
  EXPECT_EQ(rr.GetReportBlock(0).cumulativeLost, 0x7fffff);
  EXPECT_EQ(rr.GetReportBlock(1).cumulativeLost, -0x800000);
}

TEST(RtcpCompound, MalformedInputIsRefused) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                          // empty
      {0x80, 201, 0x00},                           // short header
      {0x40, 201, 0x00, 0x01, 0, 0, 0, 1},         // version 1
      {0x80, 201, 0x00, 0x05, 0, 0, 0, 1},         // length runs past the datagram
  };
  for (const auto& d : bad) {
    rtp::RtcpCompoundPacket c;
    EXPECT_EQ(c.Parse(d.data(), d.size()), rtp::kBadPacket);
    EXPECT_TRUE(c.Packets().empty());
  }
  // An RR claiming two blocks with room for none is of unknown format, not read past the end.
  const std::vector<uint8_t> rr = {0x82, 201, 0x00, 0x01, 0, 0, 0, 1};
  rtp::RtcpCompoundPacket c;
  ASSERT_EQ(c.Parse(rr.data(), rr.size()), 0);
  EXPECT_FALSE(c.Packets()[0]->IsKnownFormat());
  EXPECT_EQ(c.Packets()[0]->ReportBlockCount(), 0);
  // An APP packet's count field is its subtype, never a number of report blocks.
  const std::vector<uint8_t> app = {0x9d, 204, 0x00, 0x02, 0, 0, 0, 1, 'T', 'E', 'S', 'T'};
  rtp::RtcpCompoundPacket a;
  ASSERT_EQ(a.Parse(app.data(), app.size()), 0);
  EXPECT_TRUE(a.Packets()[0]->IsKnownFormat());
  EXPECT_EQ(a.Packets()[0]->ReportBlockCount(), 0);
}

struct FbCase {
  const char* name;
  bool rtpfb;
  int kind;
  size_t fciLen;
  int result;
  size_t packetLen;
  uint8_t byte0;
};

TEST(RtcpFeedback, BuildTable) {
  const FbCase cases[] = {
      {"PLI without FCI", false, RTCPPSFBPacket::PLI, 0, 0, 12, 0x81},
      {"FIR with 8-byte FCI", false, RTCPPSFBPacket::FIR, 8, 0, 20, 0x84},
      {"AFB", false, RTCPPSFBPacket::AFB, 4, 0, 16, 0x8f},
      {"generic NACK", true, RTCPRTPFBPacket::GenericNACK, 4, 0, 16, 0x81},
      {"TMMBR", true, RTCPRTPFBPacket::TMMBR, 8, 0, 20, 0x83},
      {"FCI not a multiple of 4", false, RTCPPSFBPacket::FIR, 6, rtp::kAppDataLengthNotMultipleOfFour, 0, 0},
      {"PSFB kind 8", false, 8, 0, rtp::kInvalidItemType, 0, 0},
      {"RTPFB kind 3", true, 3, 0, rtp::kInvalidItemType, 0, 0},
      {"negative kind", true, -1, 0, rtp::kInvalidItemType, 0, 0},
      {"FCI too long", true, RTCPRTPFBPacket::GenericNACK, 262136, rtp::kAppDataLengthTooBig, 0, 0},
      {"bigger than the compound", true, RTCPRTPFBPacket::GenericNACK, 2000, rtp::kCompoundTooBig, 0, 0},
  };
  std::vector<uint8_t> fci(262136, 0xab);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpCompoundBuilder b;
    b.InitBuild(1400);
    const int r = c.rtpfb ? b.AddRTPFBPacket(c.kind, 1, 2, fci.data(), c.fciLen)
                          : b.AddPSFBPacket(c.kind, 1, 2, fci.data(), c.fciLen);
    EXPECT_EQ(r, c.result);
    if (r != 0) {
      EXPECT_EQ(b.CurrentSize(), 0u);
      continue;
    }
    b.EndBuild();
    ASSERT_EQ(b.Bytes().size(), c.packetLen);
    EXPECT_EQ(b.Bytes()[0], c.byte0);
    EXPECT_EQ(b.Bytes()[1], c.rtpfb ? 205 : 206);
    EXPECT_EQ(b.Bytes()[3], c.packetLen / 4 - 1);
    const auto& p = static_cast<const rtp::RTCPFBPacket&>(*b.Parsed().Packets()[0]);
    EXPECT_EQ(p.GetFeedbackType(), c.kind);
    EXPECT_EQ(p.GetSenderSsrc(), 1u);
    EXPECT_EQ(p.GetMediaSsrc(), 2u);
    EXPECT_EQ(p.GetFCILength(), c.fciLen);
  }
}

TEST(RtcpFeedback, BuilderNotStarted) {
  RtcpCompoundBuilder b;
  EXPECT_EQ(b.AddPSFBPacket(RTCPPSFBPacket::PLI, 1, 2, nullptr, 0), rtp::kBuilderNotInitialized);
  EXPECT_EQ(b.AddRTPFBPacket(RTCPRTPFBPacket::GenericNACK, 1, 2, nullptr, 0), rtp::kBuilderNotInitialized);
}

TEST(RtcpFeedback, NacksMergeAndPlisDoNot) {
  const uint8_t n1[4] = {0, 10, 0, 1};
  const uint8_t n2[4] = {0, 20, 0, 2};
  RtcpCompoundBuilder b;
  b.InitBuild(1400);
  ASSERT_EQ(b.AddRTPFBPacket(RTCPRTPFBPacket::GenericNACK, 7, 8, n1, 4), 0);
  ASSERT_EQ(b.AddRTPFBPacket(RTCPRTPFBPacket::GenericNACK, 9, 10, n2, 4), 0);
  b.EndBuild();
  ASSERT_EQ(b.Bytes().size(), 20u);   // one packet, 12 bytes shorter than two
  ASSERT_EQ(b.Parsed().Packets().size(), 1u);
  const auto& p = static_cast<const RTCPRTPFBPacket&>(*b.Parsed().Packets()[0]);
  EXPECT_EQ(p.GetSenderSsrc(), 7u);
  EXPECT_EQ(p.GetMediaSsrc(), 8u);
  ASSERT_EQ(p.GetFCILength(), 8u);
  EXPECT_EQ(p.GetFCI()[1], 10);
  EXPECT_EQ(p.GetFCI()[5], 20);

  RtcpCompoundBuilder c;
  c.InitBuild(1400);
  c.AddPSFBPacket(RTCPPSFBPacket::PLI, 1, 2, nullptr, 0);
  c.AddPSFBPacket(RTCPPSFBPacket::PLI, 1, 2, nullptr, 0);
  c.EndBuild();
  EXPECT_EQ(c.Parsed().Packets().size(), 2u);
}

TEST(RtcpFeedback, ReceivedFormats) {
  struct Rx {
    const char* name;
    std::vector<uint8_t> bytes;
    bool known;
    int type;
  };
  const Rx cases[] = {
      {"8-byte RTPFB is unknown", {0x81, 205, 0, 1, 0, 0, 0, 1}, false, RTCPRTPFBPacket::UnknownRTPFB},
      {"PSFB FMT 15 is AFB", {0x8f, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, true, RTCPPSFBPacket::AFB},
      {"PSFB FMT 9 is unknown kind", {0x89, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, true, RTCPPSFBPacket::UnknownPSFB},
      {"padding not a multiple of 4", {0xa1, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, false, RTCPPSFBPacket::UnknownPSFB},
      {"padding of 4 accepted", {0xa1, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4}, true, RTCPPSFBPacket::PLI},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtp::RtcpCompoundPacket cp;
    ASSERT_EQ(cp.Parse(c.bytes.data(), c.bytes.size()), 0);
    const auto& p = static_cast<const rtp::RTCPFBPacket&>(*cp.Packets()[0]);
    EXPECT_EQ(p.IsKnownFormat(), c.known);
    EXPECT_EQ(p.GetFeedbackType(), c.type);
  }
}

TEST(RtpPacket, HeaderBounds) {
  std::vector<uint8_t> pkt;
  const uint8_t payload[3] = {9, 8, 7};
  rtp::RtpPacket::Build(0, true, 65535, 0xdeadbeef, 0x01020304, payload, 3, pkt);
  rtp::RtpPacket p;
  ASSERT_EQ(p.Parse(pkt.data(), pkt.size()), 0);
  EXPECT_TRUE(p.Marker());
  EXPECT_EQ(p.SequenceNumber(), 65535);
  EXPECT_EQ(p.Timestamp(), 0xdeadbeefu);
  EXPECT_EQ(p.Ssrc(), 0x01020304u);
  ASSERT_EQ(p.PayloadLength(), 3u);
  EXPECT_EQ(p.Payload()[2], 7);

  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
  };
  const Bad bad[] = {
      {"short", {0x80, 0, 0, 1}, rtp::kBadPacket},
      {"version 1", {0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, rtp::kNotRtp},
      {"CSRC count past end", {0x83, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, rtp::kBadPacket},
      {"extension length past end", {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 9}, rtp::kBadPacket},
      {"padding longer than payload", {0xa0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 9}, rtp::kBadPacket},
      {"zero padding count", {0xa0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, rtp::kBadPacket},
      {"RTCP type with marker", {0x80, 200, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, rtp::kBadPacket},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    rtp::RtpPacket q;
    EXPECT_EQ(q.Parse(b.bytes.data(), b.bytes.size()), b.result);
  }
}

TEST(RtpErrors, Texts) {
  EXPECT_EQ(rtp::ErrorText(-337), "SRTP 7: authentication failure");
  EXPECT_EQ(rtp::ErrorText(-343), "SRTP 13: no appropriate context found");
  EXPECT_EQ(rtp::ErrorText(-357), "SRTP 27: packet index advanced, reset needed");
  EXPECT_EQ(rtp::ErrorText(-62), "The RTP session was not created");
  EXPECT_EQ(rtp::ErrorText(0), "No error");
  EXPECT_EQ(rtp::ErrorText(-9999), "Unknown error code (-9999)");
}

}  // namespace
