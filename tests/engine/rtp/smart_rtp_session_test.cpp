// The smart RTP session on loopback: create checks, the first packet, RTCP on the agreed
// ports (multiplexed or on port + 1, receive-only too), reception locking,
// collision policy and its bound, SDES-keyed SRTP between two sessions, a failed SRTP set-up
// tearing the session down, ZRTP keys with the tag length, and ZRTP datagrams.
#include "engine/rtp/smart_rtp_session.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "rtp/rtcp_builder.h"
#include "rtp/rtp_test_util.h"
#include "stream_test_util.h"

namespace {

using qtx::SmartRtpSession;
using rtptest::LoopSocket;
using rtptest::MakeRtp;

using rtptest::ToSock;

class Handler : public SmartRtpSession::RTCPHandler {
 public:
  std::atomic<int> srs{0}, psfb{0};
  void OnRTCPSenderReport(double, uint32_t, const rtp::RtcpPacket&) override { ++srs; }
  void OnRTCPTransportFeedback(double, const rtp::Endpoint&, const rtp::RTCPRTPFBPacket&) override {}
  void OnRTCPPayloadFeedback(double, const rtp::Endpoint&, const rtp::RTCPPSFBPacket&) override { ++psfb; }
};

// Polls until cond holds or 20 s pass (the receive thread may be held off a long while on a
// loaded machine).
template <class F>
bool WaitFor(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

size_t Drain(SmartRtpSession& s) {
  size_t n = 0;
  s.BeginDataAccess();
  if (s.GotoFirstSourceWithData())
    do {
      while (auto p = s.GetNextPacket()) ++n;
    } while (s.GotoNextSourceWithData());
  s.EndDataAccess();
  return n;
}

// Waits until the session has read everything sent to it before this call: one datagram with
// a fresh SSRC goes out from `from` (a sender the receive filter admits) and the session has
// read its socket up to there once that source appears. A lone packet keeps its source on
// probation, so it is never handed out and counts in no Drain.
bool ReadUpTo(const LoopSocket& from, const LoopSocket& ours, SmartRtpSession& s, uint32_t markerSsrc) {
  from.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, 1, 160, markerSsrc));
  return WaitFor([&] { return s.GetSourceInfo(markerSsrc) != nullptr; });
}

TEST(SmartRtpSession, CreateChecksAndFirstPacket) {
  LoopSocket ours, peer;
  Handler h;
  {
    SmartRtpSession s(true, &h);
    EXPECT_EQ(s.Create(), -2);   // no local address
    s.SetLocalAddr(ToSock(ours.ep), ours.fd);
    s.SetRemoteDestination(ToSock(peer.ep));
    ASSERT_EQ(s.Create(), 0);
    EXPECT_EQ(s.Create(), -2);   // already created
    EXPECT_EQ(s.LockState(), 1);
    const auto first = peer.Receive();
    ASSERT_EQ(first.size(), 13u);
    EXPECT_EQ(first[1], 95);     // payload type 95, marker clear
    EXPECT_EQ(first[12], 0);
    s.SetLocalAddr(ToSock(ours.ep), -1);   // detach: the session no longer owns the socket
  }
  {
    // Output disabled: no RTP leaves, but the peer is the destination of the receiver reports.
    SmartRtpSession s(false, &h);
    s.SetLocalAddr(ToSock(ours.ep), ours.fd);
    s.SetRemoteDestination(ToSock(peer.ep));
    s.SetRemoteRtcpPort(SmartRtpSession::kRtcpMuxed);
    ASSERT_EQ(s.Create(), 0);
    EXPECT_TRUE(peer.Receive(100).empty());
    EXPECT_EQ(s.LockState(), 1);
    ASSERT_GT(s.SendRtcpReport(), 0);
    const auto report = peer.Receive();
    ASSERT_GE(report.size(), 8u);
    EXPECT_EQ(report[1], 201);  // a receiver report
    s.SetLocalAddr(ToSock(ours.ep), -1);
  }
}

// A loopback socket whose port + 1 is free as well (for the session's RTCP socket).
std::unique_ptr<LoopSocket> SocketWithFreeNext() {
  for (int i = 0; i < 20; ++i) {
    auto s = std::make_unique<LoopSocket>();
    LoopSocket probe;
    sockaddr_storage ss;
    const socklen_t l = s->ep.ToSockaddr(static_cast<uint16_t>(s->ep.rtpPort + 1), ss);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), l) == 0;
    ::close(fd);
    if (free) return s;
  }
  return nullptr;
}

// The datagram and the port it came from.
std::pair<std::vector<uint8_t>, int> ReceiveFrom(const LoopSocket& at, int timeoutMs = 2000) {
  pollfd p{at.fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return {};
  std::vector<uint8_t> b(2048);
  sockaddr_storage ss;
  socklen_t l = sizeof ss;
  const ssize_t n = ::recvfrom(at.fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), &l);
  b.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return {b, rtp::Endpoint::FromSockaddr(ss)->rtpPort};
}

std::vector<uint8_t> SenderReport(uint32_t ssrc) {
  rtp::RtcpCompoundBuilder b;
  b.InitBuild(1400);
  rtp::SenderInfo si;
  si.ntpMsw = 1;
  si.rtpTimestamp = 90000;
  b.StartSenderReport(ssrc, si);
  b.AddSdesChunk(ssrc);
  b.AddSdesItem(rtp::kSdesCname, "peer@127.0.0.1");
  b.EndBuild();
  return b.Bytes();
}

// RTCP goes where the peer's description says and comes back the same way: on the RTP ports
// when both multiplex, else from our port + 1 to the peer's RTCP port, where the peer's own
// reports are read; told after Create as well (an answer comes after the offer's stream).
TEST(SmartRtpSession, RtcpOnTheAgreedPorts) {
  struct Row {
    const char* name;
    bool muxed;
    bool receiveOnly;
    bool toldAfterCreate;
  };
  const Row rows[] = {{"rtcp-mux", true, false, false},
                      {"rtcp-mux, receive-only", true, true, false},
                      {"own RTCP port", false, false, false},
                      {"own RTCP port, receive-only, told later", false, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ours = SocketWithFreeNext();
    ASSERT_TRUE(ours);
    LoopSocket peer, peerRtcp;
    Handler h;
    SmartRtpSession s(!row.receiveOnly, &h);
    s.SetLocalAddr(ToSock(ours->ep), ours->fd);
    s.SetRemoteDestination(ToSock(peer.ep));
    const int port = row.muxed ? SmartRtpSession::kRtcpMuxed : peerRtcp.ep.rtpPort;
    if (!row.toldAfterCreate) s.SetRemoteRtcpPort(port);
    ASSERT_EQ(s.Create(), 0);
    if (row.toldAfterCreate) s.SetRemoteRtcpPort(port);
    if (!row.receiveOnly) {
      ASSERT_FALSE(peer.Receive().empty());  // the first RTP packet
    }
    EXPECT_EQ(s.LocalRtcpPort(), row.muxed ? 0 : ours->ep.rtpPort + 1);
    ASSERT_GT(s.SendRtcpReport(), 0);
    const LoopSocket& reportsAt = row.muxed ? peer : peerRtcp;
    const auto [report, from] = ReceiveFrom(reportsAt);
    ASSERT_GE(report.size(), 8u);
    EXPECT_TRUE(report[1] == 200 || report[1] == 201) << int(report[1]);
    EXPECT_EQ(from, row.muxed ? ours->ep.rtpPort : ours->ep.rtpPort + 1);
    if (row.muxed) {
      EXPECT_TRUE(peerRtcp.Receive(100).empty());
    }
    // The peer's sender report, to the port it was told, reaches the handler.
    const uint32_t peerSsrc = 0x5eed;
    if (row.muxed)
      peer.SendTo(ours->ep, ours->ep.rtpPort, SenderReport(peerSsrc));
    else
      peerRtcp.SendTo(ours->ep, static_cast<uint16_t>(ours->ep.rtpPort + 1), SenderReport(peerSsrc));
    EXPECT_TRUE(WaitFor([&] { return h.srs.load() > 0; }));
    s.Destroy();
    EXPECT_EQ(s.LocalRtcpPort(), 0);
    s.SetLocalAddr(ToSock(ours->ep), -1);
  }
}

TEST(SmartRtpSession, LockingToPeerOrUnknownSource) {
  LoopSocket ours, peer, stranger(false, "127.0.0.2");
  Handler h;
  SmartRtpSession s(true, &h);
  s.SetLocalAddr(ToSock(ours.ep), ours.fd);
  s.SetRemoteDestination(ToSock(peer.ep));
  ASSERT_EQ(s.Create(), 0);
  // A first source from elsewhere is latched once, with the negotiated peer kept.
  for (uint16_t q = 1; q <= 3; ++q) stranger.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, 0x51));
  ASSERT_TRUE(WaitFor([&] { return s.LockState() == 2; }));
  // A second stranger is not accepted.
  LoopSocket third(false, "127.0.0.3");
  for (uint16_t q = 1; q <= 3; ++q) third.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, 0x52));
  // The latched source is admitted and is not the negotiated host: its marker changes no lock.
  ASSERT_TRUE(ReadUpTo(stranger, ours, s, 0x5100));
  EXPECT_EQ(s.GetSourceInfo(0x52), nullptr);
  EXPECT_EQ(s.LockState(), 2);
  // The negotiated peer appearing locks back to it.
  for (uint16_t q = 1; q <= 3; ++q) peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, 0x53));
  ASSERT_TRUE(WaitFor([&] { return s.LockState() == 3; }));
  EXPECT_GE(Drain(s), 3u);
  s.Destroy();
  s.SetLocalAddr(ToSock(ours.ep), -1);
}

TEST(SmartRtpSession, CollisionTakeOversAreBounded) {
  LoopSocket ours, peer, peerOtherPort, stranger(false, "127.0.0.2");
  Handler h;
  SmartRtpSession s(true, &h);
  s.SetCollisionState(qtx::Some, 2);
  s.SetLocalAddr(ToSock(ours.ep), ours.fd);
  s.SetRemoteDestination(ToSock(peer.ep));
  ASSERT_EQ(s.Create(), 0);
  const uint32_t ssrc = 0x600d;
  uint16_t q = 1;
  for (; q <= 3; ++q) peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, ssrc));
  ASSERT_TRUE(WaitFor([&] { return s.LockState() == 3; }));
  // The lock is taken on the first packet, while the source is still on probation; its packets
  // are handed out only once the second one validates it. All three must be taken here, or
  // they would be counted below as if the stranger's had got in.
  size_t taken = 0;
  ASSERT_TRUE(WaitFor([&] { taken += Drain(s); return taken >= 3; }));
  EXPECT_EQ(taken, 3u);
  // Locked to the peer, the accept list admits only the negotiated address (and + 1); open it
  // so that the collision policy itself is what decides.
  s.SetReceiveMode(rtp::ReceiveMode::AcceptAll);
  // Without SRTP a host the stream never knew cannot take the SSRC.
  for (int i = 0; i < 3; ++i, ++q) stranger.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, ssrc));
  ASSERT_TRUE(ReadUpTo(peer, ours, s, 0x7001));
  EXPECT_EQ(Drain(s), 0u);
  s.BeginDataAccess();
  EXPECT_TRUE(s.GetSourceInfo(ssrc)->GetRTPDataAddress() == peer.ep);   // still the peer's stream
  s.EndDataAccess();
  EXPECT_EQ(s.GetCollisionState(), qtx::Some);
  // The peer's host on another port may (NAT rebinding), counted against the maximum.
  for (int i = 0; i < 3; ++i, ++q) peerOtherPort.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, ssrc));
  // All three must be taken before the next step, or a late one would count there.
  taken = 0;
  ASSERT_TRUE(WaitFor([&] { taken += Drain(s); return taken >= 3; }));
  // Back on the abandoned port: refused.
  for (int i = 0; i < 3; ++i, ++q) peer.SendTo(ours.ep, ours.ep.rtpPort, MakeRtp(0, q, q * 160u, ssrc));
  ASSERT_TRUE(ReadUpTo(peer, ours, s, 0x7002));
  EXPECT_EQ(Drain(s), 0u);
  s.Destroy();
  s.SetLocalAddr(ToSock(ours.ep), -1);
}

TEST(SmartRtpSession, SdesSrtpBetweenTwoSessions) {
  LoopSocket sa, sb;
  Handler ha, hb;
  SmartRtpSession a(true, &ha), b(true, &hb);
  uint8_t ka[30], kb[30];
  for (int i = 0; i < 30; ++i) {
    ka[i] = static_cast<uint8_t>(i);
    kb[i] = static_cast<uint8_t>(100 + i);
  }
  a.SetLocalAddr(ToSock(sa.ep), sa.fd);
  b.SetLocalAddr(ToSock(sb.ep), sb.fd);
  a.SetRemoteDestination(ToSock(sb.ep));
  b.SetRemoteDestination(ToSock(sa.ep));
  a.SetSrtpParams(10, kb, ka, 30, {});   // remote key = b's, local key = a's
  b.SetSrtpParams(10, ka, kb, 30, {});
  ASSERT_EQ(a.Create(), 0);
  ASSERT_EQ(b.Create(), 0);
  const uint8_t pl[160] = {7};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(a.SendPacket(pl, 160, 0, false, 160), 0);
  size_t got = 0;
  ASSERT_TRUE(WaitFor([&] { return (got += Drain(b)) >= 5; }));
  const auto rocs = b.SRTPGetStreamROC();
  EXPECT_EQ(rocs.count(a.GetLocalSSRC()), 1u);
  a.Destroy();
  b.Destroy();
  a.SetLocalAddr(ToSock(sa.ep), -1);
  b.SetLocalAddr(ToSock(sb.ep), -1);
}

TEST(SmartRtpSession, FailedSrtpSetUpTearsDown) {
  LoopSocket ours, peer;
  Handler h;
  SmartRtpSession s(true, &h);
  uint8_t k[30] = {};
  s.SetLocalAddr(ToSock(ours.ep), ours.fd);
  s.SetRemoteDestination(ToSock(peer.ep));
  s.SetSrtpParams(7, k, k, 30, {});   // a tag length libsrtp refuses
  EXPECT_EQ(s.Create(), -2);
  EXPECT_FALSE(s.IsActive());
  EXPECT_FALSE(s.IsCreated());
  EXPECT_TRUE(peer.Receive(100).empty());   // nothing went out in the clear
  s.SetLocalAddr(ToSock(ours.ep), -1);
}

TEST(SmartRtpSession, ZrtpKeysAndDatagrams) {
  for (const char* tag : {"HS32", "HS80"}) {
    SCOPED_TRACE(tag);
    LoopSocket ours, peer;
    Handler h;
    SmartRtpSession s(true, &h);
    s.SetLocalAddr(ToSock(ours.ep), ours.fd);
    s.SetRemoteDestination(ToSock(peer.ep));
    zrtp::ZRTPResult bad;
    EXPECT_EQ(s.SetZrtpKeys(bad), -2);   // not created
    ASSERT_EQ(s.Create(), 0);
    peer.Receive();   // the first packet
    zrtp::Config cfg;
    s.SetZrtpConfig(cfg);
    EXPECT_EQ(cfg.ssrc, s.GetLocalSSRC());
    auto endpoint = std::make_shared<zrtp::ZRTP>(cfg, nullptr);
    s.SetZrtp(endpoint);
    // Packet-shaped but with a CRC that fails: the endpoint counts it and drops it unanswered.
    std::vector<uint8_t> z = {0x10, 0, 0, 1, 'Z', 'R', 'T', 'P'};
    z.resize(28);
    peer.SendTo(ours.ep, ours.ep.rtpPort, z);
    ASSERT_TRUE(WaitFor([&] { return endpoint->ReceivedPackets() == 1; }));
    // Raw ZRTP sends are never protected.
    cfg.sendPacket(z.data(), z.size());
    EXPECT_EQ(peer.Receive(), z);
    zrtp::ZRTPResult r;
    r.authTag = zrtp::FourCC(tag == std::string("HS32") ? "HS32" : "HS80");
    r.localKey.length = r.remoteKey.length = 16;
    r.localSalt.length = r.remoteSalt.length = 14;
    ASSERT_EQ(s.SetZrtpKeys(r), 0);
    const uint8_t pl[160] = {};
    ASSERT_EQ(s.SendPacket(pl, 160, 0, false, 160), 0);
    EXPECT_EQ(peer.Receive().size(), 172u + (tag == std::string("HS32") ? 4u : 10u));
    // Unusable key material: reported and the session is torn down.
    zrtp::ZRTPResult broken = r;
    broken.remoteSalt.length = 30;
    EXPECT_EQ(s.SetZrtpKeys(broken), -2);
    EXPECT_FALSE(s.IsActive());
    s.SetLocalAddr(ToSock(ours.ep), -1);
  }
}

TEST(SmartRtpSession, FeedbackReachesHandler) {
  LoopSocket sa, sb;
  Handler ha, hb;
  SmartRtpSession a(true, &ha), b(true, &hb);
  a.SetLocalAddr(ToSock(sa.ep), sa.fd);
  b.SetLocalAddr(ToSock(sb.ep), sb.fd);
  rtp::Endpoint bRtcp = sb.ep;
  a.SetRemoteDestination(ToSock(sb.ep));
  b.SetRemoteDestination(ToSock(sa.ep));
  ASSERT_EQ(a.Create(), 0);
  ASSERT_EQ(b.Create(), 0);
  // RTCP goes to port + 1 of the destination; put it on b's socket port directly.
  a.ClearDestinations();
  bRtcp.rtcpPort = sb.ep.rtpPort;
  a.AddDestination(bRtcp);
  ASSERT_GT(a.SendRTCPPSFBPacket(rtp::RTCPPSFBPacket::PLI, 1, nullptr, 0), 0);
  const uint8_t pl[4] = {};
  a.SendPacket(pl, 4, 0, false, 160);
  ASSERT_GT(a.SendRtcpReport(), 0);
  EXPECT_TRUE(WaitFor([&] { return hb.psfb == 1 && hb.srs == 1; }));
  a.Destroy();
  b.Destroy();
  a.SetLocalAddr(ToSock(sa.ep), -1);
  b.SetLocalAddr(ToSock(sb.ep), -1);
}

}  // namespace
