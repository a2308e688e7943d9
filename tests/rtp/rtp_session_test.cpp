// The RTP session on loopback sockets: sending and receiving over IPv4 and IPv6, report
// blocks against scripted loss, reordering and jitter, feedback round trips, SSRC collisions,
// non-RTP datagrams, receive filtering and BYE.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rtp/rtcp_packets.h"
#include "rtp/rtp_errors.h"
#include "rtp/rtp_session.h"
#include "rtp/udp_transmitter.h"
#include "rtp_test_util.h"
#include "utils/base/counting_allocator.h"

namespace {

using rtptest::LoopSocket;
using rtptest::MakeRtp;

class TestSession : public rtp::RtpSession {
 public:
  bool collisionAnswer = true;
  int collisions = 0;
  int newSources = 0;
  int byes = 0;
  std::vector<uint8_t> nonRtp;
  int nonRtpCount = 0;
  std::vector<int> psfbKinds, rtpfbKinds;
  std::vector<uint32_t> fbSenders;
  std::atomic<int> srs{0};
  std::vector<std::string> apps;

  int Drain(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) Poll(20);
    return 0;
  }
  // Takes every queued packet.
  std::vector<std::unique_ptr<rtp::RtpPacket>> Take() {
    std::vector<std::unique_ptr<rtp::RtpPacket>> out;
    BeginDataAccess();
    if (GotoFirstSourceWithData()) {
      do {
        while (auto p = GetNextPacket()) out.push_back(std::move(p));
      } while (GotoNextSourceWithData());
    }
    EndDataAccess();
    return out;
  }

 protected:
  void OnNewSource(rtp::SourceData*) override { ++newSources; }
  bool OnSSRCCollision(rtp::SourceData* src, const rtp::Endpoint& sender, bool isRtp) override {
    ++collisions;
    if (!collisionAnswer) {
      if (isRtp) src->SetRTPDataAddress(sender);
      else src->SetRTCPDataAddress(sender);
    }
    return collisionAnswer;
  }
  void OnNonRTPPacket(const uint8_t* d, size_t n, const rtp::Endpoint&) override {
    nonRtp.assign(d, d + n);
    ++nonRtpCount;
  }
  void OnBYEPacket(rtp::SourceData*) override { ++byes; }
  void OnRTCPCompoundPacket(const rtp::RtcpCompoundPacket& c, double, const rtp::Endpoint&) override {
    for (const auto& p : c.Packets())
      if (p->Type() == rtp::RtcpType::SR) ++srs;
  }
  void OnAPPPacket(const rtp::RtcpPacket& app, double, const rtp::Endpoint&) override {
    apps.push_back(app.AppName());
  }
  void OnRTCPRTPFBPacket(const rtp::RTCPRTPFBPacket& p, double, const rtp::Endpoint&) override {
    rtpfbKinds.push_back(p.GetFeedbackType());
    fbSenders.push_back(p.GetSenderSsrc());
  }
  void OnRTCPPSFBPacket(const rtp::RTCPPSFBPacket& p, double, const rtp::Endpoint&) override {
    psfbKinds.push_back(p.GetFeedbackType());
    fbSenders.push_back(p.GetSenderSsrc());
  }
};

rtp::SessionParams ManualParams() {
  rtp::SessionParams p;
  p.usePollThread = false;
  return p;
}

class SessionPair : public ::testing::TestWithParam<bool> {};

TEST_P(SessionPair, SendAndReceive) {
  const bool v6 = GetParam();
  LoopSocket sa(v6), sb(v6);
  TestSession a, b;
  ASSERT_EQ(a.Create(ManualParams(), sa.Params()), 0);
  ASSERT_EQ(b.Create(ManualParams(), sb.Params()), 0);
  EXPECT_EQ(a.Create(ManualParams(), sa.Params()), rtp::kAlreadyCreated);
  ASSERT_EQ(a.AddDestination(sb.ep), 0);
  EXPECT_EQ(a.AddDestination(sb.ep), rtp::kDestinationExists);
  const uint8_t payload[4] = {1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(a.SendPacket(payload, 4, 0, i == 0, 160), 0);
  b.Drain();
  auto got = b.Take();
  // All five arrive: the first one is kept while the source is on probation.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[0]->Marker());
  EXPECT_EQ(got[0]->Ssrc(), a.GetLocalSSRC());
  EXPECT_EQ(got[1]->Timestamp() - got[0]->Timestamp(), 160u);
  EXPECT_EQ(static_cast<uint16_t>(got[4]->SequenceNumber() - got[0]->SequenceNumber()), 4);
  EXPECT_EQ(got[4]->PayloadLength(), 4u);
  EXPECT_EQ(b.newSources, 1);
  EXPECT_EQ(a.SentPackets(), 5u);
  EXPECT_EQ(a.SendPacket(payload, 4, 128, false, 0), rtp::kPayloadTypeRange);
  std::vector<uint8_t> big(1400);
  EXPECT_EQ(a.SendPacket(big.data(), big.size(), 0, false, 0), rtp::kTooBig);
}

INSTANTIATE_TEST_SUITE_P(Families, SessionPair, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "IPv6" : "IPv4"; });

TEST(RtpSession, NotCreated) {
  TestSession s;
  const uint8_t d[1] = {0};
  EXPECT_EQ(s.SendPacket(d, 1, 0, false, 0), rtp::kSessionNotCreated);
  EXPECT_EQ(s.SendRTCPPSFBPacket(rtp::RTCPPSFBPacket::PLI, 1, nullptr, 0), rtp::kSessionNotCreated);
  EXPECT_EQ(s.SendRawData(d, 1), rtp::kSessionNotCreated);
  rtp::TransmissionParams none;
  EXPECT_EQ(s.Create(ManualParams(), none), rtp::kNoTransmissionParams);
}

// A scripted sender with 2 lost, 1 reordered and 1 duplicate packet; the session's receiver
// report about it (sent to the destination's RTCP port) must say so.
TEST(RtpSession, ReportReachesRtcpPortWithBlock) {
  LoopSocket ours, peer, peerRtcp;
  TestSession s;
  ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
  rtp::Endpoint dest = peer.ep;
  dest.rtcpPort = peerRtcp.ep.rtpPort;   // where our reports go
  ASSERT_EQ(s.AddDestination(dest), 0);
  const uint32_t ssrc = 0x0badcafe;
  const int order[] = {1000, 1001, 1002, 1003, 1003, 1004, 1006, 1008, 1007, 1010, 1011, 1012};
  for (int q : order) {
    peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, static_cast<uint16_t>(q), (q - 1000) * 160u, ssrc));
  }
  s.Drain();
  // A sender report from the peer, so that LSR/DLSR are filled.
  rtp::RtcpCompoundBuilder b;
  b.InitBuild(1400);
  rtp::SenderInfo si{0x12345678, 0x9abc0000, 0, 12, 1920};
  b.StartSenderReport(ssrc, si);
  b.EndBuild();
  peer.SendTo(ours.ep, ours.ep.rtpPort, b.Bytes());
  s.Drain();
  EXPECT_EQ(s.srs, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(s.SendRtcpReport(), 0);
  auto d = peerRtcp.Receive();
  rtp::RtcpCompoundPacket c;
  ASSERT_EQ(c.Parse(d.data(), d.size()), 0);
  ASSERT_GE(c.Packets().size(), 2u);
  const auto& rr = *c.Packets()[0];
  ASSERT_EQ(rr.Type(), rtp::RtcpType::RR);   // we sent no RTP
  EXPECT_EQ(rr.SenderSsrc(), s.GetLocalSSRC());
  ASSERT_EQ(rr.ReportBlockCount(), 1);
  const auto blk = rr.GetReportBlock(0);
  EXPECT_EQ(blk.ssrc, ssrc);
  EXPECT_EQ(blk.extendedHighestSequence, 1012u);
  EXPECT_EQ(blk.cumulativeLost, 1);        // 12 expected, 11 received counting the duplicate
  EXPECT_EQ(blk.fractionLost, 256 / 12);
  EXPECT_EQ(blk.lsr, (0x12345678u << 16) | 0x9abcu);
  EXPECT_GE(blk.dlsr, 65536u * 40 / 1000);  // at least the 50 ms we waited, in 1/65536 s
  EXPECT_LT(blk.dlsr, 65536u * 2);
  // Packets sent back to back arrive with little spread, far below one packet time.
  EXPECT_LT(blk.jitter, 160u);
  EXPECT_EQ(c.Packets()[1]->Type(), rtp::RtcpType::SDES);
  ASSERT_EQ(c.Packets()[1]->Cnames().size(), 1u);
  EXPECT_EQ(c.Packets()[1]->Cnames()[0].cname, s.GetCname());
}

TEST(RtpSession, SenderReportAfterSending) {
  LoopSocket sa, sb;
  TestSession a, b;
  ASSERT_EQ(a.Create(ManualParams(), sa.Params()), 0);
  ASSERT_EQ(b.Create(ManualParams(), sb.Params()), 0);
  rtp::Endpoint toB = sb.ep;
  toB.rtcpPort = sb.ep.rtpPort;   // shared socket on both sides
  a.AddDestination(toB);
  const uint8_t pl[10] = {};
  for (int i = 0; i < 3; ++i) a.SendPacket(pl, 10, 8, false, 160);
  ASSERT_GT(a.SendRtcpReport(), 0);
  b.Drain();
  EXPECT_EQ(b.srs, 1);
  b.BeginDataAccess();
  rtp::SourceData* src = b.GetSourceInfo(a.GetLocalSSRC());
  ASSERT_NE(src, nullptr);
  EXPECT_TRUE(src->HasSenderReport());
  EXPECT_EQ(src->LastSenderInfo().packetCount, 3u);
  EXPECT_EQ(src->LastSenderInfo().octetCount, 30u);
  EXPECT_EQ(src->Cname(), a.GetCname());
  b.EndDataAccess();
}

TEST(RtpSession, FeedbackAndAppRoundTrip) {
  LoopSocket sa, sb;
  TestSession a, b;
  ASSERT_EQ(a.Create(ManualParams(), sa.Params()), 0);
  ASSERT_EQ(b.Create(ManualParams(), sb.Params()), 0);
  rtp::Endpoint toB = sb.ep;
  toB.rtcpPort = sb.ep.rtpPort;
  a.AddDestination(toB);
  EXPECT_EQ(a.SendRTCPPSFBPacket(rtp::RTCPPSFBPacket::PLI, 0x1234, nullptr, 0), 8 + 28 + 12);  // empty RR, SDES with the 16-character CNAME, PLI
  const uint8_t fir[8] = {0, 0, 0x12, 0x34, 1, 0, 0, 0};
  EXPECT_GT(a.SendRTCPPSFBPacket(rtp::RTCPPSFBPacket::FIR, 0, fir, 8), 0);
  const uint8_t nack[4] = {0, 5, 0, 0};
  EXPECT_GT(a.SendRTCPRTPFBPacket(rtp::RTCPRTPFBPacket::GenericNACK, 0x1234, nack, 4), 0);
  EXPECT_EQ(a.SendRTCPRTPFBPacket(5, 0x1234, nack, 4), rtp::kInvalidItemType);
  const uint8_t app[4] = {1, 2, 3, 4};
  EXPECT_GT(a.SendRTCPAPPPacket(1, "VRLN", app, 4), 0);
  b.Drain();
  EXPECT_EQ(b.psfbKinds, (std::vector<int>{rtp::RTCPPSFBPacket::PLI, rtp::RTCPPSFBPacket::FIR}));
  EXPECT_EQ(b.rtpfbKinds, (std::vector<int>{rtp::RTCPRTPFBPacket::GenericNACK}));
  for (uint32_t s : b.fbSenders) EXPECT_EQ(s, a.GetLocalSSRC());
  EXPECT_EQ(b.apps, (std::vector<std::string>{"VRLN"}));
}

TEST(RtpSession, SsrcCollisionRefusedOrReaddressed) {
  LoopSocket ours, p1, p2;
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "hook re-addresses" : "hook refuses");
    TestSession s;
    s.collisionAnswer = !accept;
    ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
    const uint32_t ssrc = 0x77;
    for (uint16_t q = 1; q <= 3; ++q) p1.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, ssrc));
    s.Drain();
    EXPECT_EQ(s.Take().size(), 3u);
    // Same SSRC from another port.
    for (uint16_t q = 4; q <= 5; ++q) p2.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, ssrc));
    s.Drain();
    const auto got = s.Take();
    EXPECT_EQ(s.collisions, accept ? 1 : 2);   // after re-addressing the next one matches
    EXPECT_EQ(got.size(), accept ? 2u : 0u);
    s.Destroy();
  }
}

TEST(RtpSession, OwnSsrcFromNetworkChangesOurs) {
  LoopSocket ours, peer;
  TestSession s;
  ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
  const uint32_t mine = s.GetLocalSSRC();
  peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, 1, 0, mine));
  s.Drain();
  EXPECT_EQ(s.collisions, 1);
  EXPECT_NE(s.GetLocalSSRC(), mine);
  EXPECT_EQ(s.Take().size(), 0u);
}

TEST(RtpSession, NonRtpDatagramGoesToHook) {
  // A ZRTP-sized datagram and the largest one UDP over IPv4 carries both arrive whole.
  for (const size_t size : {size_t{8}, size_t{65507}}) {
    SCOPED_TRACE(size);
    LoopSocket ours, peer;
    TestSession s;
    ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
    std::vector<uint8_t> zrtp = {0x10, 0x00, 0x00, 0x01, 'Z', 'R', 'T', 'P'};
    for (size_t i = zrtp.size(); i < size; ++i) zrtp.push_back(static_cast<uint8_t>(i));
    peer.SendTo(ours.ep, ours.ep.rtpPort, zrtp);
    s.Drain();
    EXPECT_EQ(s.nonRtp, zrtp);
    EXPECT_EQ(s.GetSourceCount(), 0);
  }
}

// What a peer sends to a media port besides RTP (RFC 7983): a STUN binding request, a DTLS
// record, a stray datagram, a ZRTP first byte without its cookie, 0 and 1 byte. Only the ZRTP
// packet reaches the not-RTP hook and only the RTP packet makes a source; the rest is dropped
// and counted by kind. A STUN request once went to ZRTP, which failed its exchange on it.
TEST(RtpSession, MediaPortDatagramsGoWhereTheirFirstByteSays) {
  LoopSocket ours, peer;
  TestSession s;
  ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
  const std::vector<uint8_t> stun = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<uint8_t> zrtp = {0x10, 0x00, 0x00, 0x01, 'Z', 'R', 'T', 'P', 0, 0, 0, 1};
  const std::vector<std::vector<uint8_t>> others = {
      stun,
      {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // DTLS handshake record header
      std::vector<uint8_t>(20, 0x5A),                   // 20 foreign bytes
      {0x10, 0x00, 0x00, 0x01, 'z', 'r', 't', 'p'},     // a ZRTP first byte, no cookie
      {},
      {0x80},
  };
  for (const auto& d : others) peer.SendTo(ours.ep, ours.ep.rtpPort, d);
  peer.SendTo(ours.ep, ours.ep.rtpPort, zrtp);
  peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, 1, 0, 0x1234));
  s.Drain();
  EXPECT_EQ(s.nonRtpCount, 1);
  EXPECT_EQ(s.nonRtp, zrtp);
  EXPECT_EQ(s.GetSourceCount(), 1);
  const rtp::DroppedDatagrams dropped = s.Transmitter().Dropped();
  EXPECT_EQ(dropped.stun, 1u);
  EXPECT_EQ(dropped.dtls, 1u);
  EXPECT_EQ(dropped.unknown, 4u);
  s.Destroy();
}

// STUN answers on a media port are offered to the port's own client, which takes those of
// its requests: a taken answer goes no further and is not counted as dropped; an answer it
// does not know and every request (a peer's connectivity check) stay dropped, never offered.
TEST(RtpSession, StunAnswersGoToThePortsClientWhenItTakesThem) {
  auto stun = [](uint16_t type, uint8_t id) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0x00, 0x00,
                              0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 12; ++i) d.push_back(id);
    return d;
  };
  constexpr uint8_t kOurs = 7;
  const struct {
    const char* name;
    std::vector<uint8_t> datagram;
    bool offered;
    bool taken;
  } cases[] = {
      {"success to our request", stun(0x0101, kOurs), true, true},
      {"error to our request", stun(0x0111, kOurs), true, true},
      {"success to a request we never sent", stun(0x0101, 9), true, false},
      {"a peer's request with our id", stun(0x0001, kOurs), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopSocket ours, peer;
    std::vector<std::vector<uint8_t>> offered;
    rtp::TransmissionParams params = ours.Params();
    params.stunAnswers = [&](const uint8_t* data, size_t length) {
      offered.emplace_back(data, data + length);
      return data[8] == kOurs;
    };
    TestSession s;
    ASSERT_EQ(s.Create(ManualParams(), params), 0);
    peer.SendTo(ours.ep, ours.ep.rtpPort, c.datagram);
    peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, 1, 0, 0x1234));  // drained once this arrived
    s.Drain();
    EXPECT_EQ(offered.size(), c.offered ? 1u : 0u);
    if (c.offered && !offered.empty()) EXPECT_EQ(offered[0], c.datagram);
    EXPECT_EQ(s.Transmitter().Dropped().stun, c.taken ? 0u : 1u);
    EXPECT_EQ(s.nonRtpCount, 0);
    EXPECT_EQ(s.GetSourceCount(), 1);
    s.Destroy();
  }
}

// Every call makes a transmitter for each of its streams: it keeps no room of its own for the
// largest datagram (64 KB of a call's memory), which the row above still receives whole.
TEST(UdpTransmitter, AMadeTransmitterAllocatesNothing) {
  const long before = benchsupport::g_allocations.load();
  { rtp::UdpTransmitter transmitter; }
  EXPECT_EQ(benchsupport::g_allocations.load() - before, 0);
}

// What one wait of the transmitter (up to 10 s) reads while the peer sends datagram to `to`
// 100 ms after it began: a wait ended early by a wake-up left over reads nothing.
std::vector<rtp::ReceivedDatagram> OneWaitForADatagramSentLater(rtp::UdpTransmitter& transmitter,
                                                                const LoopSocket& peer, const LoopSocket& to,
                                                                const std::vector<uint8_t>& datagram) {
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.SendTo(to.ep, to.ep.rtpPort, datagram);
  });
  std::vector<rtp::ReceivedDatagram> got;
  size_t count = 0;
  const int polled = transmitter.Poll(10000, got, count);
  sender.join();
  EXPECT_EQ(polled, 0);
  got.resize(count);
  return got;
}

// A transmitter made after another is gone (its wait set may be handed on) waits for its own
// socket only: neither a wake-up the last one was given and never took, nor the datagrams
// still queued on the last one's sockets (kept open for a next call) end its wait. Either
// made the poll come back empty before its own datagram came.
TEST(UdpTransmitter, ANewTransmitterWaitsForNothingOfAnEarlierOne) {
  struct Case {
    const char* name;
    bool wakeUp;
    bool queued;
    bool wakeUpTaken;  // an earlier wake-up ended a poll of the old transmitter
  };
  const Case cases[] = {{"a wake-up not taken", true, false, false},
                        {"datagrams on its sockets", false, true, false},
                        {"both", true, true, false},
                        {"a wake-up taken by a poll", false, false, true},
                        {"one taken, a later one not", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopSocket old, oldRtcp, peer;
    {
      rtp::UdpTransmitter gone;
      ASSERT_EQ(gone.Init(old.Params(), 1400), 0);
      gone.SetRtcpSocket(oldRtcp.fd);
      if (c.wakeUpTaken) {
        gone.WakeUp();
        std::vector<rtp::ReceivedDatagram> none;
        size_t count = 0;
        ASSERT_EQ(gone.Poll(10000, none, count), 0);
      }
      if (c.wakeUp) gone.WakeUp();
    }
    if (c.queued) {
      peer.SendTo(old.ep, old.ep.rtpPort, MakeRtp(0, 1, 0, 7, 160));
      peer.SendTo(oldRtcp.ep, oldRtcp.ep.rtpPort, MakeRtp(0, 1, 0, 7, 160));
    }
    LoopSocket ours;
    rtp::UdpTransmitter transmitter;
    ASSERT_EQ(transmitter.Init(ours.Params(), 1400), 0);
    const std::vector<uint8_t> expected = MakeRtp(0, 2, 0, 8, 160);
    const std::vector<rtp::ReceivedDatagram> got = OneWaitForADatagramSentLater(transmitter, peer, ours, expected);
    ASSERT_EQ(got.size(), 1u) << "the wait ended before its own datagram came";
    EXPECT_EQ(got[0].data, expected);
  }
}

// One poll takes every datagram queued, each whole and in arrival order, whatever their
// number and sizes: the socket is read several datagrams at a time, and a read that fills
// every slot is followed by another.
TEST(UdpTransmitter, OnePollTakesEveryQueuedDatagramWhole) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {"a lone packet", {172}},
      {"a burst longer than one read", {172, 172, 172, 172, 172, 172, 172, 172, 172}},
      {"largest datagrams between small ones", {12, 65507, 172, 172, 172, 65507, 12, 1400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopSocket ours, peer;
    rtp::UdpTransmitter transmitter;
    ASSERT_EQ(transmitter.Init(ours.Params(), 1400), 0);
    std::vector<std::vector<uint8_t>> sent;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::vector<uint8_t> d = MakeRtp(0, static_cast<uint16_t>(i), 0, 7, c.sizes[i] - 12);
      peer.SendTo(ours.ep, ours.ep.rtpPort, d);
      sent.push_back(std::move(d));
    }
    std::vector<rtp::ReceivedDatagram> got;
    size_t count = 0;
    ASSERT_EQ(transmitter.Poll(1000, got, count), 0);
    ASSERT_EQ(count, sent.size());
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(got[i].data, sent[i]) << "datagram " << i;
      EXPECT_TRUE(got[i].isRtp);
      EXPECT_EQ(got[i].sender.rtpPort, peer.ep.rtpPort);
    }
    // The queue is empty afterwards: a second poll finds nothing.
    ASSERT_EQ(transmitter.Poll(0, got, count), 0);
    EXPECT_EQ(count, 0u);
  }
}

// A packet given back once read carries a later datagram, parsed afresh: a steady stream
// reads without allocating a packet for each datagram, and nothing of the earlier one stays.
TEST(RtpSession, APacketGivenBackCarriesALaterDatagram) {
  LoopSocket sa(false), sb(false);
  TestSession a, b;
  ASSERT_EQ(a.Create(ManualParams(), sa.Params()), 0);
  ASSERT_EQ(b.Create(ManualParams(), sb.Params()), 0);
  ASSERT_EQ(a.AddDestination(sb.ep), 0);
  const uint8_t longer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t shorter[2] = {9, 9};
  bool gaveBack = false;
  for (int i = 0; i < 6; ++i) {
    // Lengths alternate, so that a packet parsed into again shows the new length.
    const bool odd = i % 2 != 0;
    ASSERT_EQ(a.SendPacket(odd ? shorter : longer, odd ? 2 : 8, 0, false, 160), 0);
    const long before = benchsupport::g_allocations.load();
    b.Drain(1);
    const long allocated = benchsupport::g_allocations.load() - before;
    auto got = b.Take();
    if (i == 0 && got.empty()) continue;  // held while the source is on probation
    ASSERT_FALSE(got.empty()) << "round " << i;
    EXPECT_EQ(got.back()->PayloadLength(), odd ? 2u : 8u) << "round " << i;
    EXPECT_EQ(got.back()->Payload()[0], odd ? 9 : 1) << "round " << i;
    if (gaveBack && i >= 3) {
      EXPECT_EQ(allocated, 0) << "round " << i;
    }
    for (auto& p : got) b.ReusePacket(std::move(p));
    gaveBack = true;
  }
}

TEST(RtpSession, SourceTableAndQueuesAreBounded) {
  LoopSocket ours, peer;
  TestSession s;
  rtp::SessionParams p = ManualParams();
  p.maxSources = 8;
  p.maxQueuedOnProbation = 4;
  p.maxQueuedPacketsPerSource = 20;
  ASSERT_EQ(s.Create(p, ours.Params()), 0);
  // A flood of fresh SSRCs, one packet each (never validated).
  for (uint32_t ssrc = 1; ssrc <= 50; ++ssrc) peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, 7, 0, ssrc));
  s.Drain();
  EXPECT_EQ(s.GetSourceCount(), 8);
  // One source on probation with out-of-order numbers keeps at most 4 packets.
  s.ClearSourceTable();
  for (uint16_t q = 0; q < 30; ++q) peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, static_cast<uint16_t>(q * 7), 0, 99));
  s.Drain();
  s.BeginDataAccess();
  ASSERT_NE(s.GetSourceInfo(99), nullptr);
  EXPECT_LE(s.GetSourceInfo(99)->QueuedPackets(), 4u);
  s.EndDataAccess();
  // A validated source nobody drains keeps its newest 20.
  for (uint16_t q = 1; q <= 60; ++q) peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, 100));
  s.Drain();
  auto got = s.Take();
  size_t of100 = 0;
  for (const auto& pk : got) of100 += pk->Ssrc() == 100;
  EXPECT_EQ(of100, 20u);
}

TEST(RtpSession, AcceptListFilters) {
  LoopSocket ours, good, bad;
  TestSession s;
  ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
  s.SetReceiveMode(rtp::ReceiveMode::AcceptSome);
  s.AddToAcceptList(good.ep);
  for (uint16_t q = 1; q <= 3; ++q) {
    good.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, 0, 1));
    bad.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, 0, 2));
  }
  s.Drain();
  EXPECT_EQ(s.GetSourceCount(), 1);
  EXPECT_NE(s.GetSourceInfo(1), nullptr);
}

TEST(RtpSession, ByeFromPeerAndOnDestroy) {
  LoopSocket sa, sb;
  TestSession a, b;
  ASSERT_EQ(a.Create(ManualParams(), sa.Params()), 0);
  ASSERT_EQ(b.Create(ManualParams(), sb.Params()), 0);
  rtp::Endpoint toB = sb.ep;
  toB.rtcpPort = sb.ep.rtpPort;
  a.AddDestination(toB);
  const uint8_t pl[4] = {};
  for (int i = 0; i < 3; ++i) a.SendPacket(pl, 4, 0, false, 160);
  b.Drain();
  a.BYEDestroy("done");
  EXPECT_FALSE(a.IsActive());
  b.Drain();
  EXPECT_EQ(b.byes, 1);
  // The socket stays open for its owner after the session ends.
  EXPECT_GE(fcntl(sa.fd, F_GETFD), 0);
}

// Once a session is destroyed nobody can wait in it, so its Destroy and a later Interrupt
// leave no wake-up behind (it would end the first wait of the session made again at once);
// a wait under way when it is destroyed still ends.
TEST(RtpSession, ADestroyedSessionWakesOnlyAWaitUnderWay) {
  {
    LoopSocket ours, peer;
    TestSession s;
    ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
    s.Destroy();
    s.Interrupt();
    ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
    EXPECT_EQ(OneWaitForADatagramSentLater(s.Transmitter(), peer, ours, MakeRtp(0, 2, 0, 8, 160)).size(), 1u)
        << "the wait ended before its datagram came";
  }
  {
    LoopSocket ours;
    TestSession s;
    ASSERT_EQ(s.Create(ManualParams(), ours.Params()), 0);
    std::atomic<bool> returned{false};
    // Far longer than the test's time limit: only the wake-up ends it in time.
    std::thread waiter([&] {
      s.Poll(3600 * 1000);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.Destroy();
    waiter.join();
    EXPECT_TRUE(returned.load());
  }
}

TEST(RtpSession, PollThreadDeliversAndSendsReports) {
  LoopSocket sa, sb;
  TestSession a, b;
  rtp::SessionParams p;
  p.rtcp.minInterval = 0.2;   // short interval so the thread reports within the test
  ASSERT_EQ(a.Create(p, sa.Params()), 0);
  ASSERT_EQ(b.Create(p, sb.Params()), 0);
  rtp::Endpoint toB = sb.ep, toA = sa.ep;
  toB.rtcpPort = sb.ep.rtpPort;
  toA.rtcpPort = sa.ep.rtpPort;
  a.AddDestination(toB);
  b.AddDestination(toA);
  const uint8_t pl[20] = {};
  for (int i = 0; i < 50; ++i) {
    a.SendPacket(pl, 20, 0, false, 160);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(b.Take().size(), 40u);
  EXPECT_GT(b.srs, 0);
  a.Destroy();
  b.Destroy();
}

}  // namespace
