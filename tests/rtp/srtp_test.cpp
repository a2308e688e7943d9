// SRTP in the transmitter with packets protected by libsrtp2 in the test itself: sizes with
// 10- and 4-byte tags, SRTCP, authentication failures, raw sends, ROC access, AES-256.
#include <gtest/gtest.h>

#include <srtp2/srtp.h>

#include <cstring>

#include "rtp/rtp_errors.h"
#include "rtp/rtp_session.h"
#include "rtp_test_util.h"

namespace {

using rtptest::LoopSocket;
using rtptest::MakeRtp;

// Runs a session's SRTP over loopback sockets against a peer that protects and opens packets with
// its own libsrtp2 context. The session gets its keys through its transmitter once Create has
// succeeded, and the peer context must hold the key of the direction under test: the session's
// local key for what it sends, its remote key for what it receives. Sessions run without a poll
// thread, so incoming datagrams are handled when the test polls; the hooks then record statuses,
// the last non-RTP datagram and a report count for the test to check.
class SrtpSession : public rtp::RtpSession {
 public:
  std::vector<int> failures;
  std::vector<uint8_t> nonRtp;
  int srs = 0;

 protected:
  void OnSRTPUnprotectFailed(const rtp::ReceivedDatagram& d) override { failures.push_back(d.srtpStatus); }
  void OnNonRTPPacket(const uint8_t* d, size_t n, const rtp::Endpoint&) override { nonRtp.assign(d, d + n); }
  void OnRTCPCompoundPacket(const rtp::RtcpCompoundPacket& c, double, const rtp::Endpoint&) override {
    for (const auto& p : c.Packets())
      if (p->Type() == rtp::RtcpType::SR || p->Type() == rtp::RtcpType::RR) ++srs;
  }
};

rtp::SessionParams Manual() {
  rtp::SessionParams p;
  p.usePollThread = false;
  return p;
}

// Deterministic key material: byte i is seed + 7i modulo 256, so Key(30, 1) starts 1, 8, 15. Seeds
// 1 and 100 differ in every byte, so mixing up the local and remote keys would make authentication
// fail.
std::vector<uint8_t> Key(size_t n, uint8_t seed) {
  std::vector<uint8_t> k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
  return k;
}

// A libsrtp2 context of the test's own, playing the peer.
struct PeerSrtp {
  srtp_t ctx = nullptr;
  // An outbound context is bound to the one SSRC it sends; an inbound one accepts any SSRC and
  // ignores the value passed.
  PeerSrtp(const std::vector<uint8_t>& key, int tagLen, bool outbound, uint32_t ssrc) {
    srtp_init();
    srtp_policy_t p;
    // Zeroing also leaves the policy's next pointer null, which ends the list srtp_create walks.
    std::memset(&p, 0, sizeof p);
    srtp_crypto_policy_set_rtp_default(&p.rtp);
    srtp_crypto_policy_set_rtcp_default(&p.rtcp);
    // 46 bytes are a 32-byte AES-256 key plus a 14-byte salt; 30 bytes, 16 plus 14, stay with the
    // AES-128 defaults.
    if (key.size() == 46) {
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p.rtp);
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p.rtcp);
    }
    // Must follow the policy helpers, which set a tag length themselves. Only RTP is changed, so
    // SRTCP keeps its 10-byte tag.
    p.rtp.auth_tag_len = tagLen;
    p.ssrc.type = outbound ? ssrc_specific : ssrc_any_inbound;
    p.ssrc.value = ssrc;
    // The policy wants a non-const pointer; the copy has to live until srtp_create has derived its
    // session keys.
    std::vector<uint8_t> k = key;
    p.key = k.data();
    p.window_size = 64;
    EXPECT_EQ(srtp_create(&ctx, &p), srtp_err_status_ok);
  }
  ~PeerSrtp() {
    if (ctx) srtp_dealloc(ctx);
  }
  // libsrtp2 works in place and appends the tag, so the buffer grows first and is then cut to the
  // length returned in n.
  std::vector<uint8_t> Protect(std::vector<uint8_t> pkt) {
    int n = static_cast<int>(pkt.size());
    pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN);
    EXPECT_EQ(srtp_protect(ctx, pkt.data(), &n), srtp_err_status_ok);
    pkt.resize(static_cast<size_t>(n));
    return pkt;
  }
  std::vector<uint8_t> ProtectRtcp(std::vector<uint8_t> pkt) {
    int n = static_cast<int>(pkt.size());
    // The 4 extra bytes hold the SRTCP index word, which goes out along with the tag.
    pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN + 4);
    EXPECT_EQ(srtp_protect_rtcp(ctx, pkt.data(), &n), srtp_err_status_ok);
    pkt.resize(static_cast<size_t>(n));
    return pkt;
  }
  // Returns the status instead of checking it; on success pkt shrinks to the plain packet.
  srtp_err_status_t Unprotect(std::vector<uint8_t>& pkt) {
    int n = static_cast<int>(pkt.size());
    const auto st = srtp_unprotect(ctx, pkt.data(), &n);
    pkt.resize(static_cast<size_t>(n));
    return st;
  }
  srtp_err_status_t UnprotectRtcp(std::vector<uint8_t>& pkt) {
    int n = static_cast<int>(pkt.size());
    const auto st = srtp_unprotect_rtcp(ctx, pkt.data(), &n);
    pkt.resize(static_cast<size_t>(n));
    return st;
  }
};

struct TagCase {
  size_t keyLen;
  int tagLen;
};

class SrtpSend : public ::testing::TestWithParam<TagCase> {};

// The SSRC is fixed in advance so that SRTPInit can be given the same one the session sends with.
// RTP, RTCP and raw data all go to one peer socket, so each Receive must follow its send in that
// order.
TEST_P(SrtpSend, ProtectedSizesAndPeerDecrypts) {
  const auto c = GetParam();
  LoopSocket ours, peer;
  SrtpSession s;
  rtp::SessionParams p = Manual();
  p.usePredefinedSsrc = true;
  p.predefinedSsrc = 0x5150;
  ASSERT_EQ(s.Create(p, ours.Params()), 0);
  rtp::Endpoint dest = peer.ep;
  dest.rtcpPort = peer.ep.rtpPort;
  s.AddDestination(dest);
  const auto local = Key(c.keyLen, 1), remote = Key(c.keyLen, 100);
  ASSERT_EQ(s.Transmitter().SRTPInit(0x5150, remote.data(), local.data(), static_cast<int>(c.keyLen), c.tagLen), 0);
  PeerSrtp rx(local, c.tagLen, false, 0);
  std::vector<uint8_t> payload(160, 0x42);
  ASSERT_EQ(s.SendPacket(payload.data(), payload.size(), 0, false, 160), 0);
  auto wire = peer.Receive();
  // 12 header bytes and 160 of payload make 172; the tag brings that to 182 or 176.
  EXPECT_EQ(wire.size(), 172u + static_cast<size_t>(c.tagLen));
  ASSERT_EQ(rx.Unprotect(wire), srtp_err_status_ok);
  ASSERT_EQ(wire.size(), 172u);
  EXPECT_EQ(wire[12], 0x42);
  // SRTCP: 4-byte index and a 10-byte tag whatever the RTP tag.
  const int plain = s.SendRtcpReport();
  ASSERT_GT(plain, 0);
  auto rtcp = peer.Receive();
  EXPECT_EQ(rtcp.size(), static_cast<size_t>(plain) + 14);
  EXPECT_EQ(rx.UnprotectRtcp(rtcp), srtp_err_status_ok);
  // A raw send is never protected.
  const uint8_t raw[8] = {0x10, 0, 0, 0, 1, 2, 3, 4};
  ASSERT_EQ(s.SendRawData(raw, 8), 0);
  EXPECT_EQ(peer.Receive().size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Tags, SrtpSend,
                         ::testing::Values(TagCase{30, 10}, TagCase{30, 4}, TagCase{46, 4}, TagCase{46, 10}),
                         [](const auto& i) {
                           // Test names may hold only letters, digits and underscores, for example
                           // key30_tag10.
                           return "key" + std::to_string(i.param.keyLen) + "_tag" + std::to_string(i.param.tagLen);
                         });

TEST(Srtp, ReceiveProtectedRtpRtcpAndFailures) {
  LoopSocket ours, peer;
  SrtpSession s;
  ASSERT_EQ(s.Create(Manual(), ours.Params()), 0);
  const auto local = Key(30, 1), remote = Key(30, 100);
  ASSERT_EQ(s.Transmitter().SRTPInit(s.GetLocalSSRC(), remote.data(), local.data(), 30, 10), 0);
  // Keyed with the session's remote key, the one it uses for incoming packets.
  PeerSrtp tx(remote, 10, true, 0x99);
  for (uint16_t q = 1; q <= 3; ++q) peer.SendTo(ours.ep, ours.ep.rtpPort, tx.Protect(MakeRtp(0, q, q * 160u, 0x99)));
  rtp::RtcpCompoundBuilder b;
  b.InitBuild(1400);
  b.StartSenderReport(0x99, rtp::SenderInfo{1, 2, 3, 4, 5});
  b.EndBuild();
  peer.SendTo(ours.ep, ours.ep.rtpPort, tx.ProtectRtcp(b.Bytes()));
  // Tampered packet: authentication failure.
  auto bad = tx.Protect(MakeRtp(0, 4, 640, 0x99));
  // Byte 20 lies in the payload, past the 12-byte header, so the packet still looks like RTP from
  // 0x99 and only the authentication tag gives it away.
  bad[20] ^= 1;
  peer.SendTo(ours.ep, ours.ep.rtpPort, bad);
  // ZRTP datagram while SRTP is active goes to the non-RTP hook.
  const std::vector<uint8_t> zrtp = {0x10, 0, 0, 5, 'Z', 'R', 'T', 'P'};
  peer.SendTo(ours.ep, ours.ep.rtpPort, zrtp);
  for (int i = 0; i < 5; ++i) s.Poll(20);
  EXPECT_EQ(s.srs, 1);
  // One entry only: the tampered packet. The text checked next shows that -337 carries libsrtp2
  // status 7.
  EXPECT_EQ(s.failures, std::vector<int>{-337});
  EXPECT_EQ(rtp::ErrorText(-337), "SRTP 7: authentication failure");
  EXPECT_EQ(s.nonRtp, zrtp);
  s.BeginDataAccess();
  int n = 0;
  // Visiting the first source is enough, since all the RTP here uses SSRC 0x99. Three packets are
  // expected because the tampered fourth must not be queued.
  if (s.GotoFirstSourceWithData())
    while (auto p = s.GetNextPacket()) {
      EXPECT_EQ(p->PayloadLength(), 160u);
      ++n;
    }
  s.EndDataAccess();
  EXPECT_EQ(n, 3);
  // Starts at a value other than the expected 0, so the check proves that the call wrote it.
  // Sequence numbers 1 to 3 never wrapped, hence a rollover count of 0.
  uint32_t roc = 7;
  EXPECT_EQ(s.Transmitter().GetStreamROC(0x99, roc), 0);
  EXPECT_EQ(roc, 0u);
  EXPECT_EQ(s.Transmitter().SetStreamROC(0x99, 2), 0);
  EXPECT_NE(s.Transmitter().GetStreamROC(0x1234, roc), 0);   // no such stream
}

// Each bad SRTPInit has a single fault: a 29-byte key length, a 7-byte tag, then a null remote
// key. None may leave SRTP active.
TEST(Srtp, ErrorsBeforeAndOnBadInit) {
  LoopSocket ours;
  SrtpSession s;
  ASSERT_EQ(s.Create(Manual(), ours.Params()), 0);
  uint32_t roc;
  EXPECT_EQ(s.Transmitter().GetStreamROC(1, roc), rtp::kSrtpNotInitialized);
  EXPECT_EQ(s.Transmitter().SetStreamROC(1, 1), rtp::kSrtpNotInitialized);
  const auto k = Key(30, 3);
  EXPECT_EQ(s.Transmitter().SRTPInit(1, k.data(), k.data(), 29, 10), rtp::SrtpError(srtp_err_status_bad_param));
  EXPECT_EQ(s.Transmitter().SRTPInit(1, k.data(), k.data(), 30, 7), rtp::SrtpError(srtp_err_status_bad_param));
  EXPECT_EQ(s.Transmitter().SRTPInit(1, nullptr, k.data(), 30, 10), rtp::SrtpError(srtp_err_status_bad_param));
  EXPECT_FALSE(s.Transmitter().SRTPActive());
}

TEST(Srtp, TypeOfService) {
  LoopSocket ours;
  SrtpSession s;
  EXPECT_EQ(s.Transmitter().SetTOS(0xb8), -1);   // not initialised
  ASSERT_EQ(s.Create(Manual(), ours.Params()), 0);
  EXPECT_EQ(s.Transmitter().SetTOS(-1), -1);
  // The DSCP fills the upper six bits of the TOS byte, so 46 becomes 46 * 4 = 184, the 0xb8
  // refused before Create.
  ASSERT_EQ(s.Transmitter().SetTOS(46 * 4), 0);
  int v = 0;
  ASSERT_EQ(s.Transmitter().GetTOS(v), 0);
  EXPECT_EQ(v, 46 * 4);
}

}  // namespace
