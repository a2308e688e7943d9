// Hold, unhold and music on hold of a SIP call (sip_call.h): the local hold by an "inactive"
// re-offer, its media held only once the peer takes it; music on hold in its place when the
// call's music service is on; the hold of a call its peer is transferring, and the peer's hold
// and resume. SIP thread or an engine entry, under the manager's mutex.
#include <chrono>
#include <exception>

#include "engine/audio/audio_manager.h"
#include "engine/audio/music_server.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"

namespace qtx {

namespace {

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The account's STUN server when it keeps public ports open for us: discovery done on a
// network whose mapping does not depend on the destination.
std::shared_ptr<StunServer> KeepAliveStun(const std::shared_ptr<SipUser>& account) {
  std::shared_ptr<StunServer> stun = account ? account->GetStunServer() : nullptr;
  if (!stun || !stun->IsStunEnabled()) return nullptr;
  const StunState state = stun->GetStunState();
  if ((state != AddressAcquired && state != AddressProbing) || stun->GetStunNetworkType() != 7) return nullptr;
  return stun;
}

}  // namespace

void SipCall::HoldMedia() {
  if (GetDtmfSender() != nullptr) GetDtmfSender()->Clear();
  if (m_AudioStream) m_AudioStream->Hold();
  if (m_VideoStream) m_VideoStream->Hold();
}

bool SipCall::MediaHeld() const {
  // Our hold counts once the peer took it: a stream made while it is asked sends meanwhile.
  auto held = [this](State s) { return (s == State::Hold && m_HoldTaken) || s == State::IncomingHold; };
  if (held(m_State) || m_HeldInTransfer) return true;
  return (m_State == State::Transfer || m_State == State::IncomingTransfer) && held(m_PreviousState);
}

void SipCall::HoldTaken() {
  // Until the peer's answer the old session stands (RFC 3264 §8; a refused re-INVITE leaves
  // it as it was, RFC 6141): held before, the media of a hold the peer never took would be
  // silent on both sides while the call reads as not held.
  m_HoldTaken = true;
  HoldMedia();
  std::shared_ptr<SipUser> account = GetSipUser();
  if (std::shared_ptr<StunServer> stun = KeepAliveStun(account); stun && !NetworkHelper::IsAnyAddress(m_PublicAudioAddr)) {
    // Nothing flows while held: the keep-alive keeps the public port the peer will resume to.
    std::unique_ptr<IEvent> none;
    stun->AddStunPort(static_cast<int64_t>(account->GetId()), GetAudioSocket(), SteadyNowNs(), KeepAlive, -1, none);
  }
}

int SipCall::Hold() {
  if (GetMusicService()) {
    SCM_LOG(kInfo, "Hold: Doing MOH instead");
    return MusicHold();
  }
  switch (m_State) {
    case State::OutgoingStart:
    case State::OutgoingRinging:
    case State::EarlyMedia:
    case State::IncomingHold:
      // Noted only: the media are muted now (not as the user's mute) and the hold is sent
      // once the call is connected.
      if (!IsLocalMuted()) {
        MuteLocal(1);
        ClearMuteFlags(kMuteLocalRequested);
      }
      if (!IsRemoteMuted()) {
        MuteRemote(1);
        ClearMuteFlags(kMuteRemoteRequested);
      }
      m_HoldPending = true;
      return 1;
    case State::Connected:
      break;
    case State::IncomingTransfer:
      return HoldInTransfer();
    default:
      SCM_LOG(kError, "Hold: Invalid state= " << StateName(m_State));
      return -2;
  }

  // The state says the hold is asked (its offer out); the media follow the peer's answer
  // (HoldTaken).
  SetState(State::Hold);
  m_HoldTaken = false;
  PrepareHoldOffer();
  m_HoldPending = false;
  SDPGen(sip::Data::Empty, sip::Data::Empty);

  // A hold the stack cannot send is a failed hold: the call stays as it was, the completion
  // reports the failure at once and a transfer waiting for the hold's answer is dropped.
  sip::InviteSession* session = GetInviteSession();
  if (session == nullptr) {
    SCM_LOG(kError, "Hold: SIP-level hold failed: no invite session");
  } else {
    try {
      session->provideOffer(*LocalSdpForSending());
      return 0;
    } catch (const std::exception& e) {
      SCM_LOG(kError, "Hold: SIP-level hold failed: " << e.what());
    }
  }
  ClearPendingTransfer();
  KeepStateAfterRefusedHold();
  return -2;
}

int SipCall::HoldInTransfer() {
  // The peer hands the call over to a new call of ours, and the transfer's outcome ends it or
  // gives it back: no re-INVITE crosses that. The media stop here so that only the new call
  // is heard, as the host, told held, expects.
  if (m_HeldInTransfer) {
    SCM_LOG(kError, "Hold: already held in the peer's transfer");
    return -2;
  }
  m_HeldInTransfer = true;
  HoldMedia();
  PostReinviteEvent(0);
  return 0;
}

int SipCall::Unhold() {
  // A REFER cannot be called back (RFC 3515): once it is out the peer may be calling the
  // target already, so the call resumes only when the transfer's outcome says it failed.
  if (m_State == State::Transfer) {
    SCM_LOG(kError, "Unhold: the transfer's REFER is out, the call waits for its outcome");
    return -2;
  }
  // Taken back before its REFER went out: the transfer waiting for the hold's answer is dropped.
  ClearPendingTransfer();
  if (m_MusicOnHold) {
    SCM_LOG(kInfo, "Unhold: Resuming from MOH instead");
    return MusicUnhold();
  }
  if (m_HeldInTransfer) {
    // Ours only: media the peer's own hold keeps held stay so.
    m_HeldInTransfer = false;
    if (!MediaHeld()) {
      if (m_AudioStream && m_AudioStream->Unhold() != 0) SCM_LOG(kError, "Unhold: RtpStream::Unhold failed!");
      if (m_VideoStream && m_VideoStream->Unhold() != 0) SCM_LOG(kError, "Unhold: VideoStream::Unhold failed!");
    }
    PostReinviteEvent(0);
    return 0;
  }
  int result = DoUnhold(true);
  if (result != 0) {
    const int32_t state = static_cast<int32_t>(m_State);
    // Not held (a hold not yet sent, or one the peer refused): nothing to resume.
    if ((state >= 1 && state <= 5) || m_State == State::IncomingHold || m_State == State::Connected) {
      SCM_LOG(kInfo, "Unhold: resetting hold flag for state " << StateName(m_State));
      m_HoldPending = false;
      result = 0;
      // Nothing goes to the peer, so nothing will complete later: the unhold is done now.
      PostReinviteEvent(0);
    } else {
      SCM_LOG(kError, "Unhold: failed to unhold, state= " << StateName(m_State));
    }
  } else {
    if (m_LocalSdp) {
      SetDirection(kDirSendRecv);
      if (m_LocalAudioAddr.isV4() && !m_ForceRFC3264) SetSdpConnectionAddress(*m_LocalSdp);
      RaiseSdpVersion();
    }
    std::shared_ptr<SipUser> account = GetSipUser();
    if (std::shared_ptr<StunServer> stun = KeepAliveStun(account); stun && !NetworkHelper::IsAnyAddress(m_PublicAudioAddr)) {
      if (StunPort* entry = stun->FindStunPort(GetAudioSocket(), false)) {
        if (entry->resolved) m_PublicAudioAddr = entry->publicAddress;
        stun->RemoveStunPort(entry);
      }
    }
    sip::InviteSession* session = GetInviteSession();
    const sip::SdpContents* offer = m_LocalSdp ? LocalSdpForSending() : nullptr;
    if (session == nullptr || offer == nullptr) {
      SCM_LOG(kError, "Unhold: SIP-level unhold failed: " << (session == nullptr ? "no invite session" : "no SDP"));
      result = -2;
    } else {
      try {
        session->provideOffer(*offer);
        result = 0;
      } catch (const std::exception& e) {
        SCM_LOG(kError, "Unhold: SIP-level unhold failed: " << e.what());
        result = -2;
      }
    }
    if (result != 0) PostReinviteEvent(-2);
  }
  if (m_AudioStream) {
    // Undo the mutes of a hold noted before the call was connected, not the user's own.
    if (IsLocalMuted() && !IsLocalMuteRequested()) MuteLocal(0);
    if (IsRemoteMuted() && !IsRemoteMuteRequested()) MuteRemote(0);
  }
  return result;
}

int SipCall::DoUnhold(bool localSide) {
  const int32_t base = static_cast<int32_t>(m_State) & ~1;
  if (base != static_cast<int32_t>(localSide ? State::Hold : State::IncomingHold)) return -2;
  const State held = m_State;
  const State before = m_PreviousState;
  const bool taken = m_HoldTaken;
  // A stream that cannot resume leaves the call held, its streams too: resumed in part, the
  // call would be told held while some of its media flow.
  auto fail = [&](int r, const char* text) {
    SCM_LOG(kError, text);
    m_State = held;
    m_PreviousState = before;
    m_HoldTaken = taken;
    HoldMedia();
    return r;
  };
  SetState(State::Connected);
  if (localSide) m_HoldTaken = false;
  if (m_AudioStream) {
    const int r = m_AudioStream->Unhold();
    if (r != 0) return fail(r, "DoUnhold: RtpStream::Unhold failed!");
  } else {
    const int r = CreateRtpStream(kStreamOutput);
    if (r != 0) return fail(r, "DoUnhold: CreateRtpStream failed!");
  }
  if (m_VideoWanted) {
    const int r = m_VideoStream ? m_VideoStream->Unhold() : CreateVideoStream(false, true);
    if (r != 0) return fail(r, "DoUnhold: CreateVideoStream failed!");
  }
  return 0;
}

void SipCall::KeepStateAfterRefusedHold() {
  // The media were never held (HoldTaken): only the state and the description go back.
  if (m_State == State::Hold) {
    SetState(State::Connected);
    m_HoldTaken = false;
    SetDirection(kDirSendRecv);
  }
  PostReinviteEvent(-2);
}

void SipCall::KeepStateAfterRefusedUnhold() {
  if (m_State == State::Connected) {
    SetState(State::Hold);
    HoldMedia();
    SetDirection(kDirInactive);
  }
  PostReinviteEvent(-2);
}

int SipCall::MusicHold() {
  if (m_MusicOnHold) {
    SCM_LOG(kError, "MusicHold: already on music hold");
    return -2;
  }
  SwitchMusic(true);
  SCM_LOG(kDebug, "MusicHold: now using music service");
  PostReinviteEvent(0);
  return 0;
}

int SipCall::MusicUnhold() {
  if (!m_MusicOnHold) {
    SCM_LOG(kError, "MusicUnhold: not on music hold");
    return -2;
  }
  SwitchMusic(false);
  SCM_LOG(kDebug, "MusicUnhold: no longer using music service");
  PostReinviteEvent(0);
  return 0;
}

void SipCall::SwitchMusic(bool on) {
  // The peer keeps receiving RTP: the stream's source becomes the music server, or the call's
  // own mixer again. Nothing is sent in SIP.
  m_MusicOnHold = on;
  if (!m_AudioStream) {
    SCM_LOG(kError, (on ? "MusicHold: no stream to switch" : "MusicUnhold: no stream to switch"));
  } else if (m_State == State::EarlyMedia || m_State == State::Connected) {
    if (on) {
      m_AudioStream->SetStreamMixer(AutoPtr<audio::StreamMixer>(audio::Manager::GetInstance().GetMusicServer().get()));
    } else {
      m_AudioStream->SetStreamMixer(GetStreamMixer());
    }
  } else if (on) {
    SCM_LOG(kDebug, "MusicHold: not switching in state " << StateName(m_State));
  } else {
    SCM_LOG(kError, "MusicUnhold: not switching in state " << StateName(m_State));
  }
}

int SipCall::RemoteHold() {
  if (m_State != State::Connected) return -2;
  SetState(State::IncomingHold);
  HoldMedia();
  // The answer to the peer's hold offer says "inactive".
  SetDirection(kDirInactive);
  return 0;
}

int SipCall::RemoteUnhold() {
  const int result = DoUnhold(false);
  if (result == 0) SetDirection(kDirSendRecv);
  return result;
}

int SipCall::LocalHold(int32_t flag) {
  if (m_State != State::Connected) return -2;
  SetState(flag == 1 ? State::Hold : State::IncomingHold);
  HoldMedia();
  return 0;
}

}  // namespace qtx
