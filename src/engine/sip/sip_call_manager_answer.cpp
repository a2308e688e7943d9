// SDP answers to our offers (sip_call_manager.h): the peer's media, codec and keys checked
// and applied, then the call moved on by its state (media set, early media, an offerless
// incoming call accepted, a hold or refresh completed). SIP thread, m_Mutex held.
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/engine_events.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_media.h"
#include "engine/sip/sip_headers_event.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {
void PostRemoteCodecList(SipCall& call, const sip::SdpContents& sdp) {
  CodecList* list = nullptr;
  if (SipCallManager::BuildRemoteCodecList(sdp, &list) != 0 || list == nullptr) return;
  std::vector<int32_t> ids;
  for (const auto& profile : list->Profiles()) ids.push_back(profile->CodecId());
  list->Release();
  call.PostEvent(new CCallRemoteCodecList(call.GetCallId(), ids));
}

bool SdpHasDirection(const sip::SdpContents& sdp, const char* attribute) {
  const auto& media = sdp.session().media();
  if (!media.empty()) return media.front().exists(attribute);
  return sdp.session().exists(attribute);
}

void SipCallManager::CallAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  SCM_LOG(kInfo, "onAnswer for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kWarning, "onAnswer: Not our call");
    h->end();
    return;
  }
  if (h->isClient()) {
    // A forked INVITE: the first dialog that answered is the call's; another one's answer
    // would move its media to a party the call never connected to.
    const sip::DialogId& ours = call->GetAnsweringDialog();
    if (ours.getCallId().empty()) {
      SCM_LOG(kDebug, "onAnswer: Attaching AppDialogHandle " << h->getDialogId());
      call->SetAnsweringDialog(h->getDialogId());
    } else if (ours != h->getDialogId()) {
      SCM_LOG(kDebug, "onAnswer: AppDialog mismatch");
      SCM_LOG(kDebug, "  ours   " << ours);
      SCM_LOG(kDebug, "  theirs " << h->getDialogId());
      if (!h->isTerminated()) h->end();
      return;
    }
  }
  if (h->isClient() && call->TakeConnectAnswer(msg)) {
    // Applied when this 2xx connected the call: its events and media are set already.
    SCM_LOG(kDebug, "onAnswer: the answer of the connecting 2xx is applied");
    call->UpdateStream();
    return;
  }
  if (call->IsHeaderDump()) call->PostEvent(new SipHeadersEvent(call->GetCallId(), msg, true));
  try {
    (void)sdp.session();
  } catch (const std::exception& e) {
    SCM_LOG(kError, "onAnswer: Failed to parse the SDP: " << e.what());
    FailCall(call, sip_errors::kBadSdp, -1, "onAnswer");
    return;
  }
  call->UpdatePeerInfo(msg, nullptr, true);

  SocketAddress remoteAudio;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, remoteAudio);
  call->ParseRTCPFbSdp(sdp, "audio");
  call->ParseRtcpMux(sdp, "audio");
  const int audioResult =
      GetRemoteMediaAddress(sdp, remoteAudio, "audio", call->GetRtpProfileType(SipCall::kMediaAudio));
  if (audioResult == 0 && TranslateRemoteMedia(remoteAudio)) call->SetNat64InUse();
  PostRemoteCodecList(*call, sdp);

  int32_t payloadType = SipCall::kNoPayloadType;
  int32_t telEvent = SipCall::kNoPayloadType;
  sip::SdpContents::Session::Medium ours;
  sip::SdpContents::Session::Medium theirs;
  AutoPtr<CodecProfile> audio;
  // Our side is the description we last sent: the call's own (the stack keeps an offer of
  // ours as its local description only once it is answered).
  const sip::SdpContents* local = call->GetLocalSdp() != nullptr ? call->GetLocalSdp() : h->getLocalSdp();
  if (CodecProfile* found =
          MatchMediaCodec(call->GetCodecList().get(), local, sdp, payloadType, telEvent, &ours, &theirs, "audio")) {
    audio = found;
    found->Release();
  }
  bool cryptoGood = true;
  SdpCryptoAttr ourCrypto;
  SdpCryptoAttr theirCrypto;
  if (audio && call->GetAudioSrtpMode() == 1) cryptoGood = ParseSdesNegotiation(ours, theirs, ourCrypto, theirCrypto);
  if (cryptoGood) call->SetRemoteCryptoAttr(theirCrypto, false);

  // Video before any audio verdict: its problems never fail the call.
  const bool videoValid = ApplyVideoAnswer(*call, local, sdp);

  call->ApplyRemotePreconditions(sdp);
  const bool preconditions = call->UsesPreconditions();
  const SipCall::State state = call->GetState();

  if (audioResult != 0) {
    SCM_LOG(kError, "onAnswer: FAILURE - No connection address or media found in the SDP");
    FailCall(call, sip_errors::kNoMedia, -1, "onAnswer");
    return;
  }
  if (!audio) {
    SCM_LOG(kError, "onAnswer: FAILURE - No matching codec found in the SDP");
    FailCall(call, sip_errors::kNoCodec, -1, "onAnswer");
    return;
  }
  if (!cryptoGood) {
    SCM_LOG(kError, "onAnswer: FAILURE - Crypto negotiation failed");
    FailCall(call, sip_errors::kNoCrypto, -1, "onAnswer");
    return;
  }
  if (preconditions && call->HasUnknownMandatoryPrecondition()) {
    SCM_LOG(kError, "onAnswer: FAILURE - preconditions");
    FailCall(call, sip_errors::kPrecondition, -1, "onAnswer");
    return;
  }
  if (NetworkHelper::IsAnyAddress(remoteAudio) && state != SipCall::State::Hold &&
      state != SipCall::State::IncomingHold) {
    SCM_LOG(kError, "onAnswer: FAILURE - There is no or corrupted connection info in the SDP");
    FailCall(call, sip_errors::kBadSdp, -1, "onAnswer");
    return;
  }

  auto applyMedia = [&] {
    call->SetRemoteAddr(remoteAudio);
    call->SelectAudioCodec(audio.get(), payloadType, telEvent);
  };
  switch (state) {
    case SipCall::State::OutgoingStart:
    case SipCall::State::OutgoingRinging:
    case SipCall::State::IncomingNoOffer: {
      applyMedia();
      if (SdpHasDirection(sdp, "sendrecv")) call->m_RemoteSendRecv = true;
      if (state == SipCall::State::IncomingNoOffer) {
        if (call->Accept() != 0) {
          SCM_LOG(kError, "onAnswer: INCOMING_NOOFFER: Failed to Accept() in onAnswer");
          FailCall(call, sip_errors::kOfferless, -1, "onAnswer");
          return;
        }
        call->PostCallAccepted();
      }
      bool earlyMedia = false;
      if (preconditions) {
        earlyMedia = call->ArePreconditionsMet();
      } else {
        const sip::InviteSession::State s = h->state();
        earlyMedia = s == sip::InviteSession::UAC_Early || s == sip::InviteSession::UAC_Start;
      }
      if (earlyMedia && msg.isResponse() && msg.header(sip::h_StatusLine).statusCode() < 200) {
        SCM_LOG(kDebug, "onAnswer: EarlyMedia call= " << call->GetCallId());
        call->StartEarlyMedia();
      }
      break;
    }
    case SipCall::State::EarlyMedia:
    case SipCall::State::Connected:
    case SipCall::State::Refresh:
    case SipCall::State::Hold:
    case SipCall::State::Transfer:
    case SipCall::State::IncomingHold:
      applyMedia();
      if (state == SipCall::State::Hold) {
        call->HoldTaken();
        call->ContinuePendingTransfer();
      }
      if (state == SipCall::State::Refresh) call->SetState(SipCall::State::Connected);
      call->PostReinviteEvent(0);
      break;
    case SipCall::State::IncomingReplace:
      SCM_LOG(kDebug, "onAnswer: incoming nooffer call replace");
      applyMedia();
      if (SdpHasDirection(sdp, "sendrecv")) call->m_RemoteSendRecv = true;
      CompleteOfferlessReplace(call->GetReplacedCall(), call, audio->CodecId());
      break;
    case SipCall::State::OutgoingVideo:
      if (!videoValid) SCM_LOG(kError, "onAnswer: no valid video answer");
      call->SetState(SipCall::State::Connected);
      break;
    default:
      SCM_LOG(kError, "onAnswer: call state unknown: " << SipCall::StateName(state));
      break;
  }
  if (CallOfSession(*h)) {
    SCM_LOG(kDebug, "onAnswer: Updating stream if modified");
    call->UpdateStream();
  }
}

// An answer in a provisional response: media set and early media started while the call
// still rings out; the 2xx's answer later only confirms it.
void SipCallManager::CallEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg,
                                    const sip::SdpContents& sdp) {
  SCM_LOG(kInfo, "onEarlyMedia for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kWarning, "call not found, ignoring");
    return;
  }
  RegisterKpmlDialog(*call, h->getDialogId());
  const SipCall::State state = call->GetState();
  if (state != SipCall::State::OutgoingStart && state != SipCall::State::OutgoingRinging) return;
  CallAnswer(h->getSessionHandle(), msg, sdp);
  if (call->GetState() != SipCall::State::Hangup) call->UpdatePeerInfo(msg, nullptr, false);
}

}  // namespace qtx
