// The SIP call's operations on a running call: hold, unhold and music on hold (with the
// failures that must complete at once), the peer's hold, refresh, the origin version of
// every description sent over a call life, blind and attended transfer, DTMF in its bands,
// and the peer identity taken only from the account's own server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sip/sip_call_fixture.h"
#include "engine/video/recording_video_engine.h"

namespace qtx::sipcalltest {
namespace {

using State = SipCall::State;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- hold and unhold ----

TEST_F(SipCallTest, HoldOfAConnectedCallSendsInactiveWithTheMediaAddress) {
  auto call = Connected();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->Hold(), 0);
  EXPECT_EQ(call->GetState(), State::Hold);
  ASSERT_EQ(Names(dum_.sent, from), "INVITE,");
  const std::string offer = Body(dum_.last());
  EXPECT_EQ(Count(offer, "m="), Count(offer, "a=inactive"));
  EXPECT_EQ(Count(offer, "a=sendrecv"), 0u);
  EXPECT_NE(offer.find("c=IN IP4 127.0.0.1"), std::string::npos);  // not 0.0.0.0
  // The media flow until the peer takes the hold.
  EXPECT_FALSE(call->GetAudioStream()->IsHeld());

  EXPECT_EQ(call->Hold(), -2);
  EXPECT_TRUE(log_.Has("Hold: Invalid state= Hold"));

  BobAnswersOffer();
  call->HoldTaken();  // the manager's answer handler
  EXPECT_TRUE(call->GetAudioStream()->IsHeld());
  EXPECT_EQ(call->Unhold(), 0);
  EXPECT_EQ(call->GetState(), State::Connected);
  ASSERT_EQ(Names(dum_.sent, from), "INVITE,ACK,INVITE,");
  const std::string resume = Body(dum_.last());
  EXPECT_EQ(Count(resume, "m="), Count(resume, "a=sendrecv"));
  EXPECT_FALSE(call->GetAudioStream()->IsHeld());
}

TEST_F(SipCallTest, HoldBeforeConnectIsNotedAndUndone) {
  auto call = Outgoing();
  client_->dispatch(*BobAnswers(client_->invite(), 180));
  call->Ring();
  TakeEvents();
  const size_t from = dum_.sent.size();
  call->SetPendingReinviteEvent(new CCallHoldCompleted(call->GetCallId(), 0));
  EXPECT_EQ(call->Hold(), 1);
  EXPECT_TRUE(call->IsHoldPending());
  EXPECT_TRUE(call->IsLocalMuted());
  EXPECT_TRUE(call->IsRemoteMuted());
  EXPECT_FALSE(call->IsLocalMuteRequested());  // not the user's mute
  EXPECT_EQ(Names(dum_.sent, from), "");
  // Nothing completes a hold not yet sent: its completion waits for the answer to the hold
  // sent once the call connects.
  EXPECT_TRUE(call->HasPendingReinviteEvent());
  EXPECT_TRUE(TakeEvents().empty());

  call->SetPendingReinviteEvent(new CCallUnholdCompleted(call->GetCallId(), 0));
  EXPECT_EQ(call->Unhold(), 0);
  EXPECT_TRUE(log_.Has("Unhold: resetting hold flag for state OutgoingRinging"));
  EXPECT_FALSE(call->IsHoldPending());
  EXPECT_FALSE(call->IsLocalMuted());
  EXPECT_FALSE(call->IsRemoteMuted());
  EXPECT_EQ(Names(dum_.sent, from), "");
  // Nothing went to the peer, so the unhold completes now.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"99|0"}));
}

TEST_F(SipCallTest, HoldBeforeConnectKeepsTheUsersOwnMute) {
  auto call = Outgoing();
  ASSERT_EQ(call->MuteLocal(1), 0);
  EXPECT_EQ(call->Hold(), 1);
  EXPECT_EQ(call->Unhold(), 0);
  EXPECT_TRUE(call->IsLocalMuted());
  EXPECT_FALSE(call->IsRemoteMuted());
}

struct FailedHoldRow {
  const char* name;
  bool noSession;  // else the session refuses (a re-INVITE is still in flight)
};

class SipCallFailedHold : public SipCallTest, public ::testing::WithParamInterface<FailedHoldRow> {};

// A hold the stack cannot send fails at once (completion -2), the call as it was: connected,
// its media flowing, so an Unhold finds nothing to resume and sends nothing; a blind transfer
// that waited for it is dropped.
TEST_P(SipCallFailedHold, CompletesWithFailureAndLeavesTheCallAsItWas) {
  auto call = Connected();
  if (GetParam().noSession) {
    call->SetClientInviteSessionHandle(sip::ClientInviteSessionHandle());
  } else {
    ASSERT_EQ(call->Refresh(0), 0);  // its re-INVITE in flight
    call->SetState(State::Connected);  // as the manager would after a video change
  }
  TakeEvents();
  const size_t from = dum_.sent.size();
  call->SetPendingReinviteEvent(new CCallHoldCompleted(call->GetCallId(), 0));
  EXPECT_EQ(call->UnattendedTransfer("carol"), -2);
  EXPECT_EQ(call->GetState(), State::Connected);
  EXPECT_FALSE(call->GetAudioStream()->IsHeld());
  EXPECT_NE(OfferText(*call).find("a=sendrecv"), std::string::npos);
  EXPECT_EQ(call->GetPendingTransferKind(), SipCall::None);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"98|" + ApiResult(-2)}));
  EXPECT_EQ(Names(dum_.sent, from), "");

  if (!GetParam().noSession) BobAnswersOffer();  // the refresh completes
  call->SetPendingReinviteEvent(new CCallUnholdCompleted(call->GetCallId(), 0));
  EXPECT_EQ(call->Unhold(), 0);
  EXPECT_EQ(call->GetState(), State::Connected);
  EXPECT_FALSE(call->GetAudioStream()->IsHeld());
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"99|0"}));
  EXPECT_EQ(Count(Names(dum_.sent, from), "INVITE"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SipCallFailedHold,
                         ::testing::Values(FailedHoldRow{"noSession", true}, FailedHoldRow{"offerRefused", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hold the peer refuses (the manager's refusal handler) leaves the call as it was: its
// media never stopped, its description sendrecv again, the failure completed. Nothing is
// resumed, so nothing can fail to resume: also a call with a stream it cannot make (video
// wanted, no video codec) stays connected, its audio flowing.
TEST_F(SipCallTest, HoldThePeerRefusesLeavesTheCallAsItWas) {
  for (const bool streamItCannotMake : {false, true}) {
    SCOPED_TRACE(streamItCannotMake ? "a stream it cannot make" : "audio");
    auto call = Connected();
    call->SetPendingReinviteEvent(new CCallHoldCompleted(call->GetCallId(), 0));
    ASSERT_EQ(call->Hold(), 0);
    EXPECT_EQ(call->GetState(), State::Hold);
    if (streamItCannotMake) call->AddVideo(CIFResolution("CIF", 1), 256000, nullptr, true);
    call->KeepStateAfterRefusedHold();
    EXPECT_EQ(call->GetState(), State::Connected);
    EXPECT_FALSE(call->GetAudioStream()->IsHeld());
    EXPECT_NE(OfferText(*call).find("a=sendrecv"), std::string::npos);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"98|" + ApiResult(-2)}));
    call->Hangup(-1, 1);
  }
}

// A resume whose video stream cannot be made (video wanted, no video codec) leaves the call
// held, its audio held again: resumed in part it would send audio while told held.
TEST_F(SipCallTest, AResumeAStreamCannotTakeLeavesTheCallHeld) {
  auto call = Connected();
  ASSERT_EQ(call->Hold(), 0);
  BobAnswersOffer();
  call->HoldTaken();
  call->AddVideo(CIFResolution("CIF", 1), 256000, nullptr, true);
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->Unhold(), -2);
  EXPECT_TRUE(log_.Has("DoUnhold: CreateVideoStream failed!"));
  EXPECT_EQ(call->GetState(), State::Hold);
  EXPECT_TRUE(call->GetAudioStream()->IsHeld());
  EXPECT_EQ(Names(dum_.sent, from), "");
}

// A call its peer is transferring to a new call of ours is held here alone: its media stop and
// nothing is sent (the transfer ends the call or gives it back); resumed, its media flow again
// unless the peer's own hold keeps them held.
TEST_F(SipCallTest, HoldOfACallItsPeerTransfersHoldsItsMediaAlone) {
  for (const bool peerHeld : {false, true}) {
    SCOPED_TRACE(peerHeld ? "held by the peer first" : "connected");
    auto call = Connected();
    if (peerHeld) {
      ASSERT_EQ(call->RemoteHold(), 0);
    }
    ASSERT_EQ(call->SetIncomingTransfer(), 0);
    const size_t from = dum_.sent.size();
    call->SetPendingReinviteEvent(new CCallHoldCompleted(call->GetCallId(), 0));
    EXPECT_EQ(call->Hold(), 0);
    EXPECT_TRUE(call->GetAudioStream()->IsHeld());
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"98|0"}));
    EXPECT_EQ(call->Hold(), -2);
    call->SetPendingReinviteEvent(new CCallUnholdCompleted(call->GetCallId(), 0));
    EXPECT_EQ(call->Unhold(), 0);
    EXPECT_EQ(call->GetAudioStream()->IsHeld(), peerHeld);
    EXPECT_EQ(call->GetState(), State::IncomingTransfer);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"99|0"}));
    EXPECT_EQ(Names(dum_.sent, from), "");
    call->Hangup(-1, 1);
  }
}

// The stream stays with the call's mixer before the call is answered; the music server
// itself is the audio engine's (switching a connected call's stream to it is its own test).
TEST_F(SipCallTest, MusicOnHoldSendsNothingAndCompletesAtOnce) {
  auto call = Outgoing();
  ASSERT_EQ(call->SetMusicService(true), 0);
  TakeEvents();
  const size_t from = dum_.sent.size();
  call->SetPendingReinviteEvent(new CCallHoldCompleted(call->GetCallId(), 0));
  EXPECT_EQ(call->Hold(), 0);
  EXPECT_TRUE(log_.Has("Hold: Doing MOH instead"));
  EXPECT_TRUE(log_.Has("MusicHold: not switching in state OutgoingStart"));
  EXPECT_TRUE(call->IsMusicOnHold());
  EXPECT_EQ(call->GetState(), State::OutgoingStart);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"98|0"}));
  EXPECT_EQ(call->MusicHold(), -2);
  EXPECT_TRUE(log_.Has("MusicHold: already on music hold"));
  call->SetPendingReinviteEvent(new CCallUnholdCompleted(call->GetCallId(), 0));
  EXPECT_EQ(call->Unhold(), 0);
  EXPECT_FALSE(call->IsMusicOnHold());
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"99|0"}));
  EXPECT_EQ(call->MusicUnhold(), -2);
  EXPECT_EQ(Names(dum_.sent, from), "");
}

// A connected call's stream goes to the audio engine's music server and back to the call's
// own mixer, twice; nothing is sent in SIP and the stream is not held meanwhile.
TEST_F(SipCallTest, MusicOnHoldOfAConnectedCallMovesTheStreamAndBack) {
  auto call = Connected();
  ASSERT_EQ(call->SetMusicService(true), 0);
  const size_t from = dum_.sent.size();
  for (int cycle = 0; cycle < 2; ++cycle) {
    EXPECT_EQ(call->Hold(), 0);
    EXPECT_TRUE(log_.Has("MusicHold: now using music service"));
    EXPECT_TRUE(call->IsMusicOnHold());
    EXPECT_FALSE(call->GetAudioStream()->IsHeld());
    EXPECT_EQ(call->Unhold(), 0);
    EXPECT_FALSE(call->IsMusicOnHold());
  }
  EXPECT_EQ(Names(dum_.sent, from), "");
}

TEST_F(SipCallTest, PeerHoldAnswersInactiveAndResumesSendrecv) {
  auto call = Connected();
  EXPECT_EQ(call->RemoteHold(), 0);
  EXPECT_EQ(call->GetState(), State::IncomingHold);
  EXPECT_EQ(call->GetMediaDirection(), SipCall::kDirInactive);
  EXPECT_NE(OfferText(*call).find("a=inactive"), std::string::npos);
  EXPECT_EQ(call->RemoteHold(), -2);
  EXPECT_EQ(call->RemoteUnhold(), 0);
  EXPECT_EQ(call->GetState(), State::Connected);
  EXPECT_NE(OfferText(*call).find("a=sendrecv"), std::string::npos);
  EXPECT_EQ(call->SetIncomingTransfer(), 0);
  EXPECT_EQ(call->GetState(), State::IncomingTransfer);
}

// ---- refresh ----

TEST_F(SipCallTest, RefreshOfAConnectedCallReoffersAndCompletesLater) {
  auto call = Connected();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->Refresh(0), 0);
  EXPECT_EQ(call->GetState(), State::Refresh);
  EXPECT_TRUE(call->HasPendingReinviteEvent());
  ASSERT_EQ(Names(dum_.sent, from), "INVITE,");
  BobAnswersOffer();
  call->SetState(State::Connected);
  call->PostReinviteEvent(0);  // the manager's answer handler
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"100|0"}));
}

TEST_F(SipCallTest, RefreshTheStackRefusesCompletesWithFailure) {
  auto call = Connected();
  ASSERT_EQ(call->Hold(), 0);  // re-INVITE in flight
  call->SetState(State::Connected);
  TakeEvents();
  EXPECT_EQ(call->Refresh(0), -2);
  EXPECT_EQ(call->GetState(), State::Connected);
  EXPECT_FALSE(call->HasPendingReinviteEvent());
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"100|" + ApiResult(-2)}));
}

// A held call's refresh (a move, a new DTMF band) offers again and stays held: its
// description keeps the hold's direction. It sent nothing before, so a move left the peer's
// resume and BYE going to the gone address.
TEST_F(SipCallTest, RefreshOfAHeldCallOffersAgainAndStaysHeld) {
  auto held = Connected();
  ASSERT_EQ(held->Hold(), 0);
  BobAnswersOffer();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(held->Refresh(0), 0);
  EXPECT_EQ(Names(dum_.sent, from), "INVITE,");
  EXPECT_NE(Body(dum_.last()).find("a=inactive"), std::string::npos) << Body(dum_.last());
  EXPECT_EQ(held->GetState(), State::Hold);
  BobAnswersOffer();
  EXPECT_EQ(held->GetState(), State::Hold);
}

TEST_F(SipCallTest, RefreshInStatesThatSendNothing) {
  auto ringing = Outgoing();
  ringing->Ring();
  const size_t at = dum_.sent.size();
  EXPECT_EQ(ringing->Refresh(0), 0);  // no preconditions: no UPDATE
  EXPECT_EQ(Names(dum_.sent, at), "");
  ringing->Hangup(-1, 1);
  EXPECT_EQ(ringing->Refresh(0), -2);
  EXPECT_TRUE(log_.Has("CallRefresh: Not acceptible in state Hangup"));
}

// Every description of a call life carries the previous sent version plus one (RFC 3264 §8),
// a held call's refresh's too.
TEST_F(SipCallTest, OriginVersionRisesByOnePerDescriptionSent) {
  account_->AddCodec(kCodecH264Pt118);
  auto call = Connected();
  uint64_t version = OriginVersion(client_->invite());
  ASSERT_NE(version, 0u);
  std::string lastOffer;
  auto step = [&](const char* name, const std::function<void()>& operation) {
    SCOPED_TRACE(name);
    lastOffer = OfferStep(*call, version, operation);
  };
  step("hold", [&] { call->Hold(); });
  step("refresh while held", [&] { call->Refresh(0); });
  step("unhold", [&] { call->Unhold(); });
  step("refresh", [&] { call->Refresh(0); });
  step("refresh moving the address", [&] { call->Refresh(1); });
  step("video added", [&] {
    call->AddVideo(CIFResolution("CIF", 1), 256000, nullptr, true);
    call->Refresh(0);
  });
  EXPECT_NE(lastOffer.find("m=video"), std::string::npos) << lastOffer;
}

// The same with a video stream running (a video engine installed): video added, held and
// resumed with its stream, refreshed and removed; each offer one above the last sent.
TEST_F(SipCallTest, OriginVersionRisesByOneWithAVideoStream) {
  test::ScopedVideoEngine engine;
  account_->AddCodec(kCodecH264Pt118);
  auto call = Connected();
  uint64_t version = OriginVersion(client_->invite());
  ASSERT_NE(version, 0u);
  const std::string withVideo = PeerSdp(40002) +
                                "m=video 40004 RTP/AVP 118\r\na=rtpmap:118 H264/90000\r\na=sendrecv\r\n";
  std::string lastOffer;
  auto step = [&](const char* name, const std::function<void()>& operation, const std::string& answer) {
    SCOPED_TRACE(name);
    lastOffer = OfferStep(*call, version, operation, answer);
  };
  step("video added", [&] {
    call->AddVideo(CIFResolution("CIF", 1), 256000, reinterpret_cast<qtx_slot>(+[] {}), true);
    call->Refresh(0);
  }, withVideo);
  EXPECT_NE(lastOffer.find("m=video"), std::string::npos) << lastOffer;
  // The answer's video, as the manager applies it: the stream runs.
  call->SetVideoRemoteAddr(Loopback(40004));
  call->SelectVideoCodec(Codec(*call, kCodecH264Pt118), 118);
  ASSERT_EQ(call->CreateVideoStream(true, true), 0);
  ASSERT_EQ(engine->StreamsAlive(), 1);
  step("hold", [&] { call->Hold(); }, withVideo);
  step("refresh while held", [&] { call->Refresh(0); }, withVideo);
  step("unhold", [&] { call->Unhold(); }, withVideo);
  EXPECT_EQ(engine->StreamsAlive(), 1);
  step("refresh", [&] { call->Refresh(0); }, withVideo);
  step("refresh moving the address", [&] { call->Refresh(1); }, withVideo);
  step("video removed", [&] {
    call->RemoveVideo();
    call->Refresh(0);
  }, PeerSdp(40002));
  EXPECT_EQ(engine->StreamsAlive(), 0);
  call->Hangup(-1, 1);
}

// ---- transfer ----

TEST_F(SipCallTest, BlindTransferOfARingingCallRedirects) {
  auto call = Incoming();
  call->Ring();
  TakeEvents();
  EXPECT_EQ(call->UnattendedTransfer("carol"), 0);
  ASSERT_EQ(Names(dum_.sent), "180,302,");
  EXPECT_EQ(dum_.last().header(sip::h_Contacts).front().uri().getAor(), sip::Data("carol@example.test"));
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"17"}));
}

// The target goes into the user part escaped (RFC 3261 §25.1): nothing it holds can end the
// URI or start a header.
TEST_F(SipCallTest, BlindTransferTargetIsEscapedIntoTheUserPart) {
  auto call = Incoming();
  call->Ring();
  EXPECT_EQ(call->UnattendedTransfer("a b@x>\r\nX: y"), 0);
  const sip::SipMessage& redirect = dum_.last();
  std::ostringstream wire;
  redirect.encode(wire);
  const std::string text = wire.str();
  const size_t contact = text.find("Contact: ");
  ASSERT_NE(contact, std::string::npos);
  const std::string line = text.substr(contact, text.find("\r\n", contact) - contact);
  EXPECT_EQ(line, "Contact: <sip:a%20b%40x%3E%0D%0AX%3A%20y@example.test>");
  EXPECT_EQ(text.find("\r\nX: y"), std::string::npos);
  EXPECT_EQ(call->UnattendedTransfer(nullptr), -1);
  EXPECT_TRUE(log_.Has("UnattendedCallTransfer: Invalid transferTo for callId= 0x" + [&] {
    std::ostringstream id;
    id << std::hex << call->GetCallId();
    return id.str();
  }()));
}

TEST_F(SipCallTest, BlindTransferHoldsFirstThenSendsOneRefer) {
  auto call = Connected();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->UnattendedTransfer("carol"), 0);  // the hold's result
  EXPECT_EQ(call->GetState(), State::Hold);
  BobAnswersOffer();
  call->ContinuePendingTransfer();
  EXPECT_EQ(Names(dum_.sent, from), "INVITE,ACK,REFER,");
  EXPECT_EQ(call->GetState(), State::Transfer);
  EXPECT_EQ(call->GetPendingTransferKind(), SipCall::None);
  EXPECT_EQ(dum_.last().header(sip::h_ReferTo).uri().getAor(), sip::Data("carol@example.test"));
  call->ContinuePendingTransfer();  // nothing pending any more
  EXPECT_EQ(Names(dum_.sent, from), "INVITE,ACK,REFER,");
}

TEST_F(SipCallTest, BlindTransferOfAHeldCallRefersAtOnce) {
  auto call = Connected();
  ASSERT_EQ(call->Hold(), 0);
  BobAnswersOffer();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->UnattendedTransfer("carol"), 0);  // the REFER went out
  EXPECT_EQ(Names(dum_.sent, from), "REFER,");
  EXPECT_EQ(call->GetState(), State::Transfer);
}

TEST_F(SipCallTest, AttendedTransferRefersWithReplacesOfTheTarget) {
  auto target = Incoming();
  ASSERT_EQ(target->Accept(), 0);
  target->SetRemoteUser("bob");
  auto call = Connected();
  ASSERT_EQ(call->Hold(), 0);
  BobAnswersOffer();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->AttendedTransfer(target), 0);
  ASSERT_EQ(Names(dum_.sent, from), "REFER,");
  const sip::NameAddr& referTo = dum_.last().header(sip::h_ReferTo);
  EXPECT_EQ(referTo.uri().getAor(), sip::Data("bob@example.test"));
  std::ostringstream text;
  text << referTo;
  EXPECT_NE(text.str().find("call-in"), std::string::npos) << text.str();
  EXPECT_EQ(call->GetState(), State::Transfer);
}

TEST_F(SipCallTest, AttendedTransferToACallWithoutSessionFails) {
  auto call = Connected();
  ASSERT_EQ(call->Hold(), 0);
  BobAnswersOffer();
  auto target = NewCall(1);
  EXPECT_EQ(call->AttendedTransfer(target), -2);
  EXPECT_TRUE(log_.Has("AttendedTransfer: Invite session handles not valid"));
  EXPECT_EQ(call->GetState(), State::Hold);
  EXPECT_EQ(call->SetIncomingTransfer(), -2);
}

TEST_F(SipCallTest, AttendedTransferWhoseTargetWentAwaySendsNothing) {
  auto call = Connected();
  auto target = Incoming();
  EXPECT_EQ(call->AttendedTransfer(target), 0);  // holding first
  target.reset();
  BobAnswersOffer();
  const size_t from = dum_.sent.size();
  call->ContinuePendingTransfer();
  EXPECT_EQ(Names(dum_.sent, from), "");
  EXPECT_EQ(call->GetPendingTransferKind(), SipCall::None);
}

// ---- DTMF ----

struct DtmfRow {
  const char* name;
  bool symbolic;
  int digit;
  const char* signal;
};

class SipCallInfoDtmf : public SipCallTest, public ::testing::WithParamInterface<DtmfRow> {};

TEST_P(SipCallInfoDtmf, SendsDtmfRelay) {
  account_->m_SipInfoSymbolic = GetParam().symbolic;
  account_->SetDtmfBand(2);
  auto call = Connected();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(call->SendDTMF(GetParam().digit), 0);
  ASSERT_EQ(Names(dum_.sent, from), "INFO,");
  const std::string body = Body(dum_.last());
  EXPECT_NE(body.find(std::string("Signal=") + GetParam().signal), std::string::npos) << body;
  // The symbolic form carries no duration of its own (the body's rule).
  if (!GetParam().symbolic) { EXPECT_NE(body.find("Duration=250"), std::string::npos) << body; }
}

INSTANTIATE_TEST_SUITE_P(Forms, SipCallInfoDtmf,
                         ::testing::Values(DtmfRow{"numeric5", false, 5, "5"}, DtmfRow{"numericStar", false, 10, "10"},
                                           DtmfRow{"symbolicStar", true, 10, "*"}, DtmfRow{"symbolicPound", true, 11, "#"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SipCallTest, DtmfBandsWithoutTheirTransport) {
  account_->SetDtmfBand(2);
  auto ringing = Outgoing();
  const size_t from = dum_.sent.size();
  EXPECT_EQ(ringing->SendDTMF(1), -2);  // not connected: no INFO
  EXPECT_EQ(Names(dum_.sent, from), "");

  account_->SetDtmfBand(1);
  auto idle = NewCall(1);
  EXPECT_EQ(idle->SendDTMF(1), -2);  // no stream
  auto connected = Connected();
  EXPECT_EQ(connected->SendDTMF(1), 0);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"20|0"}));
  EXPECT_EQ(connected->SendDTMF(99), -2);
}

// ---- peer identity ----

struct PeerInfoRow {
  const char* name;
  int source;  // 0 registration flow, 1 resolved server, 2 outbound proxy, 3 elsewhere
  bool taken;
};

class SipCallPeerInfo : public SipCallTest, public ::testing::WithParamInterface<PeerInfoRow> {};

// RFC 3325: P-Asserted-Identity counts only from the account's own server.
TEST_P(SipCallPeerInfo, AssertedIdentityOnlyFromTheAccountsServer) {
  account_->m_RegistrationFlow = sip::Tuple("127.0.0.2", 5062, sip::V4, sip::UDP);
  account_->AddOutboundProxyUrl("sip:127.0.0.3:5064");
  account_->GetProxyManager().onRegistrationStart();
  auto call = Connected();
  call->SetRemoteName("bob");
  auto message = BobInDialog("UPDATE", 9, "", "P-Asserted-Identity: \"Carol\" <sip:carol@pbx.example:5070>\r\n");
  const sip::Tuple sources[] = {sip::Tuple("127.0.0.2", 5062, sip::V4, sip::UDP),
                                sip::Tuple("127.0.0.1", 5060, sip::V4, sip::UDP),
                                sip::Tuple("127.0.0.3", 5064, sip::V4, sip::UDP),
                                sip::Tuple("127.0.0.9", 5060, sip::V4, sip::UDP)};
  message->setSource(sources[GetParam().source]);
  TakeEvents();
  call->UpdatePeerInfo(*message, nullptr, false);
  if (GetParam().taken) {
    EXPECT_EQ(call->GetRemoteName(), sip::Data("Carol"));
    EXPECT_EQ(call->GetRemoteUser(), sip::Data("carol"));
    EXPECT_EQ(call->GetRemoteHost(), sip::Data("carol@pbx.example:5070"));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"68|Carol|carol|carol@pbx.example:5070"}));
  } else {
    EXPECT_EQ(call->GetRemoteName(), sip::Data("bob"));
    EXPECT_TRUE(TakeEvents().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SipCallPeerInfo,
                         ::testing::Values(PeerInfoRow{"registrationFlow", 0, true},
                                           PeerInfoRow{"resolvedServer", 1, true},
                                           PeerInfoRow{"outboundProxy", 2, true}, PeerInfoRow{"elsewhere", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SipCallTest, PeerInfoFromRemotePartyIdAndForced) {
  auto call = Connected();
  auto message = BobInDialog("UPDATE", 9, "", "Remote-Party-ID: <sip:dave@127.0.0.1>\r\n");
  message->setSource(sip::Tuple("127.0.0.1", 5060, sip::V4, sip::UDP));
  IEvent* out = nullptr;
  call->UpdatePeerInfo(*message, &out, false);
  ASSERT_NE(out, nullptr);  // handed back, not posted
  delete out;
  EXPECT_EQ(call->GetRemoteName(), sip::Data("dave"));
  auto plain = BobInDialog("UPDATE", 10);
  call->UpdatePeerInfo(*plain, nullptr, false);
  EXPECT_TRUE(TakeEvents().empty());
  call->UpdatePeerInfo(*plain, nullptr, true);
  EXPECT_EQ(TakeEvents().size(), 1u);
}

}  // namespace
}  // namespace qtx::sipcalltest
