// Setting up, answering and ending a SIP call (sip_call.h): the media of a new incoming or
// outgoing call, ringing, early media, accepting and hanging up. SIP thread or an engine
// entry, under the manager's mutex; stack exceptions are caught here.
#include <exception>

#include "engine/net/nat64_detector.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/stream_teardown.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"

namespace qtx {

int SipCall::StartIncoming() {
  if (m_State != State::Idle || GetRemoteName().empty()) return -2;
  SetState(State::IncomingStart);
  // Receives, but sends nothing until the call is accepted.
  int result = CreateRtpStream(kStreamForce | kStreamHold);
  if (result != 0) return result;
  PostEvent(new CCallSecurityLevel(GetCallId(), kMediaAudio, kSecurityNone));
  if (m_VideoWanted) {
    result = CreateVideoStream(true, false);
    if (result != 0) return result;
    PostEvent(new CCallSecurityLevel(GetCallId(), kMediaVideo, kSecurityNone));
  }
  SetState(State::IncomingStart);
  return 0;
}

int SipCall::StartOutgoing(const char* remoteName) {
  if (remoteName == nullptr || m_State != State::Idle) return -2;
  SetRemoteName(remoteName);
  SetState(State::OutgoingStart);
  int result = CreateRtpStream(kStreamForce | kStreamHold);
  if (result != 0) return result;
  PostEvent(new CCallSecurityLevel(GetCallId(), kMediaAudio, kSecurityNone));
  if (!m_VideoWanted) return 0;
  result = CreateVideoStream(true, false);
  PostEvent(new CCallSecurityLevel(GetCallId(), kMediaVideo, kSecurityNone));
  return result;
}

int SipCall::Ring() {
  if (GetDirection() != 0) {
    if (m_State != State::Idle && m_State != State::OutgoingStart) return -2;
    SetState(State::OutgoingRinging);
    return 0;
  }
  if (m_State != State::Idle && m_State != State::IncomingStart) return -2;
  SetState(State::IncomingRinging);
  sip::ServerInviteSession* session = GetServerInviteSession();
  if (session == nullptr) return 0;
  try {
    // With preconditions the answer goes out in the 180 (RFC 3312 §5: the peer needs it to
    // reserve its side before we are alerted to be answered).
    if (m_Preconditions && session->hasPendingRemoteOffer() && m_LocalSdp) {
      session->provideAnswer(*LocalSdpForSending());
      session->provisional(180, true);
    } else {
      session->provisional(180, false);
    }
  } catch (const std::exception& e) {
    SCM_LOG(kError, "Ring: Failed to send provisional: " << e.what());
  }
  return 0;
}

int SipCall::StartEarlyMedia() {
  if (m_State != State::Idle && m_State != State::OutgoingStart && m_State != State::OutgoingRinging) return -2;
  SetState(State::EarlyMedia);
  UpdateStream();
  PostEvent(new CCallEarlyMedia(GetCallId(), GetAudioCodecId()));
  m_AcceptedEventPosted = true;
  if (m_AudioSrtp.mode == 1) PostSdesLevels();
  return 0;
}

int SipCall::Accept() {
  int result = Call::Accept();
  if (result != 0) return result;

  if (GetDirection() != 0) {
    switch (m_State) {
      case State::Idle:
      case State::OutgoingStart:
      case State::OutgoingRinging:
      case State::EarlyMedia:
        break;
      default:
        SCM_LOG(kDebug, "Accept: Nothing to do in state= " << StateName(m_State));
        return 0;
    }
    SetState(State::Connected);
    UpdateStream();
    PostEvent(new CCallAccepted(GetCallId(), GetAudioCodecId(), 1));
    m_AcceptedEventPosted = true;
    if (m_AudioSrtp.mode == 1) PostSdesLevels();
    return 0;
  }

  switch (m_State) {
    case State::Idle:
    case State::IncomingStart:
    case State::IncomingRinging:
    case State::IncomingReplace:
    case State::IncomingNoOffer:
      break;
    default:
      SCM_LOG(kDebug, "Accept: Nothing to do in state= " << StateName(m_State));
      return 0;
  }

  std::shared_ptr<SipUser> account = GetSipUser();
  if (account && NetworkHelper::IsAnyAddress(m_PublicAudioAddr)) {
    const bool allowed = !account->UseIPv6() || m_Nat64InUse;
    std::shared_ptr<StunServer> stun = allowed ? account->GetStunServer() : nullptr;
    StunPort* entry = nullptr;
    if (stun && stun->IsStunEnabled() &&
        (stun->GetStunState() == AddressAcquired || stun->GetStunState() == AddressProbing) &&
        stun->GetStunNetworkType() == 7) {
      entry = stun->FindStunPort(GetAudioSocket(), true);
    }
    SocketAddress received;
    if (entry != nullptr) {
      m_PublicAudioAddr = entry->publicAddress;
      SDPGen(sip::Data::Empty, sip::Data::Empty);
      stun->RemoveStunPort(entry);
    } else if (allowed && account->m_RportMedia && account->GetReceivedAddress(received)) {
      SCM_LOG(kDebug, "Accept: Using rport received address for RTP");
      m_PublicAudioAddr = received;
      NetworkHelper::SetPort(NetworkHelper::GetPort(m_LocalAudioAddr), m_PublicAudioAddr);
      SDPGen(sip::Data::Empty, sip::Data::Empty);
    }
  }

  const State before = m_State;
  const State previous = m_PreviousState;
  SetState(State::Connected);
  UpdateStream();

  // A failure below leaves the call where it was, so that the manager's rejection that
  // follows still reaches the peer as a final response to its INVITE.
  auto fail = [&](const char* text) {
    if (text != nullptr) SCM_LOG(kError, text);
    SetState(before);
    m_PreviousState = previous;
    return -2;
  };
  if (!m_LocalSdpGenerated || !m_LocalSdp) return fail("Accept: Invalid SDP!");
  sip::ServerInviteSession* session = GetServerInviteSession();
  if (session == nullptr) return fail("Accept: Invalid server session handle!");
  try {
    if (m_OfferRequired) {
      session->provideOffer(*LocalSdpForSending());
      session->accept(200);
    } else {
      const sip::InviteSession::State s = session->state();
      if (s == sip::InviteSession::UAC_Start || s == sip::InviteSession::UAC_Early) {
        return fail("Accept: Session is in early state and OfferRequired was not called!");
      }
      if (session->hasPendingRemoteOffer()) session->provideAnswer(*LocalSdpForSending());
      session->accept(200);
    }
  } catch (const std::exception& e) {
    SCM_LOG(kError, "Accept: accept failed: " << e.what());
    return fail(nullptr);
  }
  return 0;
}

void SipCall::HandOverRtpStream() {
  if (!m_AudioStream) return;
  // ZRTP's callbacks run on the stream's thread and reach this call: such a stream ends here,
  // its thread joined before the call can go.
  if (m_AudioZrtp.endpoint) {
    DestroyRtpStream();
    return;
  }
  SCM_LOG(kInfo, "HandOverRtpStream: " << *this);
  // The call may be gone before the teardown is done.
  m_AudioStream->DetachEvents();
  // It sends nothing more and its thread parks now, ready for the next call's stream: waiting
  // for the teardown thread to stop it, calls set up meanwhile made threads of their own.
  m_AudioStream->EndThread();
  // The teardown joins the thread, then sends the RTCP BYE (RFC 3550 §6.6: after the last RTP
  // packet) and gives the socket back to the port manager. The job holds the only reference:
  // a copy kept here would end the stream on this thread whenever the teardown ran first.
  std::shared_ptr<RtpStream> stream(std::move(m_AudioStream));
  StreamTeardown::GetInstance().Post([stream = std::move(stream)]() mutable { stream.reset(); });
}

int SipCall::Hangup(int32_t status, int32_t removeStunPorts) {
  SCM_LOG(kInfo, "Hangup: callId= 0x" << std::hex << GetCallId());
  if (m_State == State::Hangup) return 0;
  SetState(State::Hangup);

  std::shared_ptr<SipUser> account = GetSipUser();
  std::shared_ptr<StunServer> stun = account ? account->GetStunServer() : nullptr;
  if (stun) {
    for (int socket : {GetAudioSocket(), GetVideoSocket()}) {
      if (socket == -1) continue;
      StunPort* entry = stun->FindStunPort(socket, false);
      // The call still waited for its port: what it would have announced goes out now, so the
      // application hears of the call it then sees end.
      if (entry != nullptr && !entry->handled && entry->event) {
        PostEvent(entry->event.release());
        entry->handled = true;
      }
      if (removeStunPorts != 0) stun->RemoveStunPort(socket);
    }
  }

  if (GetDtmfSender() != nullptr) GetDtmfSender()->Clear();
  HandOverRtpStream();
  DestroyVideoStream(true);

  if (sip::InviteSession* session = GetInviteSession()) {
    const bool unanswered = GetDirection() == 0 && static_cast<int32_t>(m_PreviousState) <= 5;
    if (unanswered && status >= 1) {
      try {
        session->reject(status);
      } catch (const std::exception& e) {
        SCM_LOG(kError, "Hangup: reject failure: " << e.what());
      }
    } else {
      try {
        session->end();
      } catch (const std::exception& e) {
        SCM_LOG(kError, "Hangup: end failed: " << e.what());
      }
    }
    return 0;
  }
  if (auto* set = dynamic_cast<AppDialogSet*>(GetDialogSet())) {
    set->End();
    return 0;
  }
  SCM_LOG(kError, "Hangup: Invalid invite session");
  return 0;
}

}  // namespace qtx
