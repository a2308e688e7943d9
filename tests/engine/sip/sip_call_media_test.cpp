// A SIP call's media: stream creation and its failures, an answered incoming call going on
// with the stream it rang with, stream updates held back while the call is on hold, local
// address moves, the codec choice in the peer's numbering and the codec events, video without
// a video engine, and the public media address from STUN (an in-test responder on loopback,
// through a running SIP call manager).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/coturn_peer.h"
#include "engine/net/stun_responder.h"
#include "engine/net/stun_software.h"
#include "engine/rtp/stream_teardown.h"
#include "engine/sip/sip_call_fixture.h"
#include "peer/peer_port.h"

namespace qtx::sipcalltest {
namespace {

using State = SipCall::State;

bool Logged(const hooktest::LogCapture& log, const std::string& part) {
  for (const auto& line : log.Lines())
    if (line.text.find(part) != std::string::npos) return true;
  return false;
}

size_t Count(const hooktest::LogCapture& log, const std::string& part) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(SipCallTest, StreamWithoutAudioCodecsFailsWithAMediaFailure) {
  account_->ClearCodecList();
  auto call = NewCall(1);
  EXPECT_EQ(call->StartOutgoing("bob"), -2);
  EXPECT_TRUE(log_.Has("CreateRtpStream: Failed! reason= No audio codecs set!"));
  EXPECT_EQ(call->GetAudioStream(), nullptr);
  const std::vector<std::string> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("141|0|", 0), 0u) << events[0];
}

TEST_F(SipCallTest, StreamCreationAndRecreation) {
  auto call = Outgoing();
  EXPECT_EQ(call->CreateRtpStream(SipCall::kStreamOutput), -2);  // no encoder chosen yet
  EXPECT_TRUE(log_.Has("CreateRtpStream: Failed! reason= AudioEncoderProfile not set while requesting output!"));
  ASSERT_EQ(call->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamHold), 0);
  RtpStream* first = call->GetAudioStream();
  EXPECT_EQ(call->CreateRtpStream(0), 0);
  EXPECT_TRUE(log_.Has("CreateRtpStream: Already created."));
  EXPECT_EQ(call->GetAudioStream(), first);
}

// Bob's end of the call's RTP: a socket on the port his offer gives.
class PeerRtpSocket {
 public:
  explicit PeerRtpSocket(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~PeerRtpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  PeerRtpSocket(const PeerRtpSocket&) = delete;
  PeerRtpSocket& operator=(const PeerRtpSocket&) = delete;
  bool Bound() const { return bound_; }
  // The next RTP packet's payload type and SSRC (nothing after a few seconds).
  std::optional<std::pair<int, uint32_t>> Next() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return std::nullopt;
    uint8_t b[1500];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n < 12 || (b[0] >> 6) != 2) return std::nullopt;
    const uint32_t ssrc = (uint32_t{b[8]} << 24) | (uint32_t{b[9]} << 16) | (uint32_t{b[10]} << 8) | b[11];
    return std::make_pair(b[1] & 0x7f, ssrc);
  }

 private:
  int fd_;
  bool bound_ = false;
};

// The receive-only stream an incoming call rings with is the one the answer sends on: its
// session (the SSRC the ringing stream's reports carried) opens the path, with the codec and
// event numbers the answer chose, and it decodes by them.
TEST_F(SipCallTest, AnAnsweredIncomingCallSendsOnTheStreamItRangWith) {
  struct Case {
    const char* name;
    int codec;  // chosen by the answer (Incoming chose PCMU 0 with events on 101)
    int payloadType;
    int eventType;  // the peer's number for telephone-event
    std::string sendsAs;
  };
  const Case cases[] = {
      {"the codec chosen at the ring", kCodecPcmu, 0, 101, "pt 0]"},
      {"another codec, events renumbered", kCodecPcma, 8, 96, "pt 8]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port of its own, not the fixture's usual one: suites run side by side.
    const int port = peertest::FreeLoopbackPort(false);
    PeerRtpSocket bob(static_cast<uint16_t>(port));
    ASSERT_TRUE(bob.Bound());
    auto call = Incoming(PeerSdp(port));
    call->SetRemoteAddr(Loopback(static_cast<uint16_t>(port)));
    RtpStream* ringing = call->GetAudioStream();
    ASSERT_NE(ringing, nullptr);
    EXPECT_FALSE(ringing->OutputEnabled());
    EXPECT_TRUE(ringing->IsHeld());
    const uint32_t ssrc = ringing->Session().GetLocalSSRC();
    if (c.codec != kCodecPcmu) call->SelectAudioCodec(Codec(*call, c.codec), c.payloadType, c.eventType);
    const size_t from = dum_.sent.size();
    const size_t ended = Count(log_, "~RtpStream");

    ASSERT_EQ(call->Accept(), 0);
    EXPECT_EQ(Names(dum_.sent, from), "200,");
    ASSERT_EQ(call->GetAudioStream(), ringing);
    EXPECT_EQ(ringing->Session().GetLocalSSRC(), ssrc);
    EXPECT_EQ(Count(log_, "~RtpStream"), ended);  // no stream ended
    EXPECT_TRUE(ringing->OutputEnabled());
    EXPECT_TRUE(ringing->IsStarted());
    EXPECT_FALSE(ringing->IsHeld());
    EXPECT_NE(ringing->Describe().find(c.sendsAs), std::string::npos) << ringing->Describe();
    EXPECT_EQ(ringing->ReceiveEventPayloadTypes(), std::vector<int>{c.eventType});
    EXPECT_EQ(call->GetUpdateFlags() & (SipCall::kUpdateAudioEncoder | SipCall::kUpdateAudioDecoders), 0u);
    const std::string answer = Body(*dum_.sent.back());
    EXPECT_EQ(answer.find("recvonly"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("inactive"), std::string::npos) << answer;
    const auto first = bob.Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->first, 95);  // the session's first packet opens the path
    EXPECT_EQ(first->second, ssrc);
    call->Hangup(0, 1);
    // The hung-up stream ends on the teardown thread: the next case counts the ends after it.
    StreamTeardown::GetInstance().Drain();
    server_.reset();
  }
}

TEST_F(SipCallTest, UpdatesWaitWhileHeld) {
  auto call = Connected();
  ASSERT_EQ(call->Hold(), 0);
  BobAnswersOffer();
  call->SelectAudioCodec(Codec(*call, kCodecPcma), 8, 101);
  RtpStream* held = call->GetAudioStream();
  call->UpdateStream();
  EXPECT_TRUE(log_.Has("UpdateStream: Ignoring in state= Hold"));
  EXPECT_NE(call->GetUpdateFlags() & SipCall::kUpdateAudioEncoder, 0u);
  EXPECT_EQ(call->GetAudioStream(), held);
  ASSERT_EQ(call->Unhold(), 0);
  call->UpdateStream();
  EXPECT_EQ(call->GetUpdateFlags() & SipCall::kUpdateAudioEncoder, 0u);
}

TEST_F(SipCallTest, LocalAddressMoves) {
  auto call = Outgoing();
  const SocketAddress before = call->GetLocalAudioAddr();
  SocketAddress otherPort = before;
  NetworkHelper::SetPort(NetworkHelper::GetPort(before) + 1, otherPort);
  call->SetLocalAddr(otherPort, true, true);  // same address, only the port differs
  EXPECT_EQ(NetworkHelper::GetPort(call->GetLocalAudioAddr()), NetworkHelper::GetPort(before));
  EXPECT_EQ(call->GetUpdateFlags() & SipCall::kUpdateAudioLocalAddr, 0u);
  call->ResetLocalAddr(true);
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(call->GetLocalAudioAddr()));
  EXPECT_NE(call->GetUpdateFlags() & SipCall::kUpdateAudioLocalAddr, 0u);
}

// RFC 3264 §6.1: answering, the call takes the peer's numbers for dynamic payload types.
TEST_F(SipCallTest, IncomingCallTakesThePeersPayloadNumbers) {
  auto call = Incoming();  // PCMU 0 with telephone-event 101, the list's own numbers
  CodecProfile* telEvent = Codec(*call, kCodecTelEvent8);
  ASSERT_NE(telEvent, nullptr);
  const int own = telEvent->PayloadType();
  TakeEvents();
  call->SelectAudioCodec(Codec(*call, kCodecPcmu), 0, 96);
  EXPECT_EQ(telEvent->PayloadType(), 96);
  EXPECT_TRUE(log_.Has("changeRtpPayloadType: " + std::to_string(own) + " -> 96"));
  EXPECT_NE(call->GetUpdateFlags() & SipCall::kUpdateAudioDecoders, 0u);
  EXPECT_EQ(call->GetRemoteTelEventPayloadType(), 96);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"21|" + std::to_string(kCodecPcmu)}));  // a change
  call->SelectAudioCodec(Codec(*call, kCodecPcmu), 0, 96);  // the same again: nothing
  EXPECT_TRUE(TakeEvents().empty());
  CodecProfile* pcmu = Codec(*call, kCodecPcmu);
  call->SelectAudioCodec(pcmu, 97, 96);  // a static type is never renumbered
  EXPECT_EQ(pcmu->PayloadType(), 0);
}

TEST_F(SipCallTest, OutgoingCallKeepsItsNumberingAndReportsTheFirstCodec) {
  auto call = Outgoing();
  TakeEvents();
  CodecProfile* telEvent = Codec(*call, kCodecTelEvent8);
  const int own = telEvent->PayloadType();
  call->SelectAudioCodec(Codec(*call, kCodecPcmu), 0, 96);
  EXPECT_EQ(telEvent->PayloadType(), own);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"10|" + std::to_string(kCodecPcmu)}));  // negotiated
  EXPECT_EQ(call->changeRtpPayloadType(telEvent, 128), -1);
}

// A renumbering reaches a running stream through the next update: its decoders are rebuilt
// and it runs again.
TEST_F(SipCallTest, RenumberingRebuildsTheRunningStreamsDecoders) {
  auto call = Connected();
  RtpStream* stream = call->GetAudioStream();
  ASSERT_TRUE(stream->IsStarted());
  ASSERT_EQ(call->changeRtpPayloadType(Codec(*call, kCodecTelEvent8), 110), 0);
  EXPECT_NE(call->GetUpdateFlags() & SipCall::kUpdateAudioDecoders, 0u);
  call->UpdateStream();
  EXPECT_EQ(call->GetAudioStream(), stream);  // rebuilt in place, not re-created
  EXPECT_EQ(call->GetUpdateFlags() & SipCall::kUpdateAudioDecoders, 0u);
  EXPECT_TRUE(stream->IsStarted());
  EXPECT_FALSE(log_.Has("ResetDecoders: RtpStream::ResetDecoders failed"));
}

// No video engine is built in: the endpoint factory has none, the call goes on with audio.
TEST_F(SipCallTest, VideoWithoutAnEndpointFailsAndAudioGoesOn) {
  account_->AddCodec(kCodecH264Pt118);
  auto call = NewCall(0);
  call->SetRemoteName("Bob");
  call->AddVideo(CIFResolution("CIF", 1), 256000, reinterpret_cast<qtx_slot>(+[] {}), false);
  EXPECT_TRUE(call->IsVideoOfferPending());
  EXPECT_GE(call->GetVideoSocket(), 0);
  EXPECT_EQ(call->StartIncoming(), -2);
  EXPECT_TRUE(log_.Has("CreateVideoStream: Failed! reason= Failed obtaining an endpoint!"));
  EXPECT_NE(call->GetAudioStream(), nullptr);
  const std::vector<std::string> events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "85|0|0");
  EXPECT_EQ(events[1].rfind("141|1|", 0), 0u) << events[1];
  call->AddVideo(CIFResolution("CIF", 1), 256000, nullptr, true);
  EXPECT_TRUE(log_.Has("AddVideo: Adding video while already having set VideoLocalAddr! Something is odd! Please "
                       "report the case!!!"));
  EXPECT_FALSE(call->IsVideoOfferPending());
  call->RemoveVideo();
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(call->GetLocalVideoAddr()));
  EXPECT_FALSE(call->IsVideoWanted());
}

TEST_F(SipCallTest, IPv6AccountWithoutNat64NeverWaitsForStun) {
  account_->SetIPv6(true);
  auto call = NewCall(1);
  std::unique_ptr<IEvent> event;
  EXPECT_EQ(call->ResolveCallRTPAddrPorts(OutgoingCall, event), 0);
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(call->GetPublicAudioAddr()));
}

// ---- STUN, through a manager whose SIP thread runs the servers ----

class SipCallStun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's SOFTWARE value (an HMAC of the device id) made here on the test's own
    // thread: made first on the SIP thread, its OpenSSL thread state counts as leaked.
    StunSoftware::CurrentValue();
    manager_.emplace(nullptr, nullptr, 0, -1, -1, true);
    ASSERT_TRUE(manager_->IsRunning());
    services_.emplace(*manager_);
    account_ = std::make_shared<SipUser>("alice", "secret", "", "example.test", "Alice", "100", &*services_, nullptr,
                                         true, &manager_->Dum(), manager_->MasterProfile(), true);
    account_->SetResolvedServer(Loopback(5060));
    account_->AddCodec(kCodecPcmu);
  }
  void TearDown() override {
    call_.reset();
    account_.reset();
    manager_.reset();
  }
  std::shared_ptr<StunServer> Server(const char* address, uint16_t port) {
    int64_t id = -1;
    EXPECT_EQ(manager_->AddStunServer(id), 0);
    EXPECT_EQ(manager_->SetStunServerAddress(id, address), 0);
    EXPECT_EQ(manager_->SetStunServerPort(id, port), 0);
    EXPECT_EQ(manager_->SetDefaultStunServer(id), 0);
    std::shared_ptr<StunServer> server = manager_->GetDefaultStunServer();
    std::lock_guard lock(manager_->Mutex());
    // Loopback is private on both ends: the account keeps STUN for it (flags bits 0 and 1).
    account_->SetStunFlags(3);
    account_->AssignStunServer(server);
    EXPECT_EQ(manager_->StartStunServer(id), 0);
    return server;
  }
  // A new call on the account whose audio port waits for its STUN entry (1, WaitsStun) until
  // the manager's thread has it resolved; then the call takes the address (0). The entry is
  // a keep-alive one: the manager's thread keeps it once resolved (the waiting-call actions
  // are the manager's own to continue). Call with the manager's mutex not held.
  void ResolveAudioPort(const std::shared_ptr<StunServer>& server) {
    int socket = -1;
    std::unique_ptr<IEvent> event;
    {
      std::lock_guard lock(manager_->Mutex());
      call_ = std::make_shared<SipCall>(account_, 1);
      ASSERT_EQ(call_->ResolveCallRTPAddrPorts(KeepAlive, event), 1);
      EXPECT_EQ(call_->GetEventCallCreatedStatus(), EventCallCreated::WaitsStun);
      EXPECT_TRUE(call_->IsAudioPublicAddressMissing());
      socket = call_->GetAudioSocket();
    }
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lock(manager_->Mutex());
      return server->FindStunPort(socket, true) != nullptr;
    }));
    std::lock_guard lock(manager_->Mutex());
    EXPECT_EQ(call_->ResolveCallRTPAddrPorts(KeepAlive, event), 0);
    EXPECT_FALSE(call_->IsAudioPublicAddressMissing());
    EXPECT_EQ(server->FindStunPort(socket, false), nullptr);  // taken and removed
  }
  // The call's SDP as it would be sent.
  std::string CallSdp() {
    std::lock_guard lock(manager_->Mutex());
    call_->SDPGen("s", "alice");
    std::ostringstream sdp;
    call_->GetLocalSdp()->encode(sdp);
    return sdp.str();
  }
  // The same public address for every request: a NAT that keeps its mapping (type 7).
  std::shared_ptr<StunServer> MappingServer(nettest::StunResponder& responder) {
    responder.SetMapping(nettest::StunResponder::kPrimary, {"203.0.113.7", 40000});
    responder.SetMapping(nettest::StunResponder::kAltSamePort, {"203.0.113.7", 40000});
    return Server("127.0.0.1", responder.PrimaryPort());
  }
  template <class Done>
  static bool WaitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::optional<SipCallManager> manager_;
  std::optional<ManagerServices> services_;
  std::shared_ptr<SipUser> account_;
  std::shared_ptr<SipCall> call_;
  hooktest::LogCapture log_;
};

// Waits for the port (1), then advertises the mapped address in "c=" and "m=".
TEST_F(SipCallStun, WaitsForThePortThenAdvertisesTheMappedAddress) {
  nettest::StunResponder responder;
  std::shared_ptr<StunServer> server = MappingServer(responder);
  ASSERT_TRUE(WaitFor([&] { return server->IsStunResolved(); }));
  ASSERT_EQ(server->GetStunNetworkType(), 7);

  ResolveAudioPort(server);
  const std::string sdp = CallSdp();
  EXPECT_NE(sdp.find("c=IN IP4 203.0.113.7"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("m=audio 40000 "), std::string::npos) << sdp;
  std::lock_guard lock(manager_->Mutex());
  call_->Hangup(-1, 1);
}

// A video call whose video socket is not bound yet (the address towards the account's server
// is not known) waits for its audio port only: the video goes without STUN, and the call does
// not fail for it.
TEST_F(SipCallStun, VideoWithoutASocketWaitsForTheAudioPortOnly) {
  nettest::StunResponder responder;
  std::shared_ptr<StunServer> server = MappingServer(responder);
  ASSERT_TRUE(WaitFor([&] { return server->IsStunResolved(); }));
  ASSERT_EQ(server->GetStunNetworkType(), 7);
  std::lock_guard lock(manager_->Mutex());
  // No source address towards the broadcast address: a UDP socket may not connect there.
  SocketAddress unreachable;
  ASSERT_TRUE(NetworkHelper::ParseAddress(sip::Data("255.255.255.255"), unreachable, false));
  NetworkHelper::SetPort(5060, unreachable);
  account_->SetResolvedServer(unreachable);
  call_ = std::make_shared<SipCall>(account_, 1);
  call_->AddVideo(CIFResolution("CIF", 1), 256000, nullptr, true);
  ASSERT_EQ(call_->GetVideoSocket(), -1);
  std::unique_ptr<IEvent> event;
  EXPECT_EQ(call_->ResolveCallRTPAddrPorts(OutgoingCall, event), 1);
  EXPECT_EQ(call_->GetEventCallCreatedStatus(), EventCallCreated::WaitsStun);
  EXPECT_NE(server->FindStunPort(call_->GetAudioSocket(), false), nullptr);
  call_->Hangup(-1, 1);
}

// A server that cannot discover anything is Broken: -2, the caller goes on without it.
TEST_F(SipCallStun, BrokenServerGivesUpAtOnce) {
  std::shared_ptr<StunServer> server = Server("::1", 3478);
  ASSERT_TRUE(WaitFor([&] { return server->GetStunState() == Broken; }));
  std::lock_guard lock(manager_->Mutex());
  call_ = std::make_shared<SipCall>(account_, 1);
  std::unique_ptr<IEvent> event;
  EXPECT_EQ(call_->ResolveCallRTPAddrPorts(OutgoingCall, event), -2);
  EXPECT_TRUE(call_->IsAudioPublicAddressMissing());
  EXPECT_EQ(call_->GetEventCallCreatedStatus(), EventCallCreated::NotSent);
}

// The call still waited for its port when it was hung up: the event the entry held goes out.
TEST_F(SipCallStun, HangupWhileWaitingPostsTheHeldEvent) {
  nettest::StunResponder responder;
  std::shared_ptr<StunServer> server = MappingServer(responder);
  ASSERT_TRUE(WaitFor([&] { return server->IsStunResolved(); }));
  responder.SetDrop(true);  // the port never resolves
  std::lock_guard lock(manager_->Mutex());
  call_ = std::make_shared<SipCall>(account_, 1);
  std::unique_ptr<IEvent> event = std::make_unique<CCallRinging>(call_->GetCallId());
  ASSERT_EQ(call_->ResolveCallRTPAddrPorts(KeepAlive, event), 1);
  EXPECT_EQ(event, nullptr);  // the entry holds it
  const int socket = call_->GetAudioSocket();
  call_->Hangup(-1, 1);
  EXPECT_EQ(server->FindStunPort(socket, false), nullptr);
  EXPECT_TRUE(Logged(log_, "Hangup: callId= "));
}

// Against coturn on loopback: the manager's SIP socket is bound to the wildcard address, so
// discovery cannot call the network open and finds a kept mapping (type 7); the media
// port then resolves to its real loopback address, which the SDP advertises.
TEST_F(SipCallStun, AgainstCoturnTheMediaPortResolves) {
  if (::access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
  std::optional<nettest::Coturn> coturn;
  stun::Message answer;
  sockaddr_in local{};
  bool up = false;
  // A port taken between the check and coturn's bind leaves it deaf: start again on others.
  for (int start = 0; start < 3 && !up; ++start) {
    coturn.reset();
    coturn.emplace();
    ASSERT_NE(coturn->Port(), 0);
    for (int i = 0; i < 50 && !up; ++i) up = coturn->Ask(answer, local, 100);
  }
  ASSERT_TRUE(up) << "coturn did not answer";
  std::shared_ptr<StunServer> server = Server("127.0.0.1", coturn->Port());
  ASSERT_TRUE(WaitFor([&] { return server->IsStunResolved(); }));
  ASSERT_EQ(server->GetStunNetworkType(), 7);
  ResolveAudioPort(server);
  std::lock_guard lock(manager_->Mutex());
  const uint16_t port = NetworkHelper::GetPort(call_->GetLocalAudioAddr());
  EXPECT_EQ(NetworkHelper::AddressToString(call_->GetPublicAudioAddr()), "127.0.0.1");
  EXPECT_EQ(NetworkHelper::GetPort(call_->GetPublicAudioAddr()), port);
  const std::string sdp = CallSdp();
  EXPECT_NE(sdp.find("m=audio " + std::to_string(port) + " "), std::string::npos) << sdp;
  call_->Hangup(-1, 1);
}

}  // namespace
}  // namespace qtx::sipcalltest
