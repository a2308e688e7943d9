// The SIP call object: a new call's state and sockets, mute before and after the stream,
// state logs, the pending completion event, ringing, accepting and hanging up per state
// (what each asks the stack to send), the recording hooks, and the sockets and RTP ports a
// call life leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/rtp/stream_teardown.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_call_fixture.h"
#include "engine/video/recording_video_engine.h"
#include "peer/open_descriptors.h"
#include "rtp/udp_transmitter.h"

namespace qtx::sipcalltest {
namespace {

using State = SipCall::State;

using peertest::OpenDescriptors;

// Descriptors held open for the next calls: kept sockets and the wait sets of gone transmitters.
size_t HeldOpen(RtpPortManager& ports) { return ports.SocketsKept() + 2 * rtp::UdpTransmitter::SpareWaitSets(); }

TEST_F(SipCallTest, NewCallIsIdleSendrecvWithAnAudioSocketOnTheSourceAddress) {
  const size_t before = RtpPortManager::GetInstance().SocketsOut();
  auto call = NewCall(1);
  EXPECT_EQ(call->GetState(), State::Idle);
  EXPECT_EQ(call->GetMediaDirection(), SipCall::kDirSendRecv);
  EXPECT_GE(call->GetAudioSocket(), 0);
  EXPECT_EQ(call->GetVideoSocket(), -1);
  EXPECT_EQ(NetworkHelper::AddressToString(call->GetLocalAudioAddr()), "127.0.0.1");
  EXPECT_NE(NetworkHelper::GetPort(call->GetLocalAudioAddr()), 0);
  EXPECT_EQ(RtpPortManager::GetInstance().SocketsOut(), before + 1);
  call.reset();
  EXPECT_EQ(RtpPortManager::GetInstance().SocketsOut(), before);  // the spare socket went back
}

TEST_F(SipCallTest, StateChangesLogOldAndNewNames) {
  auto call = NewCall(1);
  call->SetState(State::OutgoingStart);
  call->SetState(State::OutgoingStart);
  EXPECT_EQ(call->GetPreviousState(), State::OutgoingStart);
  int found = 0;
  for (const auto& line : log_.Lines()) {
    if (line.text.find("SetState: callId= ") == 0 && line.text.find(" state OutgoingStart -> OutgoingStart") != std::string::npos)
      ++found;
  }
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(SipCall::StateName(16), "Hangup");
  EXPECT_STREQ(SipCall::StateName(17), "");
}

TEST_F(SipCallTest, MuteBeforeTheStreamIsRememberedAndApplied) {
  auto call = NewCall(1);
  EXPECT_EQ(call->MuteLocal(1), -2);
  EXPECT_TRUE(log_.Has("MuteLocal: Failed"));
  EXPECT_TRUE(call->IsLocalMuteRequested());
  EXPECT_FALSE(call->IsLocalMuted());
  ASSERT_EQ(call->StartOutgoing("bob"), 0);
  EXPECT_TRUE(call->IsLocalMuted());  // the stream starts muted
  EXPECT_EQ(call->MuteLocal(0), 0);
  EXPECT_EQ(call->GetMuteFlags(), 0u);

  auto other = NewCall(1);
  EXPECT_EQ(other->MuteRemote(1), -2);
  EXPECT_EQ(other->MuteRemote(0), -2);  // unmute without stream clears the request
  EXPECT_EQ(other->GetMuteFlags(), 0u);
}

TEST_F(SipCallTest, PendingReinviteEventKeptOnceReplacedByAnother) {
  auto call = NewCall(1);
  auto* hold = new CCallHoldCompleted(call->GetCallId(), 0);
  call->SetPendingReinviteEvent(hold);
  call->SetPendingReinviteEvent(hold);  // the same one again: kept, not destroyed
  call->SetPendingReinviteEvent(new CCallUnholdCompleted(call->GetCallId(), 0));  // hold destroyed (ASan)
  call->PostReinviteEvent(-2);
  call->PostReinviteEvent(0);  // nothing pending any more
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"99|" + ApiResult(-2)}));
  EXPECT_TRUE(log_.Has("Posting reinvite event " + [&] {
    for (const auto& l : log_.Lines())
      if (l.text.find("Posting reinvite event ") == 0) return l.text.substr(23);
    return std::string();
  }()));
}

// ---- ring ----

TEST_F(SipCallTest, RingIncomingSends180WithoutBody) {
  auto call = Incoming();
  TakeEvents();
  EXPECT_EQ(call->Ring(), 0);
  EXPECT_EQ(call->GetState(), State::IncomingRinging);
  EXPECT_EQ(Names(dum_.sent), "180,");
  EXPECT_FALSE(dum_.last().hasBody());
  EXPECT_EQ(call->Ring(), -2);  // not twice
}

TEST_F(SipCallTest, RingWithPreconditionsCarriesTheAnswer) {
  account_->SetPreconditions(true);
  auto call = Incoming(PeerSdp(40000), "Supported: 100rel\r\n");
  call->SetUsesPreconditions(true);
  EXPECT_EQ(call->Ring(), 0);
  ASSERT_EQ(Names(dum_.sent), "180,");
  EXPECT_NE(Body(dum_.last()).find("m=audio"), std::string::npos);
}

TEST_F(SipCallTest, RingIncomingWithoutSessionStillRings) {
  auto call = NewCall(0);
  call->SetRemoteName("Bob");
  EXPECT_EQ(call->Ring(), 0);
  EXPECT_EQ(call->GetState(), State::IncomingRinging);
  EXPECT_TRUE(dum_.sent.empty());
}

TEST_F(SipCallTest, RingOutgoingOnlyNotes) {
  auto call = Outgoing();
  dum_.sent.clear();
  EXPECT_EQ(call->Ring(), 0);
  EXPECT_EQ(call->GetState(), State::OutgoingRinging);
  EXPECT_TRUE(dum_.sent.empty());
  EXPECT_EQ(call->Ring(), -2);
}

// ---- accept ----

TEST_F(SipCallTest, AcceptIncomingAnswersWith200AndTheSdp) {
  auto call = Incoming();
  call->Ring();
  EXPECT_EQ(call->Accept(), 0);
  EXPECT_EQ(call->GetState(), State::Connected);
  ASSERT_EQ(Names(dum_.sent), "180,200,");
  EXPECT_NE(Body(dum_.last()).find("m=audio " + std::to_string(NetworkHelper::GetPort(call->GetLocalAudioAddr()))),
            std::string::npos);
  EXPECT_NE(call->GetAudioStream(), nullptr);
}

TEST_F(SipCallTest, AcceptOfOfferlessInviteOffersIn200) {
  auto call = Incoming("");
  EXPECT_EQ(call->Accept(), 0);
  ASSERT_EQ(Names(dum_.sent), "200,");
  EXPECT_NE(Body(dum_.last()).find("m=audio"), std::string::npos);
}

// A failed answer leaves the call where it was, so the manager's rejection still goes out
// as a final response to the INVITE.
TEST_F(SipCallTest, FailedAcceptRestoresTheStateForTheRejection) {
  auto call = NewCall(0);
  call->SetRemoteName("Bob");
  ASSERT_EQ(call->StartIncoming(), 0);
  EXPECT_EQ(call->Accept(), -2);
  EXPECT_TRUE(log_.Has("Accept: Invalid SDP!"));
  EXPECT_EQ(call->GetState(), State::IncomingStart);

  auto second = Incoming();
  second->SetServerInviteSessionHandle(sip::ServerInviteSessionHandle());
  EXPECT_EQ(second->Accept(), -2);
  EXPECT_TRUE(log_.Has("Accept: Invalid server session handle!"));
  EXPECT_EQ(second->GetState(), State::IncomingStart);
  second->SetServerInviteSessionHandle(server_->getHandle());
  EXPECT_EQ(second->Hangup(488, 0), 0);
  EXPECT_EQ(Names(dum_.sent), "488,");
}

TEST_F(SipCallTest, AcceptOutgoingPostsAcceptedOnceAndSdesLevels) {
  account_->m_Srtp = 1;
  auto call = Outgoing();
  TakeEvents();
  Answer(*call);
  EXPECT_EQ(call->GetState(), State::Connected);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"10|" + std::to_string(kCodecPcmu), "8|0|1", "85|0|3"}));
  EXPECT_EQ(call->Accept(), 0);  // a repeated 200
  EXPECT_TRUE(log_.Has("Accept: Nothing to do in state= Connected"));
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(SipCallTest, EarlyMediaCreatesTheSendingStream) {
  auto call = Outgoing();
  call->SelectAudioCodec(Codec(*call, kCodecPcmu), 0, 101);
  TakeEvents();
  EXPECT_EQ(call->StartEarlyMedia(), 0);
  EXPECT_EQ(call->GetState(), State::EarlyMedia);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"9|" + std::to_string(kCodecPcmu)}));
  EXPECT_EQ(call->GetUpdateFlags() & SipCall::kUpdateAudioEncoder, 0u);
  call->PostCallAccepted();  // already announced by the early media
  EXPECT_TRUE(TakeEvents().empty());
}

// A call that replaces another one that is still up is announced by that one (RFC 3891).
TEST_F(SipCallTest, ReplacingCallPostsNoAcceptedWhileTheReplacedOneLives) {
  auto replaced = Connected();
  auto call = Incoming();
  call->SetReplacedCall(replaced);
  EXPECT_EQ(call->GetState(), State::IncomingReplace);
  TakeEvents();
  call->PostCallAccepted();
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_FALSE(call->IsAccepted());
  replaced.reset();
  call->PostCallAccepted();
  call->PostCallAccepted();  // once only
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"8|" + std::to_string(kCodecPcmu) + "|0"}));
}

TEST_F(SipCallTest, RepeatedRemoteAddressIsNotPushedAgain) {
  auto call = Connected();
  log_.Clear();
  call->SetRemoteAddr(Loopback(40002));
  call->SetRemoteAddr(Loopback(40004));
  int logged = 0;
  for (const auto& line : log_.Lines()) logged += line.text.rfind("SetRemoteAddr: addr = ", 0) == 0;
  EXPECT_EQ(logged, 2);  // both logged, only the second one changed anything
  EXPECT_EQ(NetworkHelper::GetPort(call->GetRemoteAudioAddr()), 40004);
}

// ---- hang-up per state ----

struct HangupRow {
  const char* name;
  int setup;     // 0 ringing incoming, 1 unanswered outgoing, 2 established outgoing, 3 connected incoming
  int status;
  const char* sent;
};

class SipCallHangup : public SipCallTest, public ::testing::WithParamInterface<HangupRow> {};

TEST_P(SipCallHangup, SendsWhatTheStateCallsFor) {
  const HangupRow& row = GetParam();
  std::shared_ptr<SipCall> call;
  switch (row.setup) {
    case 0:
      call = Incoming();
      call->Ring();
      break;
    case 1:
      call = Outgoing();
      client_->dispatch(*BobAnswers(client_->invite(), 180));
      call->Ring();
      break;
    case 2:
      call = Connected();
      break;
    case 3:
      call = Incoming();
      call->Accept();
      server_->dispatch(*sip::test::parseMessage(
          "ACK sip:alice@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKack\r\n"
          "From: \"Bob\" <sip:bob@127.0.0.1>;tag=btag\r\nTo: <sip:alice@127.0.0.1>;tag=" +
          dum_.last().header(sip::h_To).param(sip::p_tag).str() +
          "\r\nCall-ID: call-in\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n"));
      break;
  }
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->Hangup(row.status, 1), 0);
  EXPECT_EQ(call->GetState(), State::Hangup);
  EXPECT_EQ(call->GetAudioStream(), nullptr);
  EXPECT_EQ(Names(dum_.sent, from), row.sent);
  EXPECT_EQ(call->Hangup(row.status, 1), 0);  // final: nothing more
  EXPECT_EQ(Names(dum_.sent, from), row.sent);
}

INSTANTIATE_TEST_SUITE_P(
    States, SipCallHangup,
    ::testing::Values(HangupRow{"ringingIncomingBusy", 0, 486, "486,"},
                      HangupRow{"ringingIncomingNoStatus", 0, -1, "480,"},
                      HangupRow{"unansweredOutgoing", 1, 486, "CANCEL,"},
                      HangupRow{"establishedOutgoing", 2, 486, "BYE,"},
                      HangupRow{"establishedIncoming", 3, 486, "BYE,"}),
    [](const auto& info) { return std::string(info.param.name); });

// Before the stack made the INVITE session, only the dialog set knows the INVITE.
TEST_F(SipCallTest, HangupBeforeAnyResponseEndsTheDialogSet) {
  auto call = NewCall(1);
  ASSERT_EQ(call->StartOutgoing("bob"), 0);
  call->SDPGen("s", "alice");
  auto set = std::make_unique<AppDialogSet>(manager_.Dum(), account_->GetProfile());
  AppDialogSet* raw = set.get();
  call->SetAppDialogSetHandle(raw->getHandle());
  std::unique_ptr<sip::SipMessage> invite;
  {
    std::lock_guard lock(manager_.Mutex());
    invite = manager_.Dum().makeInviteSession(sip::NameAddr(sip::Uri("sip:bob@127.0.0.1:5999")),
                                              account_->GetProfile(), call->GetLocalSdp(), std::move(set));
  }
  ASSERT_TRUE(invite);
  EXPECT_EQ(call->Hangup(-1, 0), 0);
  EXPECT_FALSE(log_.Has("Hangup: Invalid invite session"));
}

TEST_F(SipCallTest, HangupWithoutSessionOrDialogSetLogs) {
  auto call = NewCall(1);
  EXPECT_EQ(call->Hangup(-1, 0), 0);
  EXPECT_TRUE(log_.Has("Hangup: Invalid invite session"));
}

// ---- recording hooks ----

TEST_F(SipCallTest, RecordingAttachesToTheAudioStreamAndDetaches) {
  auto call = Connected();
  auto count = [&](const std::string& prefix, const std::string& part) {
    int n = 0;
    for (const auto& line : log_.Lines())
      n += line.text.rfind(prefix, 0) == 0 && line.text.find(part) != std::string::npos;
    return n;
  };
  const std::string type = " type= " + std::to_string(audio::E_RECORDING_MIXED);
  const std::string path = ::testing::TempDir() + "sipcall.wav";
  ASSERT_EQ(call->OpenRecording(path, audio::E_RECORDING_MIXED), 0);
  EXPECT_EQ(count("SetRecordingSink ", type), 0);  // opened, not started
  EXPECT_EQ(call->StartRecording(), 0);
  EXPECT_EQ(count("SetRecordingSink ", type), 1);
  EXPECT_EQ(call->StopRecording(), 0);
  EXPECT_EQ(count("UnsetRecordingSink ", ""), 1);
  EXPECT_EQ(call->StartRecording(), 0);
  // A re-created stream is fed too.
  EXPECT_EQ(call->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
  EXPECT_EQ(count("SetRecordingSink ", type), 3);
  EXPECT_EQ(call->CloseRecording(), 0);
  EXPECT_EQ(count("UnsetRecordingSink ", ""), 2);
  EXPECT_EQ(call->StopRecording(), -2);
}

// ---- sockets over call lives ----

TEST_F(SipCallTest, CallLivesEndWithTheSocketsAndPortsTheyBeganWith) {
  RtpPortManager& ports = RtpPortManager::GetInstance();
  const size_t fds = OpenDescriptors();
  const size_t out = ports.SocketsOut();
  const size_t kept = HeldOpen(ports);
  {
    auto call = Connected();
    const uint16_t port = NetworkHelper::GetPort(call->GetLocalAudioAddr());
    // Re-created stream keeps the advertised port.
    ASSERT_EQ(call->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
    EXPECT_EQ(NetworkHelper::GetPort(call->GetLocalAudioAddr()), port);
    EXPECT_EQ(ports.SocketsOut(), out + 1);
    // Address moved: a new socket, the old one closed with the old stream.
    call->SetLocalAddr(Loopback(0), false, true);
    call->UpdateStream();
    EXPECT_EQ(ports.SocketsOut(), out + 1);
    // Moved without releasing (a replaced call): the stream keeps its socket until re-made.
    call->SetLocalAddr(Loopback(0), false, false);
    call->UpdateStream();
    EXPECT_EQ(ports.SocketsOut(), out + 1);
    call->ResetLocalAddr(false);
    call->Hangup(-1, 1);
  }
  {
    auto call = Incoming();
    call->Accept();
    call->AddVideo(CIFResolution("CIF", 1), 256000, nullptr, true);
    EXPECT_GE(call->GetVideoSocket(), 0);
    call->RemoveVideo();
    EXPECT_EQ(call->GetVideoSocket(), -1);
    call->Hangup(-1, 1);
  }
  // A hung-up call's audio stream gives its port back on the teardown thread.
  StreamTeardown::GetInstance().Drain();
  EXPECT_EQ(ports.SocketsOut(), out);
  // Beside the sockets the port manager keeps open for the next call.
  EXPECT_EQ(OpenDescriptors(), fds + HeldOpen(ports) - kept);
}

// With a video engine the call's video stream takes the video socket: its lives (made,
// re-created, address moved with and without releasing the port, removed, made again and
// the call hung up with it running) end with the descriptors and free RTP ports they began
// with, and no stream left.
TEST_F(SipCallTest, VideoStreamLivesEndWithTheSocketsAndPortsTheyBeganWith) {
  test::ScopedVideoEngine engine;
  account_->AddCodec(kCodecH264Pt118);
  RtpPortManager& ports = RtpPortManager::GetInstance();
  const size_t fds = OpenDescriptors();
  const size_t out = ports.SocketsOut();
  const size_t kept = HeldOpen(ports);
  {
    auto call = Connected();
    auto addVideo = [&] {
      call->AddVideo(CIFResolution("CIF", 1), 256000, reinterpret_cast<qtx_slot>(+[] {}), true);
      call->SetVideoRemoteAddr(Loopback(40004));
      call->SelectVideoCodec(Codec(*call, kCodecH264Pt118), 118);
      ASSERT_EQ(call->CreateVideoStream(true, true), 0);
      EXPECT_EQ(engine->StreamsAlive(), 1);
      EXPECT_EQ(ports.SocketsOut(), out + 2);  // audio and video
    };
    addVideo();
    const uint16_t port = NetworkHelper::GetPort(call->GetLocalVideoAddr());
    // Re-created stream keeps the advertised port and the one socket.
    ASSERT_EQ(call->CreateVideoStream(true, true), 0);
    EXPECT_EQ(NetworkHelper::GetPort(call->GetLocalVideoAddr()), port);
    EXPECT_EQ(engine->StreamsAlive(), 1);
    EXPECT_EQ(ports.SocketsOut(), out + 2);
    // Address moved: a new socket, the old one closed with the old stream.
    call->SetVideoLocalAddr(Loopback(0), false, true);
    call->UpdateStream();
    EXPECT_EQ(engine->StreamsAlive(), 1);
    EXPECT_EQ(ports.SocketsOut(), out + 2);
    // Moved without releasing (a replaced call): the stream keeps its socket until re-made.
    call->SetVideoLocalAddr(Loopback(0), false, false);
    call->UpdateStream();
    EXPECT_EQ(ports.SocketsOut(), out + 2);
    // Removed: the stream and its socket are gone.
    call->RemoveVideo();
    EXPECT_EQ(engine->StreamsAlive(), 0);
    EXPECT_EQ(call->GetVideoSocket(), -1);
    EXPECT_EQ(ports.SocketsOut(), out + 1);
    // Added again, and the call hung up with video running.
    addVideo();
    call->Hangup(-1, 1);
  }
  StreamTeardown::GetInstance().Drain();
  EXPECT_EQ(engine->StreamsAlive(), 0);
  EXPECT_EQ(ports.SocketsOut(), out);
  // Beside the sockets the port manager keeps open for the next call.
  EXPECT_EQ(OpenDescriptors(), fds + HeldOpen(ports) - kept);
}

}  // namespace
}  // namespace qtx::sipcalltest
