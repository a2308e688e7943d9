// Refresh and DTMF of a SIP call (sip_call.h): a new offer for the same media, optionally
// after moving the RTP sockets to the current local address, and one DTMF digit by the band
// the account selects (in-band audio, RFC 4733 events, or SIP INFO with dtmf-relay). SIP
// thread or an engine entry, under the manager's mutex.
#include <exception>

#include "engine/audio/audio_manager.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/DtmfRelayContents.h"

namespace qtx {

namespace {

constexpr uint16_t kRtpEventDurationMs = 120;
constexpr int kInfoDurationMs = 250;

}  // namespace

int SipCall::Refresh(int32_t refreshAddrPorts) {
  SCM_LOG(kInfo, "Refresh: " << *this << ", id= 0x" << std::hex << GetCallId() << std::dec
                             << ", refreshAddrPorts= " << (refreshAddrPorts != 0 ? 1 : 0));
  if (m_State == State::Hangup) {
    SCM_LOG(kError, "CallRefresh: Not acceptible in state " << StateName(m_State));
    return -2;
  }
  std::shared_ptr<SipUser> account = GetSipUser();
  bool send = RefreshOffers();
  // A held call keeps its state (and so its description's direction).
  const bool enterRefresh = m_State == State::Connected;
  switch (m_State) {
    case State::OutgoingStart:
    case State::OutgoingRinging:
    case State::EarlyMedia:
    case State::Refresh:
    case State::OutgoingVideo:
      // Only an UPDATE can carry it in an early or pending dialog (RFC 3311).
      send = account && account->m_Preconditions;
      break;
    default:
      break;
  }

  if (refreshAddrPorts != 0) {
    SocketAddress source;
    NetworkHelper::determineSourceAddress(source, m_RemoteAudioAddr);
    SetLocalAddr(source, true, true);
    if (m_VideoWanted) {
      SocketAddress videoSource;
      NetworkHelper::determineSourceAddress(videoSource, m_RemoteVideoAddr);
      SetVideoLocalAddr(videoSource, true, true);
    }
    std::unique_ptr<IEvent> none;
    const int stun = ResolveCallRTPAddrPorts(RefreshCall, none);
    if (stun == -2) {
      SCM_LOG(kDebug, "Refresh: Starting STUN port resolve failed, continuing with the call, silently ignoring the STUN!");
    } else if (stun == 1) {
      SCM_LOG(kDebug, "Refresh: Waiting for STUN port resolution.");
      return 0;
    }
  }

  // Also when nothing is sent: the description stays current for the next offer or answer.
  // Its origin version is the one after the last sent, so an unsent one costs no number.
  SDPGen(sip::Data::Empty, sip::Data::Empty);
  if (!send) {
    // The INVITE named the address the phone had: the peer's answer, its ACK's dialog and its
    // media would keep it for the whole call.
    const bool ringingOut =
        m_State == State::OutgoingStart || m_State == State::OutgoingRinging || m_State == State::EarlyMedia;
    if (refreshAddrPorts != 0 && ringingOut) m_RefreshWhenAnswered = true;
    return 0;
  }

  sip::InviteSession* session = GetInviteSession();
  if (session == nullptr) {
    SCM_LOG(kError, "CallRefresh: No InviteSession for call= 0x" << std::hex << GetCallId());
    return -2;
  }
  SetPendingReinviteEvent(new CCallRefreshCompleted(GetCallId(), 0));
  try {
    session->provideOffer(*LocalSdpForSending());
  } catch (const std::exception& e) {
    SCM_LOG(kError, "CallRefresh: Failed to refresh call= 0x" << std::hex << GetCallId() << std::dec
                                                              << ", failure= " << e.what());
    // Nothing will complete this refresh later: the application hears of the failure now.
    PostReinviteEvent(-2);
    return -2;
  }
  UpdateStream();
  if (enterRefresh) SetState(State::Refresh);
  return 0;
}

bool SipCall::RefreshOffers() const {
  // A held call moves too, still held: its description keeps the direction the hold set, with
  // the new address; left out, the peer's resume and BYE went to the gone one.
  return m_State == State::Connected || m_State == State::Hold || m_State == State::IncomingHold ||
         m_State == State::Transfer;
}

bool SipCall::RingsOutUnheard() const {
  if (m_State != State::OutgoingStart && m_State != State::OutgoingRinging && m_State != State::EarlyMedia) return false;
  SocketAddress sentBy;
  // A name, or no response yet: nothing says the answer is lost.
  if (m_InviteSentBy.empty() || !NetworkHelper::ParseAddress(m_InviteSentBy, sentBy, true)) return false;
  return !NetworkHelper::IsHostAddress(sentBy);
}

int SipCall::SendDTMF(int32_t digit) {
  std::shared_ptr<SipUser> account = GetSipUser();
  const int32_t band = account ? account->GetDtmfBand() : 1;
  if (band != 0 && (digit < audio::DTMF_0 || digit > audio::DTMF_D)) {
    SCM_LOG(kError, "SendDTMF: invalid digit " << digit);
    return -2;
  }
  switch (band) {
    case 0:
      return GetDtmfSender() != nullptr ? GetDtmfSender()->AddDigit(digit) : -2;
    case 1: {
      if (!m_AudioStream) return -2;
      const int result = m_AudioStream->WriteDTMF(static_cast<uint8_t>(digit), kRtpEventDurationMs);
      if (result != 0) return result;
      audio::Manager::GetInstance().PlayDTMF(static_cast<uint32_t>(digit), GetDtmfAutoplay());
      PostEvent(new CCallDTMFResult(GetCallId(), 0));
      return 0;
    }
    case 2: {
      sip::InviteSession* session = GetInviteSession();
      if (session == nullptr || !session->isConnected()) return -2;
      try {
        session->info(sip::DtmfRelayContents(digit, kInfoDurationMs, m_SipInfoSymbolic));
      } catch (const std::exception& e) {
        SCM_LOG(kError, "SendDTMF: info failed: " << e.what());
        return -2;
      }
      audio::Manager::GetInstance().PlayDTMF(static_cast<uint32_t>(digit), GetDtmfAutoplay());
      return 0;
    }
    default:
      return -2;
  }
}

}  // namespace qtx
