// Adding and removing video in a running SIP call (sip_call_manager.h), by the call's state:
// accepting the peer's video offer, offering video ourselves, declining or dropping it
// (a video line at port 0, RFC 3264 §8.2). These operations negotiate the video line and
// the call's video settings; the call makes its video stream from them (from the endpoint
// factory it holds) once the negotiation is done. Host threads; m_Mutex taken.
#include <exception>

#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"

namespace qtx {

namespace {

using State = SipCall::State;

bool Unanswered(State state) { return state == State::IncomingStart || state == State::IncomingRinging; }

}  // namespace

void SipCallManager::AddCallVideo(SipCall& call, bool offering) {
  call.AddVideo(m_VideoResolution, m_VideoBitrate, m_VideoCallback, offering);
  std::shared_ptr<SipUser> user = call.GetSipUser();
  if (user && user->m_ReliableProvisional) call.SetPreconditions();
  call.SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
}

void SipCallManager::DropCallVideo(SipCall& call) {
  call.ResetVideoLocalAddr(true);
  call.SetRtpProfileType(SipCall::kMediaVideo, call.GetRtpProfileType(SipCall::kMediaVideo) |
                                                   SipCall::kProfilePlainOff | SipCall::kProfileFeedbackOff);
  call.SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
}

// The new local description to the peer as an offer (re-INVITE or UPDATE) or as the answer
// to its offer. false without a live session or when the stack refuses.
static bool ProvideLocalSdp(SipCall& call, bool offer, const char* name) {
  sip::InviteSession* session = call.GetInviteSession();
  const sip::SdpContents* sdp = call.LocalSdpForSending();
  if (session == nullptr || sdp == nullptr) {
    SCM_LOG(kError, name << ": no INVITE session");
    return false;
  }
  try {
    if (offer) {
      session->provideOffer(*sdp);
    } else {
      session->provideAnswer(*sdp);
    }
  } catch (const std::exception& e) {
    SCM_LOG(kError, name << ": " << e.what());
    return false;
  }
  return true;
}

int SipCallManager::CallEnableVideo(uint64_t callId) {
  SCM_REQUIRE_INITIALIZED("CallEnableVideo", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) {
    SCM_LOG(kError, "CallEnableVideo: Invalid callId= " << callId);
    return -1;
  }
  const State state = call->GetState();
  SCM_LOG(kInfo, "CallEnableVideo: callId= " << callId << ", state= " << SipCall::StateName(state));
  if (state == State::OutgoingVideo) {
    SCM_LOG(kDebug, "CallEnableVideo: our video offer is out");
    return 0;
  }
  if (WaitsForReinvite(*call, "CallEnableVideo", [this, callId] { CallEnableVideo(callId); })) return 0;
  if (Unanswered(state)) {
    if (call->IsVideoWanted()) {
      SCM_LOG(kDebug, "CallEnableVideo: video enabled");
      return 0;
    }
    if (!call->IsRemoteVideoOffered()) {
      SCM_LOG(kDebug, "CallEnableVideo: no video offer to accept");
      return -2;
    }
    AddCallVideo(*call, false);  // the answer sent with the acceptance carries it
    return 0;
  }
  if (state == State::IncomingVideo) {
    if (!call->IsVideoWanted()) AddCallVideo(*call, false);
    call->SetState(State::Connected);
    return ProvideLocalSdp(*call, false, "CallEnableVideo") ? 0 : -2;
  }
  if (state == State::Connected) {
    if (call->IsVideoWanted()) {
      SCM_LOG(kDebug, "CallEnableVideo: video enabled");
      return 0;
    }
    AddCallVideo(*call, true);
    call->SetState(State::OutgoingVideo);
    if (!ProvideLocalSdp(*call, true, "CallEnableVideo")) return -2;
    call->PostCallAccepted();
    return 0;
  }
  SCM_LOG(kError, "CallEnableVideo: invalid state");
  return -2;
}

int SipCallManager::CallDisableVideo(uint64_t callId) {
  SCM_REQUIRE_INITIALIZED("CallDisableVideo", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) {
    SCM_LOG(kError, "CallDisableVideo: Invalid callId= " << callId);
    return -1;
  }
  const State state = call->GetState();
  SCM_LOG(kInfo, "CallDisableVideo: callId= " << callId << ", state= " << SipCall::StateName(state));
  if (WaitsForReinvite(*call, "CallDisableVideo", [this, callId] { CallDisableVideo(callId); })) return 0;
  if (Unanswered(state) || state == State::Connected) {
    if (!call->IsVideoWanted()) {
      SCM_LOG(kDebug, "CallDisableVideo: no video to drop");
      return 0;
    }
    DropCallVideo(*call);
    const bool sent = Unanswered(state) || ProvideLocalSdp(*call, true, "CallDisableVideo");
    call->RemoveVideo();
    // With preconditions our answer already went out in a reliable 183: the video-less
    // description can only reach the peer as a new offer (an UPDATE), made when accepting.
    // An answer not yet given simply goes without video in the 200.
    if (Unanswered(state) && call->UsesPreconditions()) {
      const sip::ServerInviteSession* server = call->GetServerInviteSession();
      if (server != nullptr && !server->hasPendingRemoteOffer()) call->SetOfferRequired(true);
    }
    return sent ? 0 : -2;
  }
  if (state == State::IncomingVideo) {
    // Declined: the answer keeps the video line, at port 0.
    if (!call->IsVideoWanted()) AddCallVideo(*call, false);
    DropCallVideo(*call);
    call->SetState(State::Connected);
    const bool sent = ProvideLocalSdp(*call, false, "CallDisableVideo");
    call->RemoveVideo();
    return sent ? 0 : -2;
  }
  SCM_LOG(kError, "CallDisableVideo: invalid state");
  return -2;
}

}  // namespace qtx
