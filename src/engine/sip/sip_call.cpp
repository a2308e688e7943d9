// The SIP call object (sip_call.h): construction and destruction, state changes, mute, mix
// type, mixer and recording hooks, and the small accessors the other call files and the
// SIP call manager use. SIP thread or an engine entry, under the manager's mutex.
#include "engine/sip/sip_call.h"

#include <utility>

#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {

namespace {

constexpr const char* kStateNames[] = {
    "Idle",      "IncomingStart", "OutgoingStart", "IncomingRinging", "OutgoingRinging", "EarlyMedia",
    "Connected", "Refresh",       "Hold",          "Transfer",        "IncomingHold",    "IncomingTransfer",
    "IncomingReplace", "IncomingNoOffer", "IncomingVideo", "OutgoingVideo", "Hangup",
};

constexpr uint16_t kSourceProbePort = 8000;  // any port: only the route towards the server counts

void FillRandom(uint8_t* key, size_t length) {
  // /dev/urandom; a short read leaves zeros, which the peer would still accept, so it is logged.
  if (utils::GetObjectIdCounter().ReadRandom(key, length) != 0) {
    SCM_LOG(kError, "SipCall: reading the random device for SDES keys failed");
  }
}

}  // namespace

const char* SipCall::StateName(int32_t state) {
  if (state < 0 || state >= static_cast<int32_t>(std::size(kStateNames))) return "";
  return kStateNames[state];
}

std::ostream& operator<<(std::ostream& out, const SipCall& call) {
  return out << "SipCall " << static_cast<const void*>(&call) << ", callId= 0x" << std::hex << call.GetCallId()
             << std::dec << ", state= " << SipCall::StateName(call.GetState());
}

SipCall::SipCall(std::shared_ptr<User> user, int32_t direction) : Call(PROTO_SIP, std::move(user), direction) {
  Construct();
}

SipCall::SipCall(std::shared_ptr<User> user, int32_t direction, sip::DialogUsageManager& dum,
                 sip::Handled::Id serverSession)
    : Call(PROTO_SIP, std::move(user), direction) {
  Construct();
  m_ServerSession = sip::ServerInviteSessionHandle(dum.getHandleRegistry(), serverSession);
}

SocketAddress SipCall::SourceTowardsServer() const {
  std::shared_ptr<SipUser> account = GetSipUser();
  SocketAddress server = account ? account->GetResolvedServer() : SocketAddress();
  // An IPv4 server (an IPv4 literal) that an IPv6-only host reaches through NAT64: probed
  // as is, the route would give an IPv4 address (or none) that the translated peer can
  // never answer, and a socket of that family cannot send to its IPv6 mapping.
  NAT64Detector& nat64 = NAT64Detector::GetInstance();
  if (nat64.ShouldTranslate(server)) nat64.TranslateIPv4Address(server);
  NetworkHelper::SetPort(kSourceProbePort, server);
  SocketAddress source;
  NetworkHelper::determineSourceAddress(source, server);
  return source;
}

void SipCall::Construct() {
  SCM_LOG(kInfo, "SipCall: " << static_cast<const void*>(this) << ", id= 0x" << std::hex << GetCallId());
  std::shared_ptr<SipUser> account = GetSipUser();

  // The audio socket is bound on the address the host would use towards the account's server.
  m_LocalAudioAddr = SourceTowardsServer();
  m_SpareAudioSocket = RtpPortManager::GetInstance().GetAvailableSocket(m_LocalAudioAddr);

  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_RemoteAudioAddr);
  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_LocalVideoAddr);
  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_RemoteVideoAddr);
  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_PublicAudioAddr);
  NetworkHelper::MakeAnyAddress(sip::V4, 0, m_PublicVideoAddr);

  if (account) {
    m_ForceRFC3264 = account->m_ForceRFC3264;
    m_AudioSrtp.mode = account->m_Srtp;
    m_VideoSrtp.mode = account->m_Srtp;
    m_KpmlEnabled = account->m_KpmlEnabled;
    m_SipInfoSymbolic = account->m_SipInfoSymbolic;
    m_HeaderDump = account->m_HeaderDump;
    m_ShortCodecNegotiation = account->m_ShortCodecNegotiation;
  }
  if (m_AudioSrtp.mode == 1) RenewSdesKeys();

  SetVideoEndpointFactory(AutoPtr<VideoEndpointFactory>(&VideoEndpointSingleFactory::Instance()));

  m_Preconditions = account && account->m_Preconditions;
  SetPreconditions();  // no stream yet: only the flag matters here

  ClearMuteFlags(kMuteLocal | kMuteRemote | kMuteLocalRequested | kMuteRemoteRequested);
  if (account) {
    m_RtpProfileType[0] = m_RtpProfileType[1] = static_cast<uint32_t>(account->m_RTPProfileType);
    m_RtcpFbPermissions[0] = m_RtcpFbPermissions[1] = static_cast<uint32_t>(account->m_RTCPFBPermissions);
  }
}

SipCall::~SipCall() {
  SCM_LOG(kInfo, "~SipCall: " << static_cast<const void*>(this) << ", id= 0x" << std::hex << GetCallId());
  if (m_VideoStream) DestroyVideoStream(true);
  m_PendingReinviteEvent.reset();
  RtpPortManager& ports = RtpPortManager::GetInstance();
  if (m_SpareAudioSocket >= 0) {
    ports.ReleaseSocket(m_SpareAudioSocket);
    m_SpareAudioSocket = -1;
    NetworkHelper::SetPort(0, m_LocalAudioAddr);
  }
  if (m_SpareVideoSocket >= 0) {
    ports.ReleaseSocket(m_SpareVideoSocket);
    m_SpareVideoSocket = -1;
    NetworkHelper::SetPort(0, m_LocalVideoAddr);
  }
  // The audio stream goes last of the media: its socket is released by the stream itself.
  m_VideoEndpoint.reset();
  m_AudioStream.reset();
}

void SipCall::SetState(State state) {
  SCM_LOG(kDebug, "SetState: callId= 0x" << std::hex << GetCallId() << std::dec << " state " << StateName(m_State)
                                         << " -> " << StateName(state));
  m_PreviousState = m_State;
  m_State = state;
}

std::shared_ptr<SipUser> SipCall::GetSipUser() const { return std::dynamic_pointer_cast<SipUser>(GetUser()); }

sip::InviteSession* SipCall::GetInviteSession() const {
  if (m_ClientSession.isValid()) return m_ClientSession.get();
  if (m_ServerSession.isValid()) return m_ServerSession.get();
  return nullptr;
}

sip::ServerInviteSession* SipCall::GetServerInviteSession() const {
  return m_ServerSession.isValid() ? m_ServerSession.get() : nullptr;
}

sip::AppDialogSet* SipCall::GetDialogSet() const { return m_DialogSet.isValid() ? m_DialogSet.get() : nullptr; }

sip::AppDialog* SipCall::GetAppDialog() const { return m_AppDialog.isValid() ? m_AppDialog.get() : nullptr; }

int SipCall::GetAudioSocket() const {
  if (m_SpareAudioSocket >= 0) return m_SpareAudioSocket;
  if (m_AudioStream) return m_AudioStream->Session().GetSocket();
  return -1;
}

int SipCall::GetVideoSocket() const {
  if (m_SpareVideoSocket >= 0) return m_SpareVideoSocket;
  if (m_VideoStream) return m_VideoStream->GetSocket();
  return -1;
}

int SipCall::GetAudioCodecId() const { return m_AudioEncoder ? m_AudioEncoder->CodecId() : -1; }

void SipCall::SetRtpProfileType(int32_t media, uint32_t value) {
  if (media == kMediaAudio || media == kMediaVideo) m_RtpProfileType[media] = value;
}

void SipCall::SetRtcpFbPermissions(int32_t media, uint32_t value) {
  if (media != kMediaAudio && media != kMediaVideo) return;
  m_RtcpFbPermissions[media] = value;
  if (media == kMediaVideo && m_VideoStream) m_VideoStream->SetRtcpFeedback(value);
}

uint32_t SipCall::GetRtcpFbPermissions(int32_t media) const {
  return (media == kMediaAudio || media == kMediaVideo) ? m_RtcpFbPermissions[media] : 0;
}

void SipCall::SetPendingReinviteEvent(CCallIntEvent* event) {
  if (event == m_PendingReinviteEvent.get()) return;
  m_PendingReinviteEvent.reset(event);
}

void SipCall::SetPendingOffer(const sip::SipMessage& message, const sip::SdpContents& sdp) {
  m_PendingOfferSdp = std::make_shared<sip::SdpContents>(sdp);
  m_PendingOfferMessage = std::make_shared<sip::SipMessage>(message);
}

void SipCall::ClearPendingOffer() {
  m_PendingOfferSdp.reset();
  m_PendingOfferMessage.reset();
}

int SipCall::SetPreconditions() {
  // Preconditions need reliable provisional responses (RFC 3312 §11); the account refuses to
  // switch them on without, so its preconditions setting is the test.
  std::shared_ptr<SipUser> account = GetSipUser();
  if (!account || !account->m_Preconditions) return 0;
  if (!m_AudioStream) return -2;
  int result = SetPreconditions(m_AudioStream->Preconditions());
  if (result == 0 && m_VideoWanted && m_VideoStream) result = SetPreconditions(m_VideoStream->Preconditions());
  return result;
}

void SipCall::RenewSdesKeys() {
  FillRandom(m_AudioSrtp.localKey, sizeof(m_AudioSrtp.localKey));
  FillRandom(m_VideoSrtp.localKey, sizeof(m_VideoSrtp.localKey));
}

int SipCall::Mute(bool mute, int streamDirection, uint32_t inForce, uint32_t requested, const char* logName,
                  const char* failText) {
  SCM_LOG(kInfo, logName << ": mute=" << (mute ? 1 : 0));
  int result = -2;
  if (mute) {
    if (m_AudioStream) {
      result = m_AudioStream->Mute(streamDirection);
      if (result == 0) {
        SetMuteFlags(inForce | requested);
        return 0;
      }
    }
    // Remembered: the stream made later starts muted.
    SetMuteFlags(requested);
    SCM_LOG(kError, failText);
    return result;
  }
  if (m_AudioStream) {
    result = m_AudioStream->Unmute(streamDirection);
    if (result == 0) ClearMuteFlags(inForce);
  }
  ClearMuteFlags(requested);
  if (result != 0) SCM_LOG(kError, failText);
  return result;
}

int SipCall::MuteLocal(int32_t mute) {
  return Mute(mute != 0, 0, kMuteLocal, kMuteLocalRequested, "MuteLocal", "MuteLocal: Failed");
}

int SipCall::MuteRemote(int32_t mute) {
  return Mute(mute != 0, 1, kMuteRemote, kMuteRemoteRequested, "RemoteMute", "MuteRemote: Failed");
}

int SipCall::SetMixType(audio::eStreamMixType_tag type) {
  int result = Call::SetMixType(type);
  if (result != 0) return result;
  if (m_AudioStream) m_AudioStream->SetMixType(type);
  return 0;
}

void SipCall::OnMixerChanged() {
  if (m_AudioStream) m_AudioStream->SetStreamMixer(GetStreamMixer());
  if (m_VideoWanted) CreateVideoStream(true, true);
}

void SipCall::onRecordingStarted() {
  if (m_AudioStream) m_AudioStream->SetRecordingSink(GetRecorder().get(), GetRecordingType());
}

void SipCall::onRecordingStopped() {
  if (m_AudioStream) m_AudioStream->UnsetRecordingSink();
}

}  // namespace qtx
