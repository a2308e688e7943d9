// Media updates of a SIP call (sip_call.h): what the SIP call manager applies from an answer,
// an offer or early media (remote addresses, codec choice with payload renumbering, decoder
// resets), the completion events of re-INVITEs, the accept notice, the peer's identity, and
// the connection address of the call's SDP. SIP thread or an engine entry, under the
// manager's mutex.
#include <exception>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"

namespace qtx {

namespace {

// Covers address and port only; the two remote address setters add the family themselves, so a
// change of family alone still counts as a new address.
bool SameSocketAddress(const SocketAddress& a, const SocketAddress& b) {
  return NetworkHelper::SameAddress(a, b) && NetworkHelper::GetPort(a) == NetworkHelper::GetPort(b);
}

// Numbers from 96 up have no fixed codec (RFC 3551), so they may be remapped: 96 gives true, 8
// (PCMA) gives false. The upper limit of 127 is not tested here; the callers check it on the
// peer's number.
bool IsDynamicPayloadType(int payloadType) { return payloadType > 95; }

// Serves the log line of PostReinviteEvent only. Any other status logs as empty text, while the
// event itself still carries the number.
const char* ResultName(int32_t status) {
  switch (status) {
    case 0: return "Ok";
    case 1: return "Wait";
    default: return "";
  }
}

}  // namespace

void SipCall::SetRemoteAddr(const SocketAddress& address) {
  SCM_LOG(kInfo, "SetRemoteAddr: addr = " << NetworkHelper::ToTuple(address));
  // An answer that repeats the known address ends here and does not touch the stream.
  if (SameSocketAddress(m_RemoteAudioAddr, address) && m_RemoteAudioAddr.family() == address.family()) return;
  m_RemoteAudioAddr = address;
  if (m_AudioStream) m_AudioStream->SetRemoteDestination(address);
}

void SipCall::SetVideoRemoteAddr(const SocketAddress& address) {
  SCM_LOG(kInfo, "SetVideoRemoteAddr: addr = " << NetworkHelper::ToTuple(address));
  if (SameSocketAddress(m_RemoteVideoAddr, address) && m_RemoteVideoAddr.family() == address.family()) return;
  m_RemoteVideoAddr = address;
  if (m_VideoStream) m_VideoStream->SetRemoteAddr(address);
}

void SipCall::ResetLocalAddr(bool releasePort) {
  SCM_LOG(kInfo, "ResetLocalAddr: releasePort = " << (releasePort ? 1 : 0));
  SocketAddress any;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, any);
  SetLocalAddr(any, false, releasePort);
}

// The any address with port 0 stands for "not set": AddVideo looks for it in m_LocalVideoAddr
// before it takes a new local address, which is why RemoveVideo comes through here.
void SipCall::ResetVideoLocalAddr(bool releasePort) {
  SCM_LOG(kInfo, "ResetVideoLocalAddr: releasePort = " << (releasePort ? 1 : 0));
  SocketAddress any;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, any);
  SetVideoLocalAddr(any, false, releasePort);
}

void SipCall::SelectAudioCodec(CodecProfile* codec, int32_t payloadType, int32_t telEventPayloadType) {
  if (codec == nullptr) return;
  // An incoming call answers in the peer's numbering (RFC 3264 §6.1 lets the answer reuse the
  // offer's payload types, and some peers require it).
  if (m_State == State::IncomingStart || m_State == State::IncomingRinging || m_State == State::IncomingReplace) {
    // Only a dynamic entry is renumbered; a static number stays with its codec. With the list at
    // 111 and the offer at 96 the entry moves from 111 to 96, while PCMU at 0 is left alone.
    if (payloadType <= 127 && payloadType != codec->PayloadType() && IsDynamicPayloadType(codec->PayloadType())) {
      changeRtpPayloadType(codec, payloadType);
    }
    AutoPtr<CodecProfile> telEvent;
    if (GetCodecList()) {
      // The list hands the entry out with a reference of its own: the holder takes it over.
      if (CodecProfile* found = GetCodecList()->FindTelephoneEvent(codec->ClockRate())) {
        telEvent = found;
        found->Release();
      }
    }
    // The event entry is looked up by the audio codec's clock rate, since telephone events share
    // the audio stream's timestamps (RFC 4733). A number above 127 leaves the entry as it is.
    if (telEventPayloadType <= 127 && telEvent && telEvent->PayloadType() != telEventPayloadType) {
      changeRtpPayloadType(telEvent.get(), telEventPayloadType);
    }
  }
  const int previousId = GetAudioCodecId();
  // All three values must match to skip the update, so a new telephone event number alone still
  // goes through. The renumbering above has run by then and may have marked the decoders even when
  // this returns.
  if (codec->CodecId() == previousId && payloadType == m_AudioSendPayloadType &&
      telEventPayloadType == m_RemoteTelEventPayloadType) {
    return;
  }
  // Posted also when only a payload number changed. The last argument is false when the previous
  // id was -1, which separates a first choice from a change.
  PostEvent(new CCallCodecInfo(GetCallId(), codec->CodecId(), previousId != -1));
  m_UpdateFlags |= kUpdateAudioEncoder;
  if (codec != m_AudioEncoder.get()) m_AudioEncoder = AutoPtr<CodecProfile>(codec);
  m_AudioSendPayloadType = payloadType;
  m_RemoteTelEventPayloadType = telEventPayloadType;
}

// Unlike the audio choice, the renumbering here does not depend on the call's state. Audio has to
// be selected first, because the clash test sees only the audio encoder stored at that moment.
void SipCall::SelectVideoCodec(CodecProfile* codec, int32_t payloadType) {
  if (codec == nullptr) return;
  if (payloadType <= 127 && payloadType != codec->PayloadType() && IsDynamicPayloadType(codec->PayloadType())) {
    // Never onto the number the audio codec is sent with.
    if (!(m_AudioEncoder && payloadType == m_AudioEncoder->PayloadType())) changeRtpPayloadType(codec, payloadType);
  }
  const int previousId = m_VideoEncoder ? m_VideoEncoder->CodecId() : -1;
  if (codec->CodecId() == previousId && payloadType == m_VideoSendPayloadType) return;
  m_UpdateFlags |= kUpdateVideoEncoder;
  if (codec != m_VideoEncoder.get()) m_VideoEncoder = AutoPtr<CodecProfile>(codec);
  m_VideoSendPayloadType = payloadType;
}

// Returns 0 on success or when the number is already right, -1 without a codec, -2 without a list,
// otherwise the list's own error. Only a real change marks decoders, so a repeated number causes
// no rebuild.
int SipCall::changeRtpPayloadType(CodecProfile* codec, int32_t payloadType) {
  if (codec == nullptr) return -1;
  const int old = codec->PayloadType();
  SCM_LOG(kInfo, "changeRtpPayloadType: " << old << " -> " << payloadType);
  if (old == payloadType) return 0;
  if (!GetCodecList()) return -2;
  const int result = GetCodecList()->ChangePayloadType(old, payloadType);
  if (result != 0) return result;
  // One list serves both media, so both kinds of decoder are marked; the rebuild itself waits for
  // ResetDecoders.
  m_UpdateFlags |= kUpdateAudioDecoders | kUpdateVideoDecoders;
  return 0;
}

namespace {

// Stops a running stream, rebuilds its decoders from the list and starts it again; the
// failure texts name the stream's class.
template <class Stream>
int RebuildDecoders(Stream& stream, bool running, CodecList* codecs, const char* resetFailed, const char* startFailed) {
  // The decoders are replaced while the stream is stopped. It is started again only if it was
  // running, so a stream not yet started stays that way.
  if (running) stream.Stop();
  int r = stream.ResetDecoders(codecs);
  if (r != 0) {
    SCM_LOG(kError, resetFailed);
    return r;
  }
  if (running && (r = stream.Start()) != 0) {
    SCM_LOG(kError, startFailed);
    return r;
  }
  return 0;
}

}  // namespace

// Returns -2 when no stream needed a rebuild, 0 after at least one, or the first error; an audio
// failure returns before video is tried.
int SipCall::ResetDecoders() {
  SCM_LOG(kDebug, "ResetDecoders " << static_cast<const void*>(this));
  int result = -2;
  if (m_AudioStream && (m_UpdateFlags & kUpdateAudioDecoders) != 0) {
    const int r = RebuildDecoders(*m_AudioStream, m_AudioStream->IsStarted(), GetCodecList().get(),
                                  "ResetDecoders: RtpStream::ResetDecoders failed", "ResetDecoders: RtpStream::Start failed");
    if (r != 0) return r;
    // Cleared only after success, so a failed rebuild, or a mark set while there is no stream,
    // stays pending for a later call.
    m_UpdateFlags &= ~kUpdateAudioDecoders;
    result = 0;
  }
  if (m_VideoStream && (m_UpdateFlags & kUpdateVideoDecoders) != 0) {
    const int r = RebuildDecoders(*m_VideoStream, m_VideoStream->IsRunning(), GetCodecList().get(),
                                  "ResetDecoders: VideoStream::ResetDecoders failed", "ResetDecoders: VideoStream::Start failed");
    if (r != 0) return r;
    m_UpdateFlags &= ~kUpdateVideoDecoders;
    return 0;
  }
  return result;
}

void SipCall::PostReinviteEvent(int32_t status) {
  if (!m_PendingReinviteEvent) return;
  SCM_LOG(kDebug, "Posting reinvite event " << static_cast<const void*>(m_PendingReinviteEvent.get())
                                            << ", callId= 0x" << std::hex << GetCallId() << std::dec
                                            << ", final status= " << ResultName(status));
  m_PendingReinviteEvent->SetNumber(status);
  // release() passes the event on and empties the holder, so each stored event is posted once and
  // further calls return at the top.
  PostEvent(m_PendingReinviteEvent.release());
}

void SipCall::PostCallAccepted() {
  if (m_AcceptedEventPosted) return;
  if (GetReplacedCall()) return;  // the replaced call's own acceptance stands for both
  PostEvent(new CCallAccepted(GetCallId(), GetAudioCodecId(), 0));
  // The SDES levels are left out once a ZRTP result is stored, because OnZrtpFinished reports the
  // audio level itself.
  if (m_AudioSrtp.mode == 1 && !m_AudioZrtp.result) PostSdesLevels();
  m_AcceptedEventPosted = true;
}

void SipCall::PostSdesLevels() {
  PostEvent(new CCallSecurityLevel(GetCallId(), kMediaAudio, kSecuritySdes));
  if (m_VideoWanted) PostEvent(new CCallSecurityLevel(GetCallId(), kMediaVideo, kSecuritySdes));
}

namespace {
// CSeq number and To tag together identify one answer: CSeq 2 with tag abc gives "2;abc". A
// retransmitted 200 yields the same key, an answer from another fork a different tag. Anything but
// a response to an INVITE yields an empty key.
sip::Data ConnectAnswerKey(const sip::SipMessage& response) {
  if (!response.isResponse() || response.method() != sip::INVITE) return {};
  return sip::Data(std::to_string(response.header(sip::h_CSeq).sequence())) + ";" +
         response.header(sip::h_To).param(sip::p_tag);
}
}  // namespace

void SipCall::MarkConnectAnswer(const sip::SipMessage& response) { m_ConnectAnswer = ConnectAnswerKey(response); }

bool SipCall::TakeConnectAnswer(const sip::SipMessage& response) {
  // Without the test for empty, a call with no mark would match every message whose own key is
  // empty. A mismatch keeps the mark; a match clears it below, so it is taken once.
  if (m_ConnectAnswer.empty() || ConnectAnswerKey(response) != m_ConnectAnswer) return false;
  m_ConnectAnswer = sip::Data();
  return true;
}

bool SipCall::IsFromAccountServer(const sip::SipMessage& message) const {
  // Without an account the result is false, and UpdatePeerInfo then ignores the identity headers.
  std::shared_ptr<SipUser> account = GetSipUser();
  return account && account->IsServerSource(message.getSource());
}

void SipCall::UpdatePeerInfo(const sip::SipMessage& message, IEvent** out, bool force) {
  bool changed = false;
  try {
    const sip::NameAddr* identity = nullptr;
    // RFC 3325 §5: an asserted identity is trusted only from the network that asserts it, our
    // own server; anyone else could put any name on the call.
    if (IsFromAccountServer(message)) {
      if (message.exists(sip::h_PAssertedIdentities) && !message.header(sip::h_PAssertedIdentities).empty()) {
        identity = &message.header(sip::h_PAssertedIdentities).front();
      } else if (message.exists(sip::h_RemotePartyIds) && !message.header(sip::h_RemotePartyIds).empty()) {
        identity = &message.header(sip::h_RemotePartyIds).front();
      }
    }
    if (identity != nullptr) {
      const sip::Data& display = identity->displayName();
      if (!display.empty() && display != GetRemoteName()) {
        SetRemoteName(display);
        changed = true;
      }
      const sip::Uri& uri = identity->uri();
      if (!uri.user().empty()) {
        if (uri.user() != GetRemoteUser()) {
          SetRemoteUser(uri.user());
          changed = true;
        }
        // With no display name the user part stands in: user 1001 gives the name "1001". An empty
        // display name alone never erases a known one.
        if (display.empty() && uri.user() != GetRemoteName()) {
          SetRemoteName(uri.user());
          changed = true;
        }
      }
      // The remote host field receives the whole address of record, not just the host part.
      const sip::Data aor = uri.getAor();
      if (!aor.empty() && aor != GetRemoteHost()) {
        SetRemoteHost(aor);
        changed = true;
      }
    }
  } catch (const std::exception& e) {
    // Fields stored before the exception stay, and the event below still reports them.
    SCM_LOG(kError, "UpdatePeerInfo: " << e.what());
  }
  if (!changed && !force) return;
  auto* event = new CCallPeerInfo(GetCallId(), GetRemoteName().str(), GetRemoteUser().str(), GetRemoteHost().str());
  // With out given, the event goes to the caller instead of being posted. The early return above
  // leaves *out unwritten, so the caller must set it to null beforehand.
  if (out != nullptr) {
    *out = event;
  } else {
    PostEvent(event);
  }
}

void SipCall::SetSdpConnectionAddress(sip::SdpContents& sdp) const {
  // The public address wins once it is known; until then the SDP carries the local audio address.
  const SocketAddress& address =
      NetworkHelper::IsAnyAddress(m_PublicAudioAddr) ? m_LocalAudioAddr : m_PublicAudioAddr;
  const sip::Data text = NetworkHelper::AddressToString(address);
  const sip::SdpContents::AddrType type = address.isV6() ? sip::SdpContents::IP6 : sip::SdpContents::IP4;
  sip::SdpContents::Session& session = sdp.session();
  session.origin().setAddress(text, type);
  // The session-level connection applies to each media section without one of its own, video
  // included.
  session.connection().setAddress(text, type);
}

}  // namespace qtx
