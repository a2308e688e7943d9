// RTP addresses and media streams of a SIP call (sip_call.h): the public media addresses
// from STUN or rport (with NAT64 awareness), the creation, re-creation and destruction of the
// audio and video streams, the pending stream updates, and the move of the local RTP address.
// A socket is owned either by the call (its spare socket) or by the stream it was handed to;
// a forced re-creation takes the stream's socket back first, so the port the SDP advertised
// stays. SIP thread or an engine entry, under the manager's mutex.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "engine/codec/codec_list.h"
#include "engine/core/error_msg.h"
#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

namespace {

constexpr int kMaxCollisions = 5;
constexpr int kErrorMediaStreams = 29;  // "Failed to create media streams"

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

RTPCollisionState CollisionStateOf(RTPCollisionState state) {
  return static_cast<int>(state) >= 3 ? static_cast<RTPCollisionState>(1) : state;
}

// The range that ran out, for the call's failure and the log.
std::string NoPortReason() { return "no free RTP port in " + RtpPortManager::GetInstance().RangeText(); }

bool HasAudioCodec(const AutoPtr<CodecList>& list) { return list && !list->Profiles().empty() && list->HasAudio(); }
bool HasVideoCodec(const AutoPtr<CodecList>& list) { return list && !list->Profiles().empty() && list->HasVideo(); }

// STUN can resolve ports when discovery is still running, or finished on a network where
// the mapping does not depend on the destination (type 7).
bool CanResolvePorts(StunServer& stun) {
  if (stun.GetNetDiscoveryState() != Done) return true;
  const StunState state = stun.GetStunState();
  return (state == AddressAcquired || state == AddressProbing) && stun.GetStunNetworkType() == 7;
}

}  // namespace

int SipCall::ResolveCallRTPAddrPorts(StunPortAction action, std::unique_ptr<IEvent>& event) {
  std::shared_ptr<SipUser> account = GetSipUser();
  if (!account) return 0;
  // Over IPv6 there is no NAT to look through, unless the IPv6 network is a NAT64 one.
  const bool allowed = !account->UseIPv6() || NAT64Detector::GetInstance().IsBehindNAT64();
  std::shared_ptr<StunServer> stun = account->GetStunServer();
  int result = 0;
  bool possible = false;

  if (allowed && stun) {
    const StunState state = stun->GetStunState();
    if (state == NotActive || !stun->IsStunEnabled()) {
      // STUN not in use for this account.
    } else if (state == Broken) {
      m_AudioPublicAddressMissing = true;
      if (m_VideoWanted) m_VideoPublicAddressMissing = true;
      result = -2;
    } else {
      possible = CanResolvePorts(*stun);
      if (StunPort* entry = stun->FindStunPort(GetAudioSocket(), true)) {
        m_PublicAudioAddr = entry->publicAddress;
        m_AudioPublicAddressMissing = false;
        stun->RemoveStunPort(entry);
      } else {
        m_AudioPublicAddressMissing = true;
        if (possible) result = 1;
      }
      if (m_VideoWanted) {
        if (StunPort* entry = stun->FindStunPort(GetVideoSocket(), true)) {
          m_PublicVideoAddr = entry->publicAddress;
          m_VideoPublicAddressMissing = false;
          stun->RemoveStunPort(entry);
        } else {
          m_VideoPublicAddressMissing = true;
          if (possible) result = 1;
        }
      }
    }
  }

  SocketAddress received;
  const bool useRport = allowed && account->m_RportMedia && account->GetReceivedAddress(received);
  if (m_AudioPublicAddressMissing) {
    if (NetworkHelper::GetPort(m_LocalAudioAddr) == 0) SCM_LOG(kError, "ResolveCallRTPAddrPorts: Audio port NOT SET!!!");
    if (useRport) {
      SCM_LOG(kDebug, "ResolveCallRTPAddrPorts: using rport received address for RTP");
      m_PublicAudioAddr = received;
      NetworkHelper::SetPort(NetworkHelper::GetPort(m_LocalAudioAddr), m_PublicAudioAddr);
    }
  }
  if (m_VideoWanted && m_VideoPublicAddressMissing) {
    if (NetworkHelper::GetPort(m_LocalVideoAddr) == 0) SCM_LOG(kError, "ResolveCallRTPAddrPorts: Video port NOT SET!!!");
    if (useRport) {
      SCM_LOG(kDebug, "ResolveCallRTPAddrPortsrts: using rport received address for RTP Video");
      m_PublicVideoAddr = received;
      NetworkHelper::SetPort(NetworkHelper::GetPort(m_LocalVideoAddr), m_PublicVideoAddr);
    }
  }

  SocketAddress server = account->GetResolvedServer();
  NAT64Detector& nat64 = NAT64Detector::GetInstance();
  if (nat64.ShouldTranslate(server)) {
    nat64.TranslateIPv4Address(server);
    m_Nat64InUse = true;
  } else {
    m_Nat64InUse = nat64.IsAddressNAT64(server);
  }

  if (result == 1) {
    // Only a medium whose socket exists waits for its mapping: one without a socket yet (a
    // video socket is bound once the address towards the account's server is known) or one
    // the server does not take goes without STUN, as the call would without it. The first
    // entry carries the prepared event.
    const int64_t user = static_cast<int64_t>(account->GetId());
    const int64_t id = static_cast<int64_t>(GetCallId());
    bool waits = false;
    if (m_AudioPublicAddressMissing && GetAudioSocket() != -1) {
      if (stun->AddStunPort(user, GetAudioSocket(), SteadyNowNs(), action, id, event) != 0) {
        SCM_LOG(kError, "ResolveCallRTPAddrPorts: Starting STUN port resolution for an audio port failed!");
        return -2;
      }
      SCM_LOG(kDebug, "ResolveCallRTPAddrPorts: Waiting for port to be resolved before continuing");
      waits = true;
    }
    if (m_VideoWanted && m_VideoPublicAddressMissing && GetVideoSocket() != -1) {
      std::unique_ptr<IEvent> none;
      if (stun->AddStunPort(user, GetVideoSocket(), SteadyNowNs(), action, id, waits ? none : event) != 0) {
        SCM_LOG(kError, "ResolveCallRTPAddrPorts: Starting STUN port resolution for a video port failed, the video "
                        "goes without STUN");
      } else {
        SCM_LOG(kDebug, "ResolveCallRTPAddrPorts: Waiting for a video port to resolve");
        waits = true;
      }
    }
    if (!waits) {
      SCM_LOG(kDebug, "ResolveCallRTPAddrPorts: No socket to resolve, going on without STUN");
      return 0;
    }
    SetEventCallCreatedStatus(EventCallCreated::WaitsStun);
  }
  return result;
}

void SipCall::TakeAddressesTowardsServer() {
  const bool audio = NetworkHelper::IsAnyAddress(m_LocalAudioAddr) && NetworkHelper::IsAnyAddress(m_PublicAudioAddr);
  const bool video = m_VideoWanted && NetworkHelper::IsAnyAddress(m_LocalVideoAddr) &&
                     NetworkHelper::IsAnyAddress(m_PublicVideoAddr);
  if (!audio && !video) return;
  const SocketAddress source = SourceTowardsServer();
  if (NetworkHelper::IsAnyAddress(source)) return;
  if (audio) SetLocalAddr(source, true, true);
  if (video) SetVideoLocalAddr(source, true, true);
}

void SipCall::ReportStreamFailure(int32_t media, const char* function, const char* reason) {
  SCM_LOG(kError, (media == kMediaVideo ? "CreateVideoStream" : "CreateRtpStream") << ": Failed! reason= " << reason);
  const int code = ErrorMsg::Report(kErrorMediaStreams, kOwnerCall, static_cast<std::intptr_t>(GetCallId()), __FILE__,
                                    __LINE__, function, reason);
  PostEvent(new CMediaFailure(GetCallId(), media, code));
}

int SipCall::OnCreateRtpStreamFailed(int result, const char* reason) {
  ReportStreamFailure(kMediaAudio, "CreateRtpStream", reason);
  m_AudioStream.reset();
  return result;
}

int SipCall::CreateRtpStream(int flags) {
  SCM_LOG(kInfo, "CreateRtpStream: " << *this << ", flags= " << flags);
  const bool force = (flags & kStreamForce) != 0;
  const bool output = (flags & kStreamOutput) != 0;
  AutoPtr<CodecList>& codecs = GetCodecList();
  if (!HasAudioCodec(codecs)) return OnCreateRtpStreamFailed(-2, "No audio codecs set!");
  if (output && !m_AudioEncoder) return OnCreateRtpStreamFailed(-2, "AudioEncoderProfile not set while requesting output!");

  CPreconditions preconditions("qos");
  RocTable rocs;
  if (m_AudioStream) {
    if (!force) {
      SCM_LOG(kDebug, "CreateRtpStream: Already created.");
      return 0;
    }
    if (output && CanSendOnRingingStream()) return SendOnRingingStream();
    preconditions = m_AudioStream->Preconditions();
    if (m_SpareAudioSocket < 0) {
      // Keep the advertised port: the old stream gives its socket back before it goes.
      m_SpareAudioSocket = m_AudioStream->Session().GetSocket();
      m_AudioStream->SetLocalAddr(m_LocalAudioAddr, -1);
    }
    if (m_AudioSrtp.mode == 1) rocs = m_AudioStream->SRTPGetStreamROC();
    m_AudioStream->SetByeOnDestroy(false);  // the new stream goes on with the call's audio
    DestroyRtpStream();
  }

  void* owner = reinterpret_cast<void*>(static_cast<uintptr_t>(GetCallId()));
  m_AudioStream = std::make_unique<RtpStream>(output, owner, &GetPendingEvents(), codecs.get());
  m_AudioStream->SetCollisionState(CollisionStateOf(GetRtpCollisionState()), kMaxCollisions);
  m_UpdateFlags &= ~(kUpdateAudioDecoders | kUpdateAudioLocalAddr);

  int socket = m_SpareAudioSocket;
  if (socket < 0) socket = RtpPortManager::GetInstance().GetAvailableSocket(m_LocalAudioAddr);
  m_SpareAudioSocket = -1;
  if (socket < 0) return OnCreateRtpStreamFailed(-2, NoPortReason().c_str());
  m_AudioStream->SetLocalAddr(m_LocalAudioAddr, socket);
  m_AudioStream->SetRemoteDestination(m_RemoteAudioAddr);
  m_AudioStream->SetRemoteRtcpPort(m_RemoteRtcpPort[kMediaAudio]);

  if (output) {
    m_AudioStream->SetRemoteTelEvent(m_RemoteTelEventPayloadType);
    m_AudioStream->SetEncoder(m_AudioEncoder.get(), m_AudioSendPayloadType);
    m_UpdateFlags &= ~kUpdateAudioEncoder;
  }
  if (m_AudioSrtp.mode == 1) {
    const int keyLength = m_AudioSrtp.remoteAttr.valid ? static_cast<int>(m_AudioSrtp.remoteAttr.keyLength) : kSrtpKeyLength;
    m_AudioStream->SetSrtpParams(m_AudioSrtp.tagLength, m_AudioSrtp.remoteKey, m_AudioSrtp.localKey, keyLength, rocs);
    m_UpdateFlags &= ~kUpdateAudioKeys;
  }

  m_AudioStream->SetMixType(GetMixType());
  m_AudioStream->SetStreamMixer(GetStreamMixer());
  if (IsLocalMuteRequested()) MuteLocal(1);
  if (IsRemoteMuteRequested()) MuteRemote(1);

  if (m_AudioStream->Create() != 0) return OnCreateRtpStreamFailed(-2, "RtpStream::Create failed!");

  if (m_ZrtpEnabled) {
    if (m_AudioZrtp.endpoint && m_AudioZrtp.result) {
      SCM_LOG(kDebug, "CreateRtpStream: Re-applying ZRTP Result to new RTP stream for call 0x" << std::hex << GetCallId());
      m_AudioStream->ApplyZrtpResult(*m_AudioZrtp.result);
    } else {
      SCM_LOG(kDebug, "CreateRtpStream: Initiating ZRTP for call 0x" << std::hex << GetCallId());
      m_AudioZrtp.result.reset();
      m_AudioStream->AttachZrtpConfig(m_AudioZrtp.config);
      MakeZrtpEndpoint(false);
      m_AudioStream->AttachZrtp(m_AudioZrtp.endpoint);
    }
  }
  {
    std::lock_guard<std::mutex> lock(GetMutex());
    if (IsRecordingStarted()) onRecordingStarted();
  }

  if ((flags & kStreamHold) != 0 && m_AudioStream->Hold() != 0) return OnCreateRtpStreamFailed(-2, "RtpStream::Hold failed!");
  if (m_AudioStream->Start() != 0) return OnCreateRtpStreamFailed(-2, "RtpStream::Start failed!");
  if (m_ZrtpEnabled && m_AudioZrtp.endpoint && output) m_AudioZrtp.endpoint->start();

  m_AudioStream->Preconditions() = preconditions;
  return 0;
}

bool SipCall::CanSendOnRingingStream() const {
  // Keys (SDES or ZRTP) are set up with a new session, and a moved address needs its socket.
  return GetDirection() == 0 && m_AudioStream->IsCreated() && !m_AudioStream->OutputEnabled() &&
         (m_UpdateFlags & (kUpdateAudioKeys | kUpdateAudioLocalAddr)) == 0 && m_SpareAudioSocket < 0 &&
         m_AudioSrtp.mode != 1 && !m_ZrtpEnabled;
}

int SipCall::SendOnRingingStream() {
  SCM_LOG(kDebug, "CreateRtpStream: The ringing stream sends from now on");
  RtpStream& stream = *m_AudioStream;
  stream.SetRemoteDestination(m_RemoteAudioAddr);
  stream.SetRemoteRtcpPort(m_RemoteRtcpPort[kMediaAudio]);
  stream.SetRemoteTelEvent(m_RemoteTelEventPayloadType);
  stream.SetEncoder(m_AudioEncoder.get(), m_AudioSendPayloadType);
  m_UpdateFlags &= ~kUpdateAudioEncoder;
  if ((m_UpdateFlags & kUpdateAudioDecoders) != 0) {
    // The answer renumbered the list: the stream decodes by the new numbers.
    stream.Stop();
    if (stream.ResetDecoders(GetCodecList().get()) != 0) {
      return OnCreateRtpStreamFailed(-2, "RtpStream::ResetDecoders failed!");
    }
    m_UpdateFlags &= ~kUpdateAudioDecoders;
  }
  stream.SetMixType(GetMixType());
  stream.SetStreamMixer(GetStreamMixer());
  if (stream.StartSending() != 0) return OnCreateRtpStreamFailed(-2, "RtpStream::StartSending failed!");
  return 0;
}

int SipCall::DestroyRtpStream() {
  SCM_LOG(kInfo, "DestroyRtpStream: " << *this);
  m_AudioStream.reset();
  return 0;
}

int SipCall::CreateVideoStream(bool force, bool hasOutput) {
  SCM_LOG(kInfo, "CreateVideoStream: " << *this << ", force= " << force << ", hasOutput= " << hasOutput);
  AutoPtr<CodecList>& codecs = GetCodecList();
  if (!HasVideoCodec(codecs)) return OnCreateVideoStreamFailed(-2, "No video codecs set!");
  if (hasOutput && !m_VideoEncoder) return OnCreateVideoStreamFailed(-2, "VideoEncoderProfile not set while requesting output!");

  CPreconditions preconditions("qos");
  RocTable rocs;
  std::vector<HeldVideoPacket> held;  // the old stream's since the peer's key frame
  if (m_VideoStream) {
    if (!force) {
      SCM_LOG(kDebug, "CreateVideoStream: Already created.");
      return 0;
    }
    preconditions = m_VideoStream->Preconditions();
    held = m_VideoStream->TakeHeldPackets();
    if (m_SpareVideoSocket < 0) {
      m_SpareVideoSocket = m_VideoStream->GetSocket();
      m_VideoStream->SetLocalAddr(m_LocalVideoAddr, -1);
    }
    if (m_VideoSrtp.mode == 1) rocs = m_VideoStream->SRTPGetStreamROC();
    DestroyVideoStream(false);
  }
  if (m_VideoResolution.GetType() == CIFResolution::UNKNOWN) return OnCreateVideoStreamFailed(-2, "No resolution set!");
  if (m_VideoCallback == nullptr && m_VideoFrameIYUVCallback == nullptr && m_VideoFrameRawCallback == nullptr) {
    return OnCreateVideoStreamFailed(-2, "Missing callback function!");
  }

  m_VideoEndpoint.reset();
  AutoPtr<VideoEndpointFactory> factory = GetVideoEndpointFactory();
  if (!factory || factory->CreateEndpoint(static_cast<int64_t>(GetCallId()), m_VideoEndpoint) != 0 || !m_VideoEndpoint) {
    return OnCreateVideoStreamFailed(-2, "Failed obtaining an endpoint!");
  }
  m_VideoEndpoint->SetOwnerId(static_cast<int64_t>(GetCallId()));
  m_VideoEndpoint->SetVideoFrameCbk(m_VideoCallback);
  m_VideoEndpoint->SetVideoFrameCbk2(m_VideoFrameIYUVCallback, m_VideoFrameIYUVContext);
  m_VideoEndpoint->SetVideoFrameRawCbk(m_VideoFrameRawCallback, m_VideoFrameRawContext);
  m_VideoEndpoint->ResetEncoder(m_VideoResolution, m_VideoBitrate);

  if (factory->CreateStream(hasOutput, &GetPendingEvents(), static_cast<int64_t>(GetCallId()), m_VideoResolution,
                            m_VideoBitrate, m_VideoEndpoint.get(), codecs.get(), m_VideoStream) != 0 ||
      !m_VideoStream) {
    return OnCreateVideoStreamFailed(-2, "VideoStream::Create failed!");
  }
  m_VideoStream->SetCollisionState(CollisionStateOf(GetRtpCollisionState()), kMaxCollisions);
  m_UpdateFlags &= ~(kUpdateVideoDecoders | kUpdateVideoLocalAddr);

  int socket = m_SpareVideoSocket;
  if (socket < 0) socket = RtpPortManager::GetInstance().GetAvailableSocket(m_LocalVideoAddr);
  m_SpareVideoSocket = -1;
  if (socket < 0) return OnCreateVideoStreamFailed(-2, NoPortReason().c_str());
  m_VideoStream->SetLocalAddr(m_LocalVideoAddr, socket);
  m_VideoStream->SetRemoteAddr(m_RemoteVideoAddr);
  m_VideoStream->SetRemoteRtcpPort(m_RemoteRtcpPort[kMediaVideo]);
  if (hasOutput) m_VideoStream->SetEncoder(m_VideoEncoder.get(), m_VideoSendPayloadType);
  if (m_VideoSrtp.mode == 1) {
    const int keyLength = m_VideoSrtp.remoteAttr.valid ? static_cast<int>(m_VideoSrtp.remoteAttr.keyLength) : kSrtpKeyLength;
    m_VideoStream->SetSrtpParams(m_VideoSrtp.tagLength, m_VideoSrtp.remoteKey, m_VideoSrtp.localKey, keyLength, rocs);
    m_UpdateFlags &= ~kUpdateVideoKeys;
  }
  m_VideoStream->SetRtcpFeedback(m_RtcpFbPermissions[kMediaVideo]);
  m_VideoStream->SetKeyFrameRequest(PictureFastUpdateRequest());
  if (!held.empty()) m_VideoStream->GiveHeldPackets(std::move(held));

  if (m_VideoStream->Create() != 0) return OnCreateVideoStreamFailed(-2, "VideoStream::Create failed!");
  if (m_VideoStream->Start() != 0) return OnCreateVideoStreamFailed(-2, "VideoStream::Start failed!");

  m_VideoEndpoint->SetReportedCodec(m_VideoEncoder ? m_VideoEncoder->CodecId() : -1);
  m_VideoEndpoint->Connect(m_VideoStream.get());
  m_VideoEndpoint->Start();
  // A stream made while the call is held (one left a conference with a hold, say) would
  // otherwise send pictures the held peer never asked for until the unhold. Held only once
  // the endpoint runs: a hold before its start is refused, the start then runs it, and the
  // unhold's second start fails the unhold.
  if (MediaHeld()) m_VideoStream->Hold();
  ApplyVideoZRTP();
  if (hasOutput) m_UpdateFlags &= ~kUpdateVideoEncoder;
  m_VideoStream->Preconditions() = preconditions;
  return 0;
}

int SipCall::DestroyVideoStream(bool releaseEncoder) {
  SCM_LOG(kInfo, "DestroyVideoStream: " << *this);
  if (m_VideoEndpoint) {
    m_VideoEndpoint->Stop();
    m_VideoEndpoint->Connect(nullptr);
    m_VideoEndpoint.reset();
  }
  if (m_VideoStream) {
    m_VideoStream.reset();
    if (releaseEncoder) m_VideoEncoder.reset();
    m_UpdateFlags &= ~kUpdateVideoEncoder;
  }
  m_VideoZrtp.endpoint.reset();
  m_VideoZrtp.link.reset();
  return 0;
}

void SipCall::UpdateStream() {
  switch (m_State) {
    case State::Hold:
    case State::Transfer:
    case State::IncomingHold:
    case State::IncomingTransfer:
    case State::IncomingReplace:
      // A held call sends nothing; the flags wait for the unhold.
      SCM_LOG(kInfo, "UpdateStream: Ignoring in state= " << StateName(m_State));
      return;
    default:
      break;
  }
  SCM_LOG(kInfo, "UpdateStream: updateFlags= " << m_UpdateFlags);
  if ((m_UpdateFlags & (kUpdateAudioKeys | kUpdateAudioEncoder | kUpdateAudioLocalAddr)) != 0) {
    CreateRtpStream(kStreamForce | kStreamOutput);
  }
  if (m_VideoWanted && !m_VideoOfferPending &&
      (m_UpdateFlags & (kUpdateVideoKeys | kUpdateVideoEncoder | kUpdateVideoLocalAddr)) != 0) {
    CreateVideoStream(true, true);
  }
  if ((m_UpdateFlags & (kUpdateAudioDecoders | kUpdateVideoDecoders)) != 0) ResetDecoders();
}

void SipCall::SetLocalAddrOf(bool video, const SocketAddress& address, bool addrOnly, bool releasePort) {
  SocketAddress& local = video ? m_LocalVideoAddr : m_LocalAudioAddr;
  int& spare = video ? m_SpareVideoSocket : m_SpareAudioSocket;
  SCM_LOG(kInfo, (video ? "SetVideoLocalAddr: newAddr= " : "SetLocalAddr: newAddr= ")
                     << NetworkHelper::ToTuple(address) << ", oldAddr= " << NetworkHelper::ToTuple(local)
                     << ", addrOnly= " << addrOnly << ", releasePort = " << releasePort);
  SocketAddress next = address;
  if (addrOnly) {
    if (address.family() == local.family() && NetworkHelper::SameAddress(address, local)) return;
    NetworkHelper::SetPort(NetworkHelper::GetPort(local), next);
  } else if (address.family() == local.family() && NetworkHelper::SameAddress(address, local) &&
             NetworkHelper::GetPort(address) == NetworkHelper::GetPort(local)) {
    return;
  }

  RtpPortManager& ports = RtpPortManager::GetInstance();
  const bool bindNew = !NetworkHelper::IsAnyAddress(next);
  if (releasePort || bindNew) {
    if (spare >= 0) ports.ReleaseSocket(spare);
    spare = -1;
  }
  if (!releasePort) {
    // The ports are kept (a replaced call goes on with them until its end): the stream keeps
    // its socket under the new address, and the next re-creation or its destruction closes
    // it. Handing it the address without its socket would drop the socket unclosed.
    if (video) {
      if (m_VideoStream) m_VideoStream->SetLocalAddr(next, m_VideoStream->GetSocket());
    } else if (m_AudioStream) {
      m_AudioStream->SetLocalAddr(next, m_AudioStream->Session().GetSocket());
    }
  }
  local = next;
  if (bindNew) spare = ports.GetAvailableSocket(local);
  m_UpdateFlags |= video ? kUpdateVideoLocalAddr : kUpdateAudioLocalAddr;
}

void SipCall::SetLocalAddr(const SocketAddress& address, bool addrOnly, bool releasePort) {
  SetLocalAddrOf(false, address, addrOnly, releasePort);
}

void SipCall::SetVideoLocalAddr(const SocketAddress& address, bool addrOnly, bool releasePort) {
  SetLocalAddrOf(true, address, addrOnly, releasePort);
}

}  // namespace qtx
