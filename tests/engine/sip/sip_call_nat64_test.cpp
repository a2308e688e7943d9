// An IPv6-only host behind NAT64 (RFC 6146, RFC 6052) calling a peer whose description names
// an IPv4 media address. No translator runs here: in a network namespace of the test's own,
// loopback carries the well-known-prefix address 64:ff9b::7f00:1 (127.0.0.1 in 64:ff9b::/96)
// and the only IPv6 route, there is no IPv4 route, and the test's DNS responder answers the
// AAAA question for "ipv4only.arpa" (RFC 7050) the way DNS64 does. The peer listens on the
// mapped address itself, so what reaches it is what the engine sent to the translated address:
// the INVITE to sip:…@127.0.0.1, the ACK to its Contact at 127.0.0.1 and the RTP to the
// c=IN IP4 127.0.0.1 of its answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "engine/api/entries.h"
#include "engine/net/dns_manager.h"
#include "engine/net/dns_responder.h"
#include "engine/net/nat64_detector.h"
#include "engine/net/net_entries.h"
#include "engine/net/network_helper.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_entries.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/video_entries.h"
#include "engine/video/recording_video_engine.h"
#include "peer/loopback_namespace.h"

namespace {

using sipcallstest::Calls;
using sipcallstest::Has;
using sipenginetest::PumpUntil;
using P = sipenginetest::ScriptedPeer;
using qtx::test::VideoOp;

constexpr const char* kMapped = "64:ff9b::7f00:1";

in6_addr Mapped() {
  in6_addr a{};
  ::inet_pton(AF_INET6, kMapped, &a);
  return a;
}

// The first datagram on fd within the bound, as bytes; empty when none came.
std::string ReceiveOne(int fd) {
  std::string got;
  PumpUntil(
      [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) return false;
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) got.assign(buffer, static_cast<size_t>(n));
        return n > 0;
      },
      20);
  return got;
}

// The child's set-up: the namespace's addresses and routes, DNS64's answer, the engine with
// IPv6 and NAT64 discovery done, and an account whose server is the mapped address (as DNS64
// would give it for the server's name) unless another is given. 0 or the failing step.
class Nat64Call : public Calls {
 protected:
  int SetUpNat64(nettest::DnsResponder& dns, qtx_id& user, const char* server = "[64:ff9b::7f00:1]") {
    CHILD_CHECK(std::system("ip -6 addr add 64:ff9b::7f00:1/128 dev lo && ip -6 route add default dev lo") == 0, 1);
    dns.AddAAAA("ipv4only.arpa", "64:ff9b::c000:aa");
    CHILD_CHECK(qtxInitCallManager(callbacks_, 0, 0) == 0, 2);
    for (const qtx::SocketAddress& server : dns.ManagerConfig(1000).nameServers) {
      CHILD_CHECK(qtx::dns::Manager::GetInstance().AddAdditionalNameServer(server) == 0, 3);
    }
    CHILD_CHECK(qtxResetDns() == 0, 3);
    CHILD_CHECK(qtxInitIPv6() == 0, 4);  // also starts NAT64 discovery
    CHILD_CHECK(PumpUntil([] { return qtx::NAT64Detector::GetInstance().IsBehindNAT64(); }), 5);
    CHILD_CHECK(!qtx::NetworkHelper::haveInterface(sip::V4), 6);
    user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", server, "Alice", "100"));
    qtxAddUserCodec(user, 0);
    // The server's address comes back from the resolver later, even as a literal; a call made
    // before it binds its RTP socket for IPv4, which this host cannot send from.
    CHILD_CHECK(PumpUntil([&] {
                  std::lock_guard lock(Manager().Mutex());
                  return !qtx::NetworkHelper::IsAnyAddress(Manager().GetSipUser(user)->GetResolvedServer());
                }),
                17);
    return 0;
  }
  // A description of the peer's at 127.0.0.1 with telephone events, so DTMF makes RTP.
  static std::string PeerSdp(const P& peer) {
    std::string sdp = peer.Sdp("sendrecv", 1) + "a=rtpmap:101 telephone-event/8000\r\n";
    sdp.replace(sdp.find("RTP/AVP 0"), 9, "RTP/AVP 0 101");
    return sdp;
  }
  // The engine's RTP for the call, a key sent and one packet read; 0 or the failing step.
  static int RtpArrives(qtx_id call, int rtp) {
    {
      std::lock_guard lock(Manager().Mutex());
      std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
      CHILD_CHECK(c && c->IsNat64InUse(), 12);
    }
    qtxCallSendDtmf(call, 1);
    const std::string packet = ReceiveOne(rtp);
    CHILD_CHECK(packet.size() >= 12 && (static_cast<uint8_t>(packet[0]) >> 6) == 2, 13);  // RTP version 2
    return 0;
  }
  // Hangs the call up and stops the engine; closes the peer's RTP socket unless it is -1.
  static int Finish(qtx_id call, P& peer, int rtp) {
    CHILD_CHECK(qtxCallHangup(call) == 0, 14);
    const std::string bye = peer.AwaitRequest("BYE");  // to the 127.0.0.1 Contact, mapped
    CHILD_CHECK(!bye.empty(), 15);
    peer.Reply(bye, 200);
    CHILD_CHECK(PumpUntil([&] { return Manager().CallCount() == 0; }), 16);
    if (rtp >= 0) ::close(rtp);
    qtxDestroyCallManager();
    qtxClearAdditionalNameServers();
    return 0;
  }

  // In the namespace after SetUpNat64: the peer on the mapped address with its RTP socket,
  // `connect` bringing a call up, then the call's RTP checked and the call ended there.
  void RunCall(const std::function<int(qtx_id user, P& peer, qtx_id& call)>& connect,
               const char* server = "[64:ff9b::7f00:1]") {
    const int verdict = peertest::InLoopbackNamespace([&]() -> int {
      nettest::DnsResponder dns;
      qtx_id user = 0;
      if (const int step = SetUpNat64(dns, user, server)) return step;
      P peer(Mapped());
      int rtpPort = peer.port() + 2;
      const int rtp = sipenginetest::BindUdp6(Mapped(), &rtpPort);
      CHILD_CHECK(rtpPort == peer.port() + 2, 7);
      qtx_id call = 0;
      if (const int step = connect(user, peer, call)) return step;
      CHILD_CHECK(PumpUntil([&] { return Has(call, 8); }), 11);
      if (const int step = RtpArrives(call, rtp)) return step;
      return Finish(call, peer, rtp);
    });
    if (verdict == peertest::kNamespaceSkip) GTEST_SKIP() << "no network namespace of our own";
    EXPECT_EQ(verdict, 0);
  }
};

TEST_F(Nat64Call, PeerIPv4MediaAndTargetsGoThroughThePrefix) {
  RunCall([](qtx_id user, P& peer, qtx_id& call) -> int {
    CHILD_CHECK(qtxCallCreate(user, ("sip:service@127.0.0.1:" + std::to_string(peer.port())).c_str(), &call) == 0, 8);
    const std::string invite = peer.AwaitRequest("INVITE");
    CHILD_CHECK(!invite.empty(), 9);  // the INVITE's target went through the prefix
    peer.Reply(invite, 200, "", "application/sdp", PeerSdp(peer));
    CHILD_CHECK(!peer.AwaitRequest("ACK").empty(), 10);  // in-dialog requests too
    return 0;
  });
}

// An account whose server is an IPv4 literal: its calls' media are bound where the host
// reaches the server, which on this host is through the prefix, so the RTP arrives.
TEST_F(Nat64Call, AccountWithAnIPv4LiteralServerCallsThroughThePrefix) {
  RunCall(
      [](qtx_id user, P& peer, qtx_id& call) -> int {
        CHILD_CHECK(qtxCallCreate(user, ("sip:service@127.0.0.1:" + std::to_string(peer.port())).c_str(), &call) == 0,
                    8);
        const std::string invite = peer.AwaitRequest("INVITE");
        CHILD_CHECK(!invite.empty(), 9);
        CHILD_CHECK(P::Body(invite).find("c=IN IP6 64:ff9b::7f00:1\r\n") != std::string::npos, 18);
        peer.Reply(invite, 200, "", "application/sdp", PeerSdp(peer));
        CHILD_CHECK(!peer.AwaitRequest("ACK").empty(), 10);
        return 0;
      },
      "127.0.0.1");
}

// The peer calls in over IPv6 with an offer naming 127.0.0.1: the answered call's RTP goes to
// the mapped address.
TEST_F(Nat64Call, IncomingOfferOfIPv4MediaIsAnsweredThroughThePrefix) {
  RunCall([](qtx_id, P& peer, qtx_id& call) -> int {
    const int port = Manager().GetUdpPort();
    sockaddr_in6 engine{};
    engine.sin6_family = AF_INET6;
    engine.sin6_addr = Mapped();
    engine.sin6_port = htons(static_cast<uint16_t>(port));
    const int cseq = peer.Invite(engine, "sip:alice@[64:ff9b::7f00:1]:" + std::to_string(port), PeerSdp(peer));
    call = AcceptFirstIncomingCall();
    CHILD_CHECK(call != 0, 8);
    const std::string ok = peer.AwaitFinal(cseq, "INVITE");
    CHILD_CHECK(P::Status(ok) == 200, 9);
    peer.Confirm(ok);
    return 0;
  });
}

void VideoFrames(int64_t, void*) {}

// Our video call answered with the video line at 127.0.0.1: the video stream sends to the
// mapped address. Only the audio address decides the call's NAT64 flag: with a server of
// native IPv6 (::1) and an answer whose audio is on IPv6, it stays clear although the video
// was translated (the peer's Contact then names its IPv6 address: in-dialog requests of a
// call without the flag are not translated).
TEST_F(Nat64Call, PeerIPv4VideoReachesTheStreamThroughThePrefix) {
  ASSERT_EQ(qtxSetVideoResolution(352, 288, 30.0f), 0);
  ASSERT_EQ(qtxSetVideoCallback(reinterpret_cast<qtx_slot>(&VideoFrames)), 0);
  const struct {
    const char* name;
    const char* server;
    const char* sessionConnection;  // the audio line takes the session's address
    const char* contactHost;
    bool nat64Flag;
  } rows[] = {{"audio and video on IPv4", "[64:ff9b::7f00:1]", "IN IP4 127.0.0.1", "127.0.0.1", true},
              {"audio on IPv6, video on IPv4", "[::1]", "IN IP6 ::1", "[64:ff9b::7f00:1]", false}};
  for (const auto& row : rows) {
    const int verdict = peertest::InLoopbackNamespace([&]() -> int {
      qtx::test::ScopedVideoEngine engine;
      nettest::DnsResponder dns;
      qtx_id user = 0;
      if (const int step = SetUpNat64(dns, user, row.server)) return step;
      qtxAddUserCodec(user, 44);  // H.264
      P peer(Mapped());
      peer.SetContactHost(row.contactHost);
      qtx_id call = 0;
      const std::string target = "sip:service@127.0.0.1:" + std::to_string(peer.port());
      CHILD_CHECK(qtxCallCreateVideo(user, target.c_str(), &call) == 0, 8);
      const std::string invite = peer.AwaitRequest("INVITE");
      CHILD_CHECK(!invite.empty(), 9);
      std::string answer = peer.Sdp("sendrecv", 1);
      answer.replace(answer.find("IN IP4 127.0.0.1\r\nt="), 16, row.sessionConnection);
      answer += "m=video " + std::to_string(peer.port() + 4) +
                " RTP/AVP 100\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:100 H264/90000\r\na=sendrecv\r\n";
      peer.Reply(invite, 200, "", "application/sdp", answer);
      CHILD_CHECK(!peer.AwaitRequest("ACK").empty(), 10);
      CHILD_CHECK(PumpUntil([&] { return Has(call, 8); }), 11);
      CHILD_CHECK(PumpUntil([&] { return engine->StreamRunning(engine->LastStream()); }), 12);
      const std::optional<qtx::test::VideoRecord> remote = engine->Last(VideoOp::SetRemoteAddr);
      CHILD_CHECK(remote && remote->stream == engine->LastStream(), 13);
      CHILD_CHECK(qtx::NetworkHelper::AddressToString(remote->address) == kMapped, 14);
      CHILD_CHECK(qtx::NetworkHelper::GetPort(remote->address) == peer.port() + 4, 15);
      {
        std::lock_guard lock(Manager().Mutex());
        std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
        CHILD_CHECK(c && c->IsNat64InUse() == row.nat64Flag, 16);
      }
      return Finish(call, peer, -1) == 0 ? 0 : 17;
    });
    if (verdict == peertest::kNamespaceSkip) GTEST_SKIP() << "no network namespace of our own";
    EXPECT_EQ(verdict, 0) << row.name;
  }
  qtxResetVideoResolution();
  qtxSetVideoCallback(nullptr);
}

}  // namespace
