// SDP offers of the peer (sip_call_manager.h): the offer of a new incoming call (prepared
// here, answered when the host accepts), and re-offers inside a call (hold and resume by the
// peer, media changes, video dropped), answered at once, or, when they add video, once the
// host decides. SIP thread, m_Mutex held.
#include "engine/codec/codec_profile.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_media.h"
#include "engine/sip/sip_error_report.h"
#include "engine/sip/sip_headers_event.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"

namespace qtx {
int32_t CallInfoAnswerAfter(const sip::SipMessage& msg) {
  if (!msg.exists(sip::h_CallInfos) || msg.header(sip::h_CallInfos).empty()) return -1;
  try {
    const auto& info = msg.header(sip::h_CallInfos).front();
    if (!info.exists(sip::Data("answer-after"))) return -1;
    return static_cast<int32_t>(info.param(sip::Data("answer-after")).convertInt());
  } catch (const std::exception&) {
    SCM_LOG(kError, "onNewSession(UAS): Ignoring invalid Call-Info header");
    return -1;
  }
}

void SipCallManager::CallOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  SCM_LOG(kDebug, "onOffer for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kError, "onOffer: Call not found");
    h->reject(404);
    return;
  }
  if (call->GetEventCallCreatedStatus() == EventCallCreated::WaitsStun) {
    SCM_LOG(kDebug, "Delaying offer processing for STUN; Storing offer");
    call->SetPendingOffer(msg, sdp);
    return;
  }
  HandleOffer(call->GetCallId(), msg, sdp);
}

void SipCallManager::HandleOffer(uint64_t callId, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  SCM_LOG(kInfo, "HandleOffer: call= " << callId);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = m_Calls.count(callId) ? m_Calls[callId] : nullptr;
  if (!call) {
    SCM_LOG(kError, "HandleOffer: Call NOT FOUND with ID= " << callId);
    return;
  }
  auto fail = [&](int error, int32_t status) {
    SCM_LOG(kError, "HandleOffer: FAILED! callId= " << callId << ", errorCode= " << error << ", sipCode= " << status);
    const int code = ErrorMsg::Report(error, kOwnerCall, static_cast<std::intptr_t>(callId), __FILE__, __LINE__,
                                      "operator()", nullptr);
    call->PostEvent(new CCallFailure(callId, code));
    call->Hangup(status, 1);
  };
  call->UpdatePeerInfo(msg, nullptr, false);
  const EventCallCreated created = call->GetEventCallCreatedStatus();
  const bool announced = created == EventCallCreated::Sent || created == EventCallCreated::WaitsStun;
  const int32_t answerAfter = announced ? -1 : CallInfoAnswerAfter(msg);

  SocketAddress remoteAudio;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, remoteAudio);
  call->ParseRTCPFbSdp(sdp, "audio");
  call->ParseRtcpMux(sdp, "audio");
  const int audioResult = GetRemoteMediaAddress(sdp, remoteAudio, "audio", 3);
  if (audioResult == 0 && TranslateRemoteMedia(remoteAudio)) call->SetNat64InUse();
  SocketAddress source;
  NetworkHelper::determineSourceAddress(source, remoteAudio);
  PostRemoteCodecList(*call, sdp);

  int32_t payloadType = SipCall::kNoPayloadType;
  int32_t telEvent = SipCall::kNoPayloadType;
  sip::SdpContents::Session::Medium ours;
  sip::SdpContents::Session::Medium theirs;
  AutoPtr<CodecProfile> audio;
  if (CodecProfile* found = MatchMediaCodec(call->GetCodecList().get(), call->GetLocalSdp(), sdp, payloadType,
                                            telEvent, &ours, &theirs, "audio")) {
    audio = found;
    found->Release();
  }

  const OfferVideo video = NegotiateOfferVideo(*call, sdp, remoteAudio, source);

  call->ApplyRemotePreconditions(sdp);
  const bool preconditions = call->UsesPreconditions();

  if (!announced && !call->GetReplacedCall()) {
    if (!preconditions || (call->ArePreconditionsMet() && call->GetState() == SipCall::State::IncomingStart)) {
      std::shared_ptr<SipUser> user = call->GetSipUser();
      if (call->IsHeaderDump()) call->PostEvent(new SipHeadersEvent(callId, msg, true));
      const bool known = user && !user->IsRemovalPending();
      call->PostEvent(new CCallCreated(call->GetUserId(), callId, call->GetRemoteName().c_str(),
                                       call->GetRemoteUser().c_str(), call->GetRemoteHost().c_str(),
                                       call->GetCalledUser().c_str(), known, answerAfter));
      if (answerAfter >= 0) call->PostEvent(new CCallAutoAnswer(callId, answerAfter));
    }
  }

  bool cryptoGood = true;
  SdpCryptoAttr theirCrypto;
  SdpCryptoAttr ourCrypto;
  if (audio && call->GetAudioSrtpMode() == 1 && !MatchSdesOffer(theirs, ours, theirCrypto, ourCrypto)) {
    SCM_LOG(kError, "HandleOffer: crypto negotiation failed");
    cryptoGood = false;
  } else {
    call->SetRemoteCryptoAttr(theirCrypto, false);
  }
  // Failures of the offer are answered 484 where the media or crypto do not fit.
  if (audioResult != 0) return fail(sip_errors::kNoMedia, 484);
  if (!audio) return fail(sip_errors::kNoCodec, 415);
  if (!cryptoGood) return fail(sip_errors::kNoCrypto, 484);
  if (preconditions && call->HasUnknownMandatoryPrecondition()) return fail(sip_errors::kPrecondition, 580);

  const SipCall::State state = call->GetState();
  const bool sendRecv = SdpHasDirection(sdp, "sendrecv");
  sip::InviteSession* session = call->GetInviteSession();
  // The offer's addresses and codec, taken alike by a new call and by one replacing another.
  auto takeOffer = [&] {
    call->SetLocalAddr(source, true, true);
    if (video.accepted) call->SetVideoLocalAddr(video.source, true, true);
    call->SetRemoteAddr(remoteAudio);
    call->SelectAudioCodec(audio.get(), payloadType, telEvent);
    if (sendRecv) call->m_RemoteSendRecv = true;
  };
  switch (state) {
    case SipCall::State::IncomingStart:
    case SipCall::State::IncomingRinging: {
      if (NetworkHelper::IsAnyAddress(remoteAudio)) return fail(sip_errors::kBadSdp, 484);
      takeOffer();
      call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
      KeepAFormatOnDeclinedVideo(call->GetLocalSdp(), sdp);
      if (preconditions) {
        sip::ServerInviteSession* server = call->GetServerInviteSession();
        // The peer's early UPDATE is answered at once, whether or not it meets them.
        const bool update = msg.isRequest() && msg.header(sip::h_RequestLine).method() == sip::UPDATE;
        if (server != nullptr && (update || (state == SipCall::State::IncomingStart && !call->ArePreconditionsMet()))) {
          server->provideAnswer(*call->LocalSdpForSending());
          if (msg.isRequest() && msg.header(sip::h_RequestLine).method() == sip::INVITE) {
            call->m_183Sent = true;
            server->provisional(183, true);
          }
        } else if (server != nullptr && state == SipCall::State::IncomingRinging) {
          server->provideAnswer(*call->LocalSdpForSending());
        }
      }
      // Without preconditions the answer goes with the 200 once the host accepts.
      break;
    }
    case SipCall::State::IncomingReplace: {
      std::shared_ptr<SipCall> replaced = std::dynamic_pointer_cast<SipCall>(call->GetReplacedCall());
      if (!replaced || replaced->GetState() == SipCall::State::Hangup) return fail(sip_errors::kReplacedGone, 500);
      call->SetReplacedCall(nullptr);  // the state stays IncomingReplace
      if (NetworkHelper::IsAnyAddress(remoteAudio)) return fail(sip_errors::kBadSdp, 484);
      takeOffer();
      FinishReplace(replaced, call, audio->CodecId());
      break;
    }
    default: {
      call->SelectAudioCodec(audio.get(), payloadType, telEvent);
      const bool holdOffer =
          SdpHasDirection(sdp, "inactive") || SdpHasDirection(sdp, "sendonly") || NetworkHelper::IsAnyAddress(remoteAudio);
      bool regenerate = true;
      bool answer = true;
      if (!holdOffer) {
        call->SetLocalAddr(source, true, true);
        call->SetRemoteAddr(remoteAudio);
        if (video.accepted) {
          call->SetVideoLocalAddr(video.source, true, true);
          call->SetVideoRemoteAddr(video.remote);
        }
        if (state == SipCall::State::OutgoingStart || state == SipCall::State::OutgoingRinging ||
            state == SipCall::State::Connected) {
          if (!video.hadVideo && video.accepted) {
            // The peer adds video: the host decides (CallEnableVideo or CallDisableVideo), and
            // the answer goes out from IncomingVideo then.
            SCM_LOG(kDebug, "HandleOffer: Incoming video offer");
            call->SetState(SipCall::State::IncomingVideo);
            call->PostEvent(new CVideoOffered(callId));
            answer = false;
          } else if (video.hadVideo && !video.accepted) {
            SCM_LOG(kDebug, "HandleOffer: Dropping video");
            call->RemoveVideo();
          }
        } else if (state == SipCall::State::Hold) {
          regenerate = false;
        } else if (state == SipCall::State::IncomingHold ||
                   (state == SipCall::State::IncomingTransfer &&
                    call->GetPreviousState() == SipCall::State::IncomingHold)) {
          if (call->m_PendingTransferRequest.isValid()) {
            call->m_PendingTransferRequest->reject(408);
            call->m_PendingTransferRequest = sip::ServerSubscriptionHandle();
            call->PostEvent(new CCallTransferFailure(callId, 408));
          }
          if (call->RemoteUnhold() == 0) {
            call->PostEvent(new CCallUnhold(callId));
          } else {
            SCM_LOG(kError, "HandleOffer: IncomingUnhold failed");
          }
        } else {
          SCM_LOG(kError, "HandleOffer: Invalid call state for reinvite -> " << SipCall::StateName(state));
        }
      } else {
        if (!video.hadVideo && video.accepted) {
          // A hold offer does not start video the call did not have.
          call->RemoveVideo();
          call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
        }
        if (state == SipCall::State::Hold) {
          call->SetDirection(SipCall::kDirInactive);
          regenerate = false;
        } else if (state == SipCall::State::Connected) {
          if (call->RemoteHold() != 0) {
            SCM_LOG(kError, "HandleOffer: IncomingHold failed");
          } else {
            call->PostEvent(new CCallHold(callId));
            if (SdpHasDirection(sdp, "inactive")) call->SetDirection(SipCall::kDirInactive);
          }
        }
      }
      if (regenerate) call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
      KeepAFormatOnDeclinedVideo(call->GetLocalSdp(), sdp);
      if (answer && session != nullptr && call->GetLocalSdp() != nullptr) {
        session->provideAnswer(*call->LocalSdpForSending());
        sip::ServerInviteSession* server = call->GetServerInviteSession();
        if (server != nullptr && !server->isConnected() && session == server) server->accept(200);
      }
      SCM_LOG(kDebug, "HandleOffer: Updating stream if modified");
      call->UpdateStream();
      break;
    }
  }
  if (!video.accepted && call->IsVideoWanted()) call->RemoveVideo();
}

void SipCallManager::CallOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kDebug, "onOfferRequired for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kError, "onOfferRequired: unhandled session");
    return;
  }
  switch (call->GetState()) {
    case SipCall::State::IncomingStart:
    case SipCall::State::OutgoingStart:
    case SipCall::State::IncomingRinging:
    case SipCall::State::OutgoingRinging:
    case SipCall::State::EarlyMedia:
    case SipCall::State::IncomingNoOffer:
      SCM_LOG(kDebug, "onOfferRequired: postponing offer");
      call->SetOfferRequired(true);
      break;
    case SipCall::State::Connected:
    case SipCall::State::Hold:
    case SipCall::State::Transfer:
    case SipCall::State::IncomingHold:
      SCM_LOG(kDebug, "onOfferRequired: refresh for connected/held state");
      if (call->GetLocalSdp() != nullptr) h->provideOffer(*call->LocalSdpForSending());
      break;
    default:
      if (call->GetEventCallCreatedStatus() == EventCallCreated::WaitsStun) {
        SCM_LOG(kDebug, "onOfferRequired: postponing offer");
        call->SetOfferRequired(true);
        break;
      }
      if (call->GetState() == SipCall::State::IncomingReplace) {
        // Our offer goes in the 200; the answer comes in the ACK.
        SCM_LOG(kDebug, "onOfferRequired: incoming replace");
        call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
        sip::ServerInviteSession* server = call->GetServerInviteSession();
        if (server != nullptr && call->GetLocalSdp() != nullptr) {
          server->provideOffer(*call->LocalSdpForSending());
          server->accept(200);
        }
        break;
      }
      SCM_LOG(kError, "onOfferRequired: call in invalid state " << SipCall::StateName(call->GetState()));
      h->reject(488);
      break;
  }
}

void SipCallManager::CallOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg) {
  SCM_LOG(kInfo, "onOfferRejected for " << h.getId());
  if (msg != nullptr) SCM_LOG(kDebug, "                    msg= " << msg->brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) return;
  switch (call->GetState()) {
    case SipCall::State::Idle:
    case SipCall::State::IncomingStart:
    case SipCall::State::OutgoingStart:
    case SipCall::State::IncomingRinging:
    case SipCall::State::OutgoingRinging:
    case SipCall::State::EarlyMedia: {
      const auto owner = static_cast<std::intptr_t>(call->GetCallId());
      const int code =
          msg != nullptr && msg->isResponse()
              ? ReportSipFailure(*msg, kOwnerCall, owner, __FILE__, __LINE__, "onOfferRejected")
              : ErrorMsg::Report(sip_errors::kUnspecified, kOwnerCall, owner, __FILE__, __LINE__, "onOfferRejected",
                                 nullptr);
      call->PostEvent(new CCallRejected(call->GetCallId(), code));
      call->Hangup(-1, 1);
      break;
    }
    case SipCall::State::Refresh:
      call->PostReinviteEvent(-2);
      call->SetState(SipCall::State::Connected);
      break;
    case SipCall::State::Hold:
      // A transfer waiting for the hold goes on without it; otherwise the hold failed and the
      // call is not held, as the peer never took it.
      if (call->GetPendingTransferKind() != SipCall::None) {
        call->PostReinviteEvent(-2);
        call->ContinuePendingTransfer();
      } else {
        call->KeepStateAfterRefusedHold();
      }
      break;
    case SipCall::State::Connected:
      // A resume the peer refused leaves the call held.
      if (msg != nullptr && call->ReinviteIsUnhold()) call->KeepStateAfterRefusedUnhold();
      break;
    case SipCall::State::OutgoingVideo:
      call->SetState(SipCall::State::Connected);
      break;
    default:
      break;
  }
}

}  // namespace qtx
