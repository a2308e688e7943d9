// The video half of the SDP negotiation (sip_call_manager.h): the video line of the peer's
// answer to our offer, and of the peer's offer, checked and applied to the call. Video
// problems never fail a call: they are reported with CVideoNegotiationFailure and the call
// goes on with audio (the answer then keeps the video lines at port 0, RFC 3264 §6).
// SIP thread (or HandleOffer's timer task), m_Mutex held.
#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/sdp_crypto_attr.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_media.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"

namespace qtx {

// A declined line still names a format (RFC 3264 §6, RFC 4566 §5.14): where our video line
// at port 0 has no codec of ours (the account has no video codec), it repeats the offer's
// first video format, else a peer may throw the whole answer away as unparsable.
void KeepAFormatOnDeclinedVideo(sip::SdpContents* local, const sip::SdpContents& offer) {
  if (local == nullptr) return;
  sip::Data format;
  for (const auto& medium : offer.session().media()) {
    if (!medium.name().isEqualNoCase("video")) continue;
    if (!medium.codecs().empty()) {
      format = sip::Data(static_cast<int>(medium.codecs().front().payloadType()));
    } else if (!medium.getFormats().empty()) {
      format = medium.getFormats().front();
    }
    break;
  }
  if (format.empty()) return;
  for (auto& medium : local->session().media()) {
    if (medium.port() == 0 && medium.name().isEqualNoCase("video") && medium.codecs().empty() &&
        medium.getFormats().empty()) {
      medium.addFormat(format);
    }
  }
}

void SipCallManager::PostVideoNegotiationFailure(SipCall& call, int error, const char* function) {
  const int code = ErrorMsg::Report(error, kOwnerCall, static_cast<std::intptr_t>(call.GetCallId()), __FILE__,
                                    __LINE__, function, nullptr);
  call.PostEvent(new CVideoNegotiationFailure(call.GetCallId(), code));
}

bool SipCallManager::ApplyVideoAnswer(SipCall& call, const sip::SdpContents* local, const sip::SdpContents& sdp) {
  SocketAddress remote;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, remote);
  const int result = GetRemoteMediaAddress(sdp, remote, "video", call.GetRtpProfileType(SipCall::kMediaVideo));
  if (result == 0) TranslateRemoteMedia(remote);
  call.ParseRTCPFbSdp(sdp, "video");
  call.ParseRtcpMux(sdp, "video");
  bool valid = false;
  if (result == 0 && call.IsVideoWanted()) {
    int32_t payloadType = SipCall::kNoPayloadType;
    int32_t telEvent = SipCall::kNoPayloadType;
    sip::SdpContents::Session::Medium ours;
    sip::SdpContents::Session::Medium theirs;
    AutoPtr<CodecProfile> video;
    if (CodecProfile* found =
            MatchMediaCodec(call.GetCodecList().get(), local, sdp, payloadType, telEvent, &ours, &theirs, "video")) {
      video = found;
      found->Release();
    }
    if (!video) {
      PostVideoNegotiationFailure(call, sip_errors::kNoCodec, "onAnswer");
    } else {
      SCM_LOG(kDebug, "Video params: addr= " << NetworkHelper::ToTuple(remote) << " codec= " << video->CodecId()
                                             << " payload= " << payloadType
                                             << " local= " << NetworkHelper::GetPort(call.GetLocalVideoAddr()));
      SdpCryptoAttr ourCrypto;
      SdpCryptoAttr theirCrypto;
      if (call.GetVideoSrtpMode() == 1 && !ParseSdesNegotiation(ours, theirs, ourCrypto, theirCrypto)) {
        PostVideoNegotiationFailure(call, sip_errors::kNoCrypto, "onAnswer");
      } else {
        call.SetVideoRemoteAddr(remote);
        call.SelectVideoCodec(video.get(), payloadType);
        call.SetRemoteCryptoAttr(theirCrypto, true);
        valid = true;
      }
    }
  } else if (result != 0) {
    // Also for a call without video: the host learns that the peer answered without it.
    PostVideoNegotiationFailure(call, sip_errors::kNoMedia, "onAnswer");
  }
  if (!valid && call.IsVideoWanted()) call.RemoveVideo();
  return valid;
}

SipCallManager::OfferVideo SipCallManager::NegotiateOfferVideo(SipCall& call, const sip::SdpContents& offer,
                                                               const SocketAddress& remoteAudio,
                                                               const SocketAddress& audioSource) {
  OfferVideo out;
  out.hadVideo = call.IsVideoWanted();
  out.source = audioSource;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, out.remote);
  call.ParseRTCPFbSdp(offer, "video");
  call.ParseRtcpMux(offer, "video");
  if (GetRemoteMediaAddress(offer, out.remote, "video", call.GetRtpProfileType(SipCall::kMediaVideo)) != 0) {
    PostVideoNegotiationFailure(call, sip_errors::kNoMedia, "operator()");
    return out;
  }
  TranslateRemoteMedia(out.remote);
  if (!out.hadVideo) {
    call.AddVideo(m_VideoResolution, m_VideoBitrate, m_VideoCallback, false);
    call.SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
  }
  int32_t payloadType = SipCall::kNoPayloadType;
  int32_t telEvent = SipCall::kNoPayloadType;
  sip::SdpContents::Session::Medium ours;
  sip::SdpContents::Session::Medium theirs;
  AutoPtr<CodecProfile> video;
  if (CodecProfile* found = MatchMediaCodec(call.GetCodecList().get(), call.GetLocalSdp(), offer, payloadType,
                                            telEvent, &ours, &theirs, "video")) {
    video = found;
    found->Release();
  }
  if (!video) {
    PostVideoNegotiationFailure(call, sip_errors::kNoMedia, "operator()");
    call.ResetVideoLocalAddr(true);
    // Both of our video lines at port 0: the answer declines the stream (RFC 3264 §6).
    call.SetRtpProfileType(SipCall::kMediaVideo, call.GetRtpProfileType(SipCall::kMediaVideo) |
                                                     SipCall::kProfilePlainOff | SipCall::kProfileFeedbackOff);
    call.SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
    return out;
  }
  if (!NetworkHelper::SameAddress(out.remote, remoteAudio)) {
    NetworkHelper::determineSourceAddress(out.source, out.remote);
  }
  SdpCryptoAttr theirCrypto;
  SdpCryptoAttr ourCrypto;
  if (call.GetVideoSrtpMode() == 1 && !MatchSdesOffer(theirs, ours, theirCrypto, ourCrypto)) {
    PostVideoNegotiationFailure(call, sip_errors::kNoCrypto, "operator()");
  } else {
    SCM_LOG(kDebug, "HandleOffer: Got Video offer, codec= " << video->CodecId() << ", payload= " << payloadType);
    call.SetRemoteVideoOffered(true);
    call.SetVideoRemoteAddr(out.remote);
    call.SelectVideoCodec(video.get(), payloadType);
    call.SetRemoteCryptoAttr(theirCrypto, true);
  }
  out.accepted = true;
  return out;
}

}  // namespace qtx
