// SDES-keyed SRTP against baresip with its srtp module. We call it over the SIP stack offering
// RTP/SAVP, PCMU and a crypto line with a key made here and take the crypto line of its
// answer; it calls us and we answer its crypto line with one of ours. Then the smart RTP
// session runs on the negotiated ports: baresip plays one tone from a WAV file, and what it
// sends must unprotect without failures and decode to that tone; we send another tone, which
// baresip's decoded audio (dumped by its sndfile module) must carry, with no decryption
// failure in its log. Sender reports must get through both ways where the peer keeps SRTCP's
// tag at 80 bits. All on 127.0.0.1; skipped only when baresip or one of its modules is not
// installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "baresip/baresip_process.h"
#include "engine/codec/g711.h"
#include "engine/rtp/sdp_crypto_attr.h"
#include "engine/rtp/smart_rtp_session.h"
#include "rtp/rtp_test_util.h"
#include "sip/base/FdSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace {

constexpr int kRate = 8000;
constexpr double kPeerTone = 400.0;   // what baresip plays
constexpr double kOurTone = 1000.0;   // what we send

uint64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Share of the signal's energy at one frequency (Goertzel): near 1 for a clean tone, near 0
// for silence, noise or another tone.
double ToneShare(const std::vector<int16_t>& pcm, double freq) {
  if (pcm.empty()) return 0;
  const double w = 2 * M_PI * freq / kRate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (int16_t x : pcm) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(x) * x;
  }
  if (energy <= 0) return 0;
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;   // |X(f)|^2
  return 2 * power / (pcm.size() * energy);
}

double Rms(const std::vector<int16_t>& pcm) {
  double e = 0;
  for (int16_t x : pcm) e += double(x) * x;
  return pcm.empty() ? 0 : std::sqrt(e / pcm.size());
}

std::vector<int16_t> Tone(double freq, size_t samples, size_t offset = 0) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i)
    out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * freq * double(offset + i) / kRate));
  return out;
}

std::unique_ptr<sip::SdpContents> ParseSdp(const std::string& sdp) {
  const std::string text = "ACK sip:x@invalid SIP/2.0\r\nVia: SIP/2.0/UDP invalid;branch=z9hG4bKs\r\n"
                           "To: <sip:x@invalid>\r\nFrom: <sip:a@invalid>;tag=1\r\nCall-ID: s\r\nCSeq: 1 ACK\r\n"
                           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                           "\r\n\r\n" + sdp;
  auto msg = sip::SipMessage::parse(text.data(), text.size(), false);
  auto* contents = msg ? dynamic_cast<sip::SdpContents*>(msg->getContents()) : nullptr;
  return contents ? std::make_unique<sip::SdpContents>(*contents) : nullptr;
}

// Our user agent on the dialog layer, calling or called; pumped by the test thread.
struct Agent : sip::InviteSessionHandler {
  Agent() : dum(stack) {
    transport = stack.addTransport(sip::UDP, 0, sip::V4, sip::StunDisabled, "127.0.0.1");
    profile = std::make_shared<sip::UserProfile>(dum.getMasterProfile());
    profile->setDefaultFrom(sip::NameAddr(sip::Uri("sip:alice@127.0.0.1:" + std::to_string(transport->port()))));
    dum.setInviteSessionHandler(this);
  }
  void Pass() {
    sip::FdSet fds;
    stack.buildFdSet(fds);
    fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
    stack.process(fds);
    while (dum.process()) {
    }
  }
  bool Until(const std::function<bool()>& done, uint64_t ms = 10000) {
    const uint64_t end = NowMs() + ms;
    while (NowMs() < end) {
      if (done()) return true;
      Pass();
    }
    return done();
  }
  bool Has(const std::string& s) const { return log.find(s) != std::string::npos; }

  void onNewSession(sip::ClientInviteSessionHandle, OfferAnswerType, const sip::SipMessage&) override {}
  void onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType, const sip::SipMessage&) override {
    server = h;
  }
  void onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage& m) override {
    log += "failure" + std::to_string(m.getResponseCode()) + ";";
  }
  void onEarlyMedia(sip::ClientInviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override {}
  void onProvisional(sip::ClientInviteSessionHandle, const sip::SipMessage& m) override {
    log += "provisional" + std::to_string(m.getResponseCode()) + ";";
  }
  void onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage&) override {
    log += "connected;";
    call = h->getSessionHandle();
  }
  void onConnected(sip::InviteSessionHandle h, const sip::SipMessage&) override {
    log += "connected;";
    call = h;
  }
  void onTerminated(sip::InviteSessionHandle, TerminatedReason r, const sip::SipMessage*) override {
    log += "terminated" + std::to_string(r) + ";";
  }
  void onRedirected(sip::ClientInviteSessionHandle, const sip::SipMessage&) override {}
  void onAnswer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents& sdp) override {
    log += "answer;";
    answer = std::make_unique<sip::SdpContents>(sdp);
  }
  void onOffer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents& sdp) override {
    log += "offer;";
    offer = std::make_unique<sip::SdpContents>(sdp);
  }
  void onOfferRequired(sip::InviteSessionHandle, const sip::SipMessage&) override {}
  void onOfferRejected(sip::InviteSessionHandle, const sip::SipMessage*) override {}
  void onInfo(sip::InviteSessionHandle, const sip::SipMessage&) override {}
  void onInfoSuccess(sip::InviteSessionHandle, const sip::SipMessage&) override {}
  void onInfoFailure(sip::InviteSessionHandle, const sip::SipMessage&) override {}
  void onRefer(sip::InviteSessionHandle, sip::ServerSubscriptionHandle, const sip::SipMessage&) override {}
  void onReferAccepted(sip::InviteSessionHandle, sip::ClientSubscriptionHandle, const sip::SipMessage&) override {}
  void onReferRejected(sip::InviteSessionHandle, const sip::SipMessage&) override {}

  sip::SipStack stack;
  sip::Transport* transport = nullptr;
  sip::DialogUsageManager dum;
  std::shared_ptr<sip::UserProfile> profile;
  std::string log;
  sip::InviteSessionHandle call;             // the connected call, either way
  sip::ServerInviteSessionHandle server;     // a call baresip made to us
  std::unique_ptr<sip::SdpContents> offer;   // its offer
  std::unique_ptr<sip::SdpContents> answer;  // its answer to ours
};

// baresip for these calls: PCMU only, SRTP mandatory, its tone from a WAV file through
// aufile, what it decodes dumped into its directory by sndfile, media on 127.0.0.1.
class Baresip {
 public:
  static std::string Missing() {
    return baresiptest::Missing({"srtp", "g711", "aufile", "sndfile", "stdio", "menu", "account"});
  }
  Baresip() {
    baresiptest::WriteWav(p_.Dir() + "/tone.wav", kRate, Tone(kPeerTone, kRate * 60));
    ready_ = p_.Start(std::string("sip_trans_def udp\nnet_interface 127.0.0.1\n"
                                  "module stdio.so\nmodule g711.so\nmodule aufile.so\n"
                                  "module srtp.so\nmodule sndfile.so\n"
                                  "module_app account.so\nmodule_app menu.so\n"
                                  "audio_source aufile,") + p_.Dir() + "/tone.wav\nsnd_path " + p_.Dir() + "\n",
                      ";mediaenc=srtp-mand;audio_codecs=PCMU");
  }
  bool Ready() const { return ready_; }
  void Command(const std::string& line) {
    if (!p_.Command(line)) ADD_FAILURE() << "baresip stdin closed";
  }
  std::string Log() const { return p_.Log(); }
  sip::NameAddr Aor() const { return sip::NameAddr(sip::Uri(p_.Aor())); }
  // The file sndfile writes what baresip decoded into; empty when there is none yet.
  std::string DecodedDump() const { return p_.FileEndingIn("-dec.wav"); }

 private:
  baresiptest::Process p_;
  bool ready_ = false;
};

// The engine's session with the unprotect failures it reports counted. RTCP that came in the
// clear (its length is exactly that of its RTCP packets: no SRTCP index, no tag) is counted
// apart: baresip sends its first APP "PING" before it protects RTCP, and dropping it is right.
class CountingSession : public qtx::SmartRtpSession {
 public:
  using SmartRtpSession::SmartRtpSession;
  std::atomic<int> rtpFailures{0}, rtcpFailures{0}, clearRtcp{0};

 protected:
  void OnSRTPUnprotectFailed(const rtp::ReceivedDatagram& d) override {
    if (d.isRtp) ++rtpFailures;
    else if (PlainRtcp(d.data)) ++clearRtcp;
    else ++rtcpFailures;
    SmartRtpSession::OnSRTPUnprotectFailed(d);
  }

 private:
  static bool PlainRtcp(const std::vector<uint8_t>& d) {
    size_t at = 0;
    while (at + 4 <= d.size()) at += (size_t(d[at + 2]) << 8 | d[at + 3]) * 4 + 4;
    return at == d.size();
  }
};

// Sender reports from baresip, and whether one of them reports on our stream with the time of
// our last sender report (which baresip can only know by having unprotected that report).
class ReportWatch : public qtx::SmartRtpSession::RTCPHandler {
 public:
  std::atomic<int> senderReports{0};
  std::atomic<bool> sawOurReport{false};

  void OnRTCPSenderReport(double, uint32_t ownSsrc, const rtp::RtcpPacket& sr) override {
    ++senderReports;
    for (int i = 0; i < sr.ReportBlockCount(); ++i) {
      const rtp::ReportBlock b = sr.GetReportBlock(i);
      if (b.ssrc == ownSsrc && b.lsr != 0 && b.extendedHighestSequence != 0) sawOurReport = true;
    }
  }
  void OnRTCPTransportFeedback(double, const rtp::Endpoint&, const rtp::RTCPRTPFBPacket&) override {}
  void OnRTCPPayloadFeedback(double, const rtp::Endpoint&, const rtp::RTCPPSFBPacket&) override {}
};

qtx::SocketAddress ToSock(const rtp::Endpoint& e) {
  qtx::SocketAddress a;
  sockaddr_storage ss;
  const socklen_t l = e.ToSockaddr(e.rtpPort, ss);
  std::memcpy(static_cast<void*>(&a), &ss, l);
  return a;
}

// Appends the decoded PCMU of every packet the session holds; returns how many it took.
size_t TakePcmu(qtx::SmartRtpSession& s, std::vector<int16_t>& pcm) {
  size_t n = 0;
  s.BeginDataAccess();
  if (s.GotoFirstSourceWithData()) do {
      while (auto p = s.GetNextPacket()) {
        if (p->PayloadType() != 0) continue;
        const size_t at = pcm.size();
        pcm.resize(at + p->PayloadLength());
        qtx::g711::DecodeUlaw(p->Payload(), p->PayloadLength(), pcm.data() + at);
        ++n;
      }
    } while (s.GotoNextSourceWithData());
  s.EndDataAccess();
  return n;
}

// The sizes of the packets baresip logged it could not decrypt, RTP and RTCP apart.
struct PeerFailures {
  std::vector<size_t> rtp, rtcp;
};
PeerFailures DecryptFailures(const std::string& log) {
  PeerFailures f;
  const std::string lead = "failed to decrypt ";
  for (size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1)) {
    std::istringstream line(log.substr(at + lead.size(), 40));
    std::string kind, packet, with;
    size_t bytes = 0;
    line >> kind >> packet >> with >> bytes;
    (kind == "RTP" ? f.rtp : f.rtcp).push_back(bytes);
  }
  return f;
}

// The first crypto attribute of a medium that our parser takes (with the tag wanted, when
// one is given); invalid when there is none.
qtx::SdpCryptoAttr TakeCrypto(const sip::SdpContents::Session::Medium& medium, int tag = -1) {
  for (const auto& value : medium.getValues("crypto")) {
    qtx::SdpCryptoAttr a(value.c_str());
    if (a.valid && (tag < 0 || a.tag == tag)) return a;
  }
  return {};
}

// baresip's media address from an SDP of its own; it must be on loopback.
std::optional<rtp::Endpoint> PeerMedia(const sip::SdpContents::Session::Medium& medium) {
  const auto connections = medium.getConnections();
  if (connections.empty() || connections.front().getAddress() != "127.0.0.1") return std::nullopt;
  return rtp::Endpoint::Parse("127.0.0.1", static_cast<uint16_t>(medium.port()));
}

std::vector<uint8_t> FreshKey(int suite) {
  std::vector<uint8_t> key(static_cast<size_t>(qtx::SdpCryptoAttr::Suite(suite).keyBytes));
  std::random_device rd;
  for (auto& b : key) b = static_cast<uint8_t>(rd());
  return key;
}

// Our media description: PCMU on our loopback socket, which also takes the RTCP (RFC 3605
// attribute) as the engine's sessions run RTP and RTCP on one socket, and our crypto line.
std::unique_ptr<sip::SdpContents> OurSdp(uint16_t port, const qtx::SdpCryptoAttr& crypto) {
  const std::string p = std::to_string(port);
  return ParseSdp("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                  "m=audio " + p + " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\n"
                  "a=sendrecv\r\na=rtcp:" + p + "\r\na=crypto:" + crypto.ToString() + "\r\n");
}

// Runs the engine's session with the keys of an established call and checks both ways: (a)
// what baresip sends unprotects cleanly and is its tone; (b) what we send baresip decrypts
// without a failure and decodes to our tone. With srtcp, sender reports must get through
// both ways. Hangs the call up.
void ExchangeTones(Agent& us, Baresip& peer, rtptest::LoopSocket& media, const rtp::Endpoint& remote,
                   int suite, const std::vector<uint8_t>& remoteKey, const std::vector<uint8_t>& localKey,
                   bool srtcp) {
  const auto& info = qtx::SdpCryptoAttr::Suite(suite);
  ReportWatch rtcp;
  CountingSession s(true, &rtcp);
  s.SetTimestampUnit(1.0 / kRate);
  s.SetLocalAddr(ToSock(media.ep), media.fd);
  s.SetRemoteDestination(ToSock(remote));
  s.SetSrtpParams(info.tagBytes, remoteKey.data(), localKey.data(), static_cast<int>(localKey.size()), {});
  ASSERT_EQ(s.Create(), 0);

  // Our tone, paced at the packet time, while collecting what baresip sends: at least three
  // seconds, then until 100 of its packets came (and, with SRTCP, until its reports show
  // ours), within 15 seconds.
  std::vector<int16_t> received;
  size_t packets = 0;
  const uint64_t start = NowMs();
  for (int i = 0; i < 750; ++i) {
    if (i >= 150 && packets >= 100 && (!srtcp || rtcp.sawOurReport)) break;
    const auto pcm = Tone(kOurTone, 160, static_cast<size_t>(i) * 160);
    uint8_t payload[160];
    qtx::g711::EncodeUlaw(pcm.data(), pcm.size(), payload);
    ASSERT_EQ(s.SendPacket(payload, sizeof payload, 0, false, 160), 0);
    while (NowMs() < start + static_cast<uint64_t>(i + 1) * 20) us.Pass();
    packets += TakePcmu(s, received);
  }

  EXPECT_EQ(s.rtpFailures.load(), 0);
  EXPECT_GE(packets, 100u) << peer.Log();
  EXPECT_EQ(s.LockState(), 3);   // it sends from the port it announced
  EXPECT_GT(Rms(received), 1000.0);
  EXPECT_GT(ToneShare(received, kPeerTone), 0.8);
  EXPECT_LT(ToneShare(received, kOurTone), 0.05);
  if (srtcp) {
    EXPECT_EQ(s.rtcpFailures.load(), 0);
    EXPECT_GT(rtcp.senderReports.load(), 0);
    EXPECT_TRUE(rtcp.sawOurReport);   // and it read our SRTCP
  }

  // Hang up; baresip closes its dump of what it decoded. (A call gone before: its log says
  // who ended it, a quit of baresip's own with "ua: stop all".)
  ASSERT_TRUE(us.call.isValid()) << us.log << "\n" << peer.Log();
  us.call->end();
  us.Until([&] { return us.Has("terminated"); });
  s.Destroy();
  s.SetLocalAddr(ToSock(media.ep), -1);   // the socket stays the test's
  std::vector<int16_t> decoded;
  us.Until([&] {
    decoded = baresiptest::ReadWavSamples(peer.DecodedDump());
    return decoded.size() >= 2u * kRate;
  });

  const std::string log = peer.Log();
  EXPECT_NE(log.find(std::string("SRTP is Enabled (cryptosuite=") + info.name + ")"), std::string::npos) << log;
  const PeerFailures failed = DecryptFailures(log);
  EXPECT_TRUE(failed.rtp.empty()) << log;
  if (srtcp) {
    // Only our session's first packet: its payload type 95 lies in the range RFC 5761 sorts
    // as RTCP (192 to 223 with the marker bit), so baresip tries it as SRTCP and drops it.
    const std::vector<size_t> firstPacket = {12u + 1u + static_cast<size_t>(info.tagBytes)};
    EXPECT_TRUE(failed.rtcp.empty() || failed.rtcp == firstPacket) << log;
  }
  ASSERT_GE(decoded.size(), 2u * kRate) << peer.DecodedDump() << "\n" << log;
  EXPECT_GT(Rms(decoded), 1000.0);
  EXPECT_GT(ToneShare(decoded, kOurTone), 0.8);
  EXPECT_LT(ToneShare(decoded, kPeerTone), 0.05);
}

// baresip 1.0.0 cuts the SRTCP tag to 32 bits under the 32-bit suite too, where RFC 4568
// keeps it at 80 (as we do), so no RTCP gets through either way there: SRTCP is checked
// under the 80-bit tag only.
bool SrtcpInterworks(int suite) { return qtx::SdpCryptoAttr::Suite(suite).tagBytes == 10; }

// We offer, baresip answers: the suites it and our crypto attribute have in common.
class BaresipSrtp : public ::testing::TestWithParam<int> {};

TEST_P(BaresipSrtp, OurOfferItsAnswerTonesBothWays) {
  const std::string missing = Baresip::Missing();
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const int suite = GetParam();
  Baresip peer;
  ASSERT_TRUE(peer.Ready()) << peer.Log();
  Agent us;
  rtptest::LoopSocket media;
  const std::vector<uint8_t> ourKey = FreshKey(suite);
  const qtx::SdpCryptoAttr offered(1, suite, ourKey.data(), ourKey.size());
  auto offer = OurSdp(media.ep.rtpPort, offered);
  ASSERT_TRUE(offer);
  us.dum.send(us.dum.makeInviteSession(peer.Aor(), us.profile, offer.get()));
  ASSERT_TRUE(us.Until([&] { return us.Has("provisional18") || us.Has("failure"); })) << us.log << "\n" << peer.Log();
  peer.Command("/accept");
  ASSERT_TRUE(us.Until([&] { return (us.Has("connected;") && us.answer) || us.Has("failure"); }))
      << us.log << "\n" << peer.Log();
  ASSERT_TRUE(us.answer) << us.log << "\n" << peer.Log();

  // Its answer: the same suite under our tag with a key of its own, on loopback.
  const auto& medium = us.answer->session().media().front();
  EXPECT_EQ(medium.protocol(), "RTP/SAVP");
  const qtx::SdpCryptoAttr answered = TakeCrypto(medium, offered.tag);
  ASSERT_TRUE(answered.valid) << us.answer->getBodyData();
  EXPECT_EQ(answered.suite, suite);
  EXPECT_NE(answered.key, ourKey);
  const auto remote = PeerMedia(medium);
  ASSERT_TRUE(remote) << us.answer->getBodyData();
  ExchangeTones(us, peer, media, *remote, suite, answered.key, ourKey, SrtcpInterworks(suite));
}

INSTANTIATE_TEST_SUITE_P(Suites, BaresipSrtp, ::testing::Values(2, 0),   // the 80- and the 32-bit tag
                         [](const auto& p) { return std::string(qtx::SdpCryptoAttr::Suite(p.param).name); });

// baresip calls, we answer with the first of its crypto lines our parser takes and a key of
// our own.
TEST(BaresipSrtpCalled, ItsOfferOurAnswerTonesBothWays) {
  const std::string missing = Baresip::Missing();
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  Baresip peer;
  ASSERT_TRUE(peer.Ready()) << peer.Log();
  Agent us;
  rtptest::LoopSocket media;
  peer.Command("/dial " + us.profile->getDefaultFrom().uri().toString().str());
  ASSERT_TRUE(us.Until([&] { return us.offer && us.server.isValid(); })) << us.log << "\n" << peer.Log();
  const auto& medium = us.offer->session().media().front();
  EXPECT_EQ(medium.protocol(), "RTP/SAVP");
  const qtx::SdpCryptoAttr theirs = TakeCrypto(medium);
  ASSERT_TRUE(theirs.valid) << us.offer->getBodyData();
  const auto remote = PeerMedia(medium);
  ASSERT_TRUE(remote) << us.offer->getBodyData();

  const std::vector<uint8_t> ourKey = FreshKey(theirs.suite);
  auto answer = OurSdp(media.ep.rtpPort, qtx::SdpCryptoAttr(theirs.tag, theirs.suite, ourKey.data(), ourKey.size()));
  ASSERT_TRUE(answer);
  us.server->provideAnswer(*answer);
  us.server->accept();
  ASSERT_TRUE(us.Until([&] { return us.Has("connected;") || us.Has("terminated"); })) << us.log << "\n" << peer.Log();
  ASSERT_TRUE(us.call.isValid()) << us.log;
  ExchangeTones(us, peer, media, *remote, theirs.suite, theirs.key, ourKey, SrtcpInterworks(theirs.suite));
}

}  // namespace
