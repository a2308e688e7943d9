// The smart RTP session on loopback: create checks, the first packet, reception locking,
// collision policy and its bound, SDES-keyed SRTP between two sessions, a failed SRTP set-up
// tearing the session down, ZRTP keys with the tag length, and ZRTP datagrams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/rtp/smart_rtp_session.h"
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
    SmartRtpSession s(false, &h);   // output disabled: no destination, nothing sent
    s.SetLocalAddr(ToSock(ours.ep), ours.fd);
    s.SetRemoteDestination(ToSock(peer.ep));
    ASSERT_EQ(s.Create(), 0);
    EXPECT_TRUE(peer.Receive(100).empty());
    EXPECT_EQ(s.LockState(), 0);
    s.SetLocalAddr(ToSock(ours.ep), -1);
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
