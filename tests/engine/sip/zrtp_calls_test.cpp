// ZRTP between two engines: the engine in the test process ("alice") and a second one in a
// process of its own ("bob", zrtp_call_peer: the engine and its ZID cache are process-wide),
// both registered at kamailio on 127.0.0.1, each with a ZID cache file of its own and ZRTP
// switched on through the account entries. Alice calls bob through kamailio: both see the
// exchange succeed with the same SAS and each other's ZID at security level 1; confirming
// the SAS on both sides gives level 2 ("Confirming SAS"); the next call between the two is
// verified at once; rejecting drops to level 0 and forgets the peer. With one side's ZRTP
// off there is no exchange and no ZRTP event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "baresip/baresip_process.h"
#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/stream_test_util.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/host_pump.h"
#include "engine/peer_engine_process.h"
#include "engine/sip/playback_start.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/zrtp_entries.h"
#include "peer/kamailio.h"
#include "engine/sip/zid_text.h"
#include "utils/base/timer_queue_drain.h"
#include "zrtp/zid_cache.h"

namespace {

using sipenginetest::LogContains;
using enginetest::PeerEngineProcess;
using sipenginetest::PumpUntil;

struct ZrtpResult {
  qtx_id call;
  std::string peerZid;
  int knownPeer, cacheMismatch, peerKnowsUs;
  std::string sas;
};

std::mutex g_Mutex;
std::vector<qtx_id> g_Registered;
std::vector<qtx_id> g_Accepted;
std::vector<qtx_id> g_Hangups;
std::vector<qtx_id> g_ZrtpFailed;
std::vector<ZrtpResult> g_Zrtp;
std::vector<std::pair<qtx_id, int>> g_Levels;  // audio only

void OnRegistered(qtx_id user, const char*, int32_t, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_Registered.push_back(user);
}
void OnAccepted(qtx_id call, int32_t, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_Accepted.push_back(call);
}
void OnHangup(qtx_id call, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_Hangups.push_back(call);
}
void OnZrtpFailed(qtx_id call, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_ZrtpFailed.push_back(call);
}
void OnZrtpSuccess(qtx_id call, const char* peerZid, int32_t known, int32_t mismatch, int32_t peerKnowsUs, int32_t,
                   const char* sas, int32_t, int32_t, int32_t, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_Zrtp.push_back({call, peerZid, known, mismatch, peerKnowsUs, sas});
}
void OnSecurityLevel(qtx_id call, int32_t media, int32_t level) {
  std::lock_guard lock(g_Mutex);
  if (media == 0) g_Levels.emplace_back(call, level);
}

template <typename T>
bool Contains(const std::vector<T>& v, const T& x) {
  std::lock_guard lock(g_Mutex);
  for (const T& e : v) {
    if (e == x) return true;
  }
  return false;
}
std::vector<int> LevelsOf(qtx_id call) {
  std::lock_guard lock(g_Mutex);
  std::vector<int> out;
  for (const auto& [c, level] : g_Levels) {
    if (c == call) out.push_back(level);
  }
  return out;
}
std::vector<ZrtpResult> ZrtpOf(qtx_id call) {
  std::lock_guard lock(g_Mutex);
  std::vector<ZrtpResult> out;
  for (const auto& r : g_Zrtp) {
    if (r.call == call) out.push_back(r);
  }
  return out;
}

// The RTP payloads (after the 12-byte header) of the next `count` RTP datagrams sent from
// UDP port `from` on loopback, read off the interface (a packet socket), fewer when 5 s
// pass first; none (nullopt) when this process may not open a packet socket.
std::optional<std::vector<std::vector<uint8_t>>> SniffRtp(uint16_t from, size_t count) {
  std::vector<std::vector<uint8_t>> out;
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
  if (fd < 0) return std::nullopt;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  uint8_t packet[2048];
  while (out.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_ll src{};
    socklen_t length = sizeof src;
    const ssize_t n = ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&src), &length);
    // Loopback shows each datagram once outgoing and once incoming: keep one.
    if (n < static_cast<ssize_t>(sizeof(iphdr)) || src.sll_pkttype == PACKET_OUTGOING) continue;
    const auto* ip = reinterpret_cast<const iphdr*>(packet);
    const size_t ipLength = ip->ihl * 4u;
    if (ip->protocol != IPPROTO_UDP || static_cast<size_t>(n) < ipLength + sizeof(udphdr) + 12) continue;
    const auto* udp = reinterpret_cast<const udphdr*>(packet + ipLength);
    if (ntohs(udp->source) != from) continue;
    const uint8_t* rtp = packet + ipLength + sizeof(udphdr);
    if ((rtp[0] & 0xC0) != 0x80) continue;  // ZRTP datagrams start with 0x10
    if (rtp[1] >= 200 && rtp[1] <= 204) continue;  // RTCP on the RTP port (rtcp-mux, RFC 5761 §4)
    out.emplace_back(rtp + 12, static_cast<const uint8_t*>(packet) + n);
  }
  ::close(fd);
  return out;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class ZrtpCalls : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // the peer's stdin, should it end early
    {
      std::lock_guard lock(g_Mutex);
      g_Registered.clear();
      g_Accepted.clear();
      g_Hangups.clear();
      g_ZrtpFailed.clear();
      g_Zrtp.clear();
      g_Levels.clear();
    }
    SipEngineTest::SetUp();
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks_[8] = reinterpret_cast<qtx_slot>(&OnAccepted);
    callbacks_[15] = reinterpret_cast<qtx_slot>(&OnHangup);
    callbacks_[83] = reinterpret_cast<qtx_slot>(&OnZrtpFailed);
    callbacks_[84] = reinterpret_cast<qtx_slot>(&OnZrtpSuccess);
    callbacks_[85] = reinterpret_cast<qtx_slot>(&OnSecurityLevel);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ourCache_ = ::testing::TempDir() + name + "-alice.zid";
    peerCache_ = ::testing::TempDir() + name + "-bob.zid";
    std::remove(ourCache_.c_str());
    std::remove(peerCache_.c_str());
  }

  // Alice's account on this engine, registered at kamailio, ZRTP as asked.
  qtx_id Alice(bool zrtp) {
    Start();
    EXPECT_EQ(qtxSetGlobalZrtpCache(ourCache_.c_str()), 0);
    const std::string proxy = "127.0.0.1:" + std::to_string(kamailio_.port());
    const auto id = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", proxy.c_str(), "127.0.0.1", "", ""));
    qtxAddUserCodec(id, 0);
    if (zrtp) {
      EXPECT_EQ(qtxSetUserZrtpEnabled(id, 1), 0);
    }
    EXPECT_EQ(qtxRegisterUser(id), 0);
    EXPECT_TRUE(PumpUntil([&] { return Contains(g_Registered, id); }));
    return id;
  }
  // audio: bob's engine whole, with its audio manager.
  std::unique_ptr<PeerEngineProcess> Bob(bool zrtp, bool audio = false) {
    std::vector<std::string> arguments{ZRTP_CALL_PEER, std::to_string(kamailio_.port()), "bob", peerCache_,
                                       zrtp ? "1" : "0"};
    if (audio) arguments.push_back("audio");
    auto bob = std::make_unique<PeerEngineProcess>(arguments);
    EXPECT_TRUE(bob->started());
    EXPECT_TRUE(PumpUntil([&] { return !bob->Lines("registered").empty(); }))
        << ::testing::PrintToString(bob->AllLines());
    return bob;
  }
  static std::string OurZid() {
    return sipenginetest::ZidText(Manager().GetGlobalZrtpCache()->localZid());
  }
  // A call from alice to bob with ZRTP switched on for it, once both sides have answered
  // for it; bob's call id in *peerCall.
  static qtx_id Call(qtx_id alice, PeerEngineProcess& bob, bool zrtp, std::string* peerCall) {
    const size_t before = bob.Lines("incoming").size();
    qtx_id call = 0;
    EXPECT_EQ(qtxCallCreate(alice, "bob", &call), 0);
    EXPECT_EQ(qtxCallEnableZrtp(call, 1), zrtp ? 0 : -2);
    EXPECT_TRUE(PumpUntil([&] { return Contains(g_Accepted, call) && bob.Lines("incoming").size() > before; }));
    const auto lines = bob.Lines("incoming");
    *peerCall = lines.empty() ? "" : Words(lines.back()).at(1);
    return call;
  }
  // Bob's lines of a kind for his call.
  static std::vector<std::vector<std::string>> PeerLines(PeerEngineProcess& bob, const std::string& kind,
                                                         const std::string& call) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& l : bob.Lines(kind + " " + call + " ")) out.push_back(Words(l));
    return out;
  }
  // The local port of the call's audio; 0 for an unknown call.
  static uint16_t RtpPortOf(qtx_id id) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> call = Manager().GetSipCall(id);
    return call ? qtx::NetworkHelper::GetPort(call->GetLocalAudioAddr()) : 0;
  }
  static void HangUp(qtx_id call, PeerEngineProcess& bob, const std::string& peerCall) {
    ASSERT_EQ(qtxCallHangup(call), 0);
    EXPECT_TRUE(PumpUntil([&] { return !bob.Lines("hangup " + peerCall).empty(); }));
  }

  peertest::Kamailio kamailio_;
  std::string ourCache_, peerCache_;
};

TEST_F(ZrtpCalls, SasConfirmedOnBothSidesThenVerifiedAtOnceThenRejected) {
  ASSERT_TRUE(kamailio_.ok());
  const qtx_id alice = Alice(true);
  auto bob = Bob(true);
  const auto zidLines = bob->Lines("zid ");
  ASSERT_EQ(zidLines.size(), 1u);
  const std::string bobZid = Words(zidLines[0]).at(1);
  const std::string aliceZid = OurZid();

  // First contact: the same SAS, each other's ZID, unknown peers, level 1 on both sides.
  std::string peerCall;
  const qtx_id first = Call(alice, *bob, true, &peerCall);
  ASSERT_TRUE(PumpUntil([&] {
    return !ZrtpOf(first).empty() && !PeerLines(*bob, "zrtp", peerCall).empty();
  })) << ::testing::PrintToString(bob->AllLines());
  // Each call starts at level 0 (plain RTP) until its exchange completes.
  ASSERT_TRUE(PumpUntil([&] { return LevelsOf(first).size() == 2 && PeerLines(*bob, "level", peerCall).size() == 2; }));
  std::vector<ZrtpResult> ours = ZrtpOf(first);
  ASSERT_EQ(ours.size(), 1u);
  const auto theirs = PeerLines(*bob, "zrtp", peerCall);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(ours[0].sas, theirs[0].at(6));
  EXPECT_EQ(ours[0].sas.size(), 4u);  // B32: four characters
  EXPECT_EQ(ours[0].peerZid, bobZid);
  EXPECT_EQ(theirs[0].at(2), aliceZid);
  EXPECT_EQ(ours[0].knownPeer, 0);
  EXPECT_EQ(ours[0].cacheMismatch, 1);  // no retained secret to match yet
  EXPECT_EQ(theirs[0].at(3), "0");
  EXPECT_EQ(LevelsOf(first), (std::vector<int>{0, 1})) << ::testing::PrintToString(bob->AllLines());
  EXPECT_EQ(PeerLines(*bob, "level", peerCall).at(1).at(3), "1");

  // What alice sends now is SRTP: the same G.711 frames as before the exchange would be
  // 160 bytes of few distinct values (an idle source), while ciphertext has an authentication
  // tag after them and looks random.
  const uint16_t rtpPort = RtpPortOf(first);
  ASSERT_NE(rtpPort, 0);
  if (const auto sent = SniffRtp(rtpPort, 10)) {
    EXPECT_FALSE(sent->empty()) << "no RTP seen from port " << rtpPort;
    for (const auto& payload : *sent) {
      EXPECT_GT(payload.size(), 160u) << "an authentication tag follows the frame";
      EXPECT_GT(std::set<uint8_t>(payload.begin(), payload.end()).size(), 64u) << "ciphertext";
    }
  } else {
    std::printf("no packet socket: the wire is not read\n");
  }

  // Both users confirm: level 2 on each side.
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxCallConfirmZrtpSas(first, 1), 0);
  EXPECT_TRUE(LogContains(log, "Confirming SAS"));
  bob->Send("confirm 1");
  ASSERT_TRUE(PumpUntil([&] {
    return LevelsOf(first).size() == 3 && PeerLines(*bob, "level", peerCall).size() == 3;
  }));
  EXPECT_EQ(LevelsOf(first).back(), 2);
  EXPECT_EQ(PeerLines(*bob, "level", peerCall).back().at(3), "2");
  EXPECT_EQ(bob->Lines("result confirm").back(), "result confirm 0");
  HangUp(first, *bob, peerCall);

  // The next call between the two is verified on both sides without confirming.
  const qtx_id second = Call(alice, *bob, true, &peerCall);
  ASSERT_TRUE(PumpUntil([&] {
    return LevelsOf(second).size() == 2 && PeerLines(*bob, "level", peerCall).size() == 2;
  }));
  ours = ZrtpOf(second);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0].knownPeer, 1);
  EXPECT_EQ(ours[0].cacheMismatch, 0);
  EXPECT_EQ(ours[0].peerKnowsUs, 1);
  EXPECT_EQ(ours[0].sas, PeerLines(*bob, "zrtp", peerCall).at(0).at(6));
  EXPECT_EQ(LevelsOf(second), (std::vector<int>{0, 2}));
  EXPECT_EQ(PeerLines(*bob, "level", peerCall).at(1).at(3), "2");

  // Alice rejects: level 0, and her cache forgets bob.
  log.Clear();
  EXPECT_EQ(qtxCallConfirmZrtpSas(second, 0), 0);
  EXPECT_TRUE(LogContains(log, "Rejecting SAS"));
  ASSERT_TRUE(PumpUntil([&] { return LevelsOf(second).size() == 3; }));
  EXPECT_EQ(LevelsOf(second).back(), 0);
  zrtp::ZID bobId{};
  for (size_t i = 0; i < bobId.size(); ++i) bobId[i] = static_cast<uint8_t>(std::stoi(bobZid.substr(2 * i, 2), nullptr, 16));
  EXPECT_FALSE(Manager().GetGlobalZrtpCache()->find(bobId).has_value());
  HangUp(second, *bob, peerCall);

  // So the call after that is a first contact again on alice's side.
  const qtx_id third = Call(alice, *bob, true, &peerCall);
  ASSERT_TRUE(PumpUntil([&] { return LevelsOf(third).size() == 2; }));
  EXPECT_EQ(ZrtpOf(third).at(0).knownPeer, 0);
  EXPECT_EQ(LevelsOf(third), (std::vector<int>{0, 1}));
  HangUp(third, *bob, peerCall);
}

// Under ZRTP the audio still decodes both ways: each engine plays its own tone into the call
// and records the far side; each recording carries the other's tone.
TEST_F(ZrtpCalls, AudioDecodesBothWaysOnceSecured) {
  ASSERT_TRUE(kamailio_.ok());
  constexpr int kRate = 8000;
  constexpr double kAliceTone = 600, kBobTone = 1000;
  // Both engines whole: sounds reach a call through the audio manager.
  qtx::ClearEngineComponents();
  qtx::api::RegisterBuiltInComponents();
  const qtx_id alice = Alice(true);
  auto bob = Bob(true, true);
  std::vector<int16_t> tone(kRate);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kAliceTone * i / kRate));

  std::string peerCall;
  const qtx_id call = Call(alice, *bob, true, &peerCall);
  ASSERT_TRUE(PumpUntil([&] { return LevelsOf(call).size() == 2 && PeerLines(*bob, "level", peerCall).size() == 2; }))
      << ::testing::PrintToString(bob->AllLines());
  ASSERT_EQ(LevelsOf(call).back(), 1);

  // The recordings first: starting one rebuilds the audio graph, which ends a playing sound.
  // The rebuild runs on the timer queue after the entry returns: the tones start once it ran
  // (each engine waits for its own, and asks again while the stream is out of the graph).
  const std::string ours = ::testing::TempDir() + "zrtp-alice-heard.wav";
  const std::string theirs = ::testing::TempDir() + "zrtp-bob-heard.wav";
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  ASSERT_EQ(qtxCallOpenFile(call, ours.c_str(), 2 /* the far side */), 0);
  ASSERT_EQ(qtxCallStartRecordInFile(call), 0);
  ASSERT_TRUE(qtx::utils::test::DrainTimerQueue());
  bob->Send("record " + theirs);
  ASSERT_TRUE(PumpUntil([&] { return !bob->Lines("result record").empty(); }));
  ASSERT_EQ(bob->Lines("result record").back(), "result record 0");

  const qtx_result sound = qtxAddSound(tone.data(), static_cast<int>(tone.size() * 2), 2, kRate, 1, 0);
  ASSERT_GE(sound, 0);
  ASSERT_EQ(sipenginetest::StartPlaybackOnceTheGraphRuns(static_cast<qtx_id>(sound), 2 /* into the calls only */), 0);
  bob->Send("tone " + std::to_string(static_cast<int>(kBobTone)));
  ASSERT_TRUE(PumpUntil([&] { return !bob->Lines("result tone").empty(); }));
  ASSERT_EQ(bob->Lines("result tone").back(), "result tone 0");
  const size_t startedAt = std::max(baresiptest::ReadWavSamples(ours).size(), baresiptest::ReadWavSamples(theirs).size());
  // Two seconds of each side's recording after both tones started.
  ASSERT_TRUE(PumpUntil([&] {
    return baresiptest::ReadWavSamples(ours).size() >= startedAt + 2u * kRate &&
           baresiptest::ReadWavSamples(theirs).size() >= startedAt + 2u * kRate;
  })) << "recordings of 2 s";
  ASSERT_EQ(qtxCallCloseFile(call), 0);
  bob->Send("close");
  ASSERT_TRUE(PumpUntil([&] { return !bob->Lines("result close").empty(); }));
  EXPECT_EQ(LevelsOf(call).back(), 1) << "still secured";

  const std::vector<int16_t> heardByAlice = baresiptest::ReadWavSamples(ours);
  const std::vector<int16_t> heardByBob = baresiptest::ReadWavSamples(theirs);
  const std::vector<int16_t> aliceLast(heardByAlice.end() - kRate, heardByAlice.end());
  const std::vector<int16_t> bobLast(heardByBob.end() - kRate, heardByBob.end());
  EXPECT_GT(rtptest::ToneShare(aliceLast, kRate, kBobTone), 0.8) << "bob's tone reached alice";
  EXPECT_LT(rtptest::ToneShare(aliceLast, kRate, kAliceTone), 0.1) << "alice hears bob, not herself";
  EXPECT_GT(rtptest::ToneShare(bobLast, kRate, kAliceTone), 0.8) << "alice's tone reached bob";
  EXPECT_LT(rtptest::ToneShare(bobLast, kRate, kBobTone), 0.1);
  EXPECT_EQ(qtxStopPlayback(), 0);
  HangUp(call, *bob, peerCall);
}

// Bob answers without ZRTP: alice's endpoint finds no peer, so neither side reports ZRTP,
// and alice's own entry refuses where her account has it off.
TEST_F(ZrtpCalls, OneSideWithoutZrtpHasNoExchange) {
  ASSERT_TRUE(kamailio_.ok());
  for (bool aliceZrtp : {true, false}) {
    const qtx_id alice = Alice(aliceZrtp);
    auto bob = Bob(!aliceZrtp);
    std::string peerCall;
    const qtx_id call = Call(alice, *bob, aliceZrtp, &peerCall);
    // The exchange would be over well within this on loopback.
    // The side with ZRTP sends its Hello for about 4 s (RFC 6189 §6) and then gives up
    // silently; the exchange would be over well within that on loopback.
    EXPECT_FALSE(PumpUntil(
        [&] {
          return !ZrtpOf(call).empty() || Contains(g_ZrtpFailed, call) || !bob->Lines("zrtp ").empty() ||
                 !bob->Lines("failed ").empty();
        },
        6))
        << aliceZrtp << ::testing::PrintToString(bob->AllLines());
    EXPECT_TRUE(LevelsOf(call).empty() || LevelsOf(call) == std::vector<int>{0}) << aliceZrtp;
    // Plain RTP: bare 160-byte G.711 frames of an idle source.
    const uint16_t rtpPort = RtpPortOf(call);
    ASSERT_NE(rtpPort, 0);
    if (const auto sent = SniffRtp(rtpPort, 5)) {
      EXPECT_FALSE(sent->empty()) << aliceZrtp;
      for (const auto& payload : *sent) {
        EXPECT_EQ(payload.size(), 160u) << aliceZrtp;
        EXPECT_LE(std::set<uint8_t>(payload.begin(), payload.end()).size(), 64u) << aliceZrtp;
      }
    }
    EXPECT_TRUE(bob->Lines("level " + peerCall + " 0 1").empty()) << aliceZrtp;
    HangUp(call, *bob, peerCall);
    bob.reset();
    qtxDestroyCallManager();
    std::lock_guard lock(g_Mutex);
    g_Registered.clear();
  }
}

}  // namespace
