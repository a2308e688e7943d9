// Hold, QUELCH and DTMF of an IAX2 call (iax2_call.h). IAX2 holds with QUELCH (the peer
// stops its voice) and resumes with UNQUELCH; with the music service on, the call is held by
// moving its stream to the music server and nothing is sent. A QUELCH that cannot go out yet
// (the call rings out, or the peer holds us) is owed and sent by CheckQuelch, and the hold
// is told then; an incoming call not yet answered refuses a hold.
#include "engine/audio/audio_manager.h"
#include "engine/call/user.h"
#include "engine/core/sip_events.h"
#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_client.h"
#include "utils/base/logger.h"

#define HOLD_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {
namespace {

enum class HoldGroup { RingingOut, RingingIn, Answered, Transferring, Ending, Unhandled };

HoldGroup GroupOf(Iax2Call::State state) {
  switch (state) {
    case Iax2Call::CALL2_IDLE:
    case Iax2Call::CALL2_RESOLVING:
    case Iax2Call::CALL2_DIAL:
    case Iax2Call::CALL2_ACCEPTED:
    case Iax2Call::CALL2_EARLY: return HoldGroup::RingingOut;
    case Iax2Call::CALL2_INCOMING:
    case Iax2Call::CALL2_INCOMING_ACCEPTED: return HoldGroup::RingingIn;
    case Iax2Call::CALL2_ANSWERED: return HoldGroup::Answered;
    case Iax2Call::CALL2_TRANSFER:
    case Iax2Call::CALL2_INCOMING_TRANSFER:
    case Iax2Call::CALL2_OPTIMIZE:
    case Iax2Call::CALL2_OPTIMIZE_SLAVE: return HoldGroup::Transferring;
    case Iax2Call::CALL2_CLOSING:
    case Iax2Call::CALL2_CLOSED: return HoldGroup::Ending;
    default: return HoldGroup::Unhandled;
  }
}

}  // namespace

int Iax2Call::Hold() {
  HOLD_LOG(kDebug, "Iax2Call::Hold: call= " << AsHandle(GetCallId()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  const int result = DoHold();
  if (result != 0) return result;
  // A call ringing out, or held by its peer, sends its QUELCH later: completed now, the hold
  // would read as done with nothing sent. It is completed when the QUELCH goes (CheckQuelch).
  const HoldGroup group = GroupOf(m_State);
  if (m_QuelchPostponed && (group == HoldGroup::RingingOut || group == HoldGroup::Answered)) {
    HOLD_LOG(kDebug, "Iax2Call::Hold: completed once the QUELCH goes out");
    m_HoldCompletionOwed = true;
    return 0;
  }
  HOLD_LOG(kDebug, "Iax2Call::Hold: sending completion event");
  PostEvent(new CCallHoldCompleted(GetCallId(), 0));
  return 0;
}

int Iax2Call::DoHold() {
  HOLD_LOG(kDebug, "Iax2Call::DoHold: call= " << AsHandle(GetCallId()));
  if (GetMusicService()) {
    if (m_Media) {
      HOLD_LOG(kDebug, "Iax2Call:DoHold: doing music hold");
      m_Media->SwitchToMoh();
    }
    return 0;
  }
  const HoldGroup group = GroupOf(m_State);
  if (group == HoldGroup::Ending) return 0;
  if (group == HoldGroup::RingingIn) {
    // Nothing is agreed with the caller before our ANSWER: as a SIP call not yet answered,
    // it is held once answered, not before.
    HOLD_LOG(kError, "Iax2Call::DoHold: an incoming call not answered yet cannot be held");
    return -2;
  }
  if (group == HoldGroup::Unhandled) {
    HOLD_LOG(kError, "Iax2Call::DoHold: unhandled state " << static_cast<int>(m_State));
    return -2;
  }
  m_LocalHold = true;
  if (m_Media) m_Media->Stop();
  if (group == HoldGroup::Answered && !m_RemoteHold && m_Client) return m_Client->DoCallQuelch();
  // Ringing out, the QUELCH waits for the ANSWER: until then the peer has not taken the
  // call, and a hold it took while ringing would be no hold of an answered call.
  HOLD_LOG(kDebug, "Iax2Call:DoHold: postponing QUELCH");
  m_QuelchPostponed = true;
  return 0;
}

int Iax2Call::Unhold() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  HOLD_LOG(kDebug, "Iax2Call::Unhold: call= " << AsHandle(GetCallId()));
  const int result = DoUnhold();
  if (result == 0) {
    HOLD_LOG(kDebug, "Iax2Call::Unhold: sending completion event");
    PostEvent(new CCallUnholdCompleted(GetCallId(), 0));
  }
  return result;
}

void Iax2Call::StartMedia() {
  if (m_Media && m_Client) m_Media->Start(m_Client->GetCommandQueue(), static_cast<int>(GetMixType()));
}

int Iax2Call::DoUnhold() {
  HOLD_LOG(kDebug, "Iax2Call::DoUnhold: call= " << AsHandle(GetCallId()));
  if (m_Media && m_Media->IsOnMoh()) {
    HOLD_LOG(kDebug, "Iax2Call::DoUnhold: retrieving music hold");
    m_Media->SwitchToMainMixer();
    return 0;
  }
  const HoldGroup group = GroupOf(m_State);
  if (group == HoldGroup::Ending) return 0;
  if (group == HoldGroup::Unhandled) {
    HOLD_LOG(kError, "Iax2Call::DoUnhold: unhandled state " << static_cast<int>(m_State));
    return -2;
  }
  // A hold not sent yet is dropped: nothing went out, so nothing is owed or told for it.
  m_HoldCompletionOwed = false;
  if (group == HoldGroup::RingingIn) {
    HOLD_LOG(kDebug, "Iax2Call::DoUnhold: not held before the answer");
    return 0;
  }
  const bool wasHeld = m_LocalHold;
  m_LocalHold = false;
  if (group == HoldGroup::RingingOut) {
    // Only early media were flowing before the answer; the answer starts the rest.
    if (wasHeld && m_State == CALL2_EARLY && !m_RemoteHold) StartMedia();
  } else if (m_Media && !m_RemoteHold && m_Client) {
    // A media without a negotiated codec logs and stays stopped.
    StartMedia();
    if (group == HoldGroup::Answered) return m_Client->Unquelch();
  } else {
    HOLD_LOG(kDebug, "Iax2Call::DoUnhold: not sending UNQUELCH");
  }
  HOLD_LOG(kDebug, "Iax2Call:DoUnhold: clearing QUELCH flag");
  m_QuelchPostponed = false;
  return 0;
}

int Iax2Call::DoRemoteUnhold() {
  HOLD_LOG(kDebug, "Iax2Call:DoRemoteUnhold id= " << AsHandle(GetCallId()));
  const bool wasHeld = m_RemoteHold || m_LocalHold;
  m_RemoteHold = false;
  PostEvent(new CCallUnhold(GetCallId()));
  if (m_LocalHold) {
    CheckQuelch();
    return 0;
  }
  if (wasHeld) {
    if (m_Media && m_Client) {
      StartMedia();
    } else {
      HOLD_LOG(kError, "Iax2Call::DoRemoteUnhold: can't start media");
    }
  }
  return 0;
}

bool Iax2Call::CheckQuelch() {
  HOLD_LOG(kDebug, "Iax2Call::CheckQuelch id= " << AsHandle(GetCallId()));
  if (GroupOf(m_State) != HoldGroup::Answered) {
    HOLD_LOG(kError, "Iax2Call::CheckQuelch: ignoring state " << static_cast<int>(m_State));
    return false;
  }
  // Still held by the peer (its QUELCH came while ours was owed), ours waits for its UNQUELCH.
  if (!m_QuelchPostponed || m_RemoteHold || !m_Client) return false;
  m_QuelchPostponed = false;
  HOLD_LOG(kDebug, "Iax2Call::CheckQuelch: sending postponed QUELCH");
  const bool owed = m_HoldCompletionOwed;
  m_HoldCompletionOwed = false;
  if (m_Client->DoCallQuelch() == 0) {
    if (owed) PostEvent(new CCallHoldCompleted(GetCallId(), 0));
    return true;
  }
  HOLD_LOG(kError, "Iax2Call::CheckQuelch: DoCallQuelch failed");
  DoFail(12, nullptr, __FILE__, __LINE__, "CheckQuelch");
  return false;
}

int Iax2Call::SendDTMF(int32_t digit) {
  HOLD_LOG(kDebug, "Iax2Call::SendDTMF: call= " << AsHandle(GetCallId()) << " dtmf= " << digit);
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_State != CALL2_ACCEPTED && m_State != CALL2_EARLY && m_State != CALL2_ANSWERED) {
    HOLD_LOG(kError, "Iax2Call::SendDTMF: invalid state");
    return -2;
  }
  std::shared_ptr<User> account = GetUser();
  if (!account) return -2;
  const int32_t band = account->GetDtmfBand();
  if (band == 1 || band == 2) {
    int result = -2;
    if (m_Client && m_Client->DoCallDtmf(digit) == 0) {
      result = 0;
    } else {
      HOLD_LOG(kError, "Iax2Call::SendDTMF: DoCallDtmf failed");
    }
    audio::Manager::GetInstance().PlayDTMF(static_cast<uint32_t>(digit), GetDtmfAutoplay());
    PostEvent(new CCallDTMFResult(GetCallId(), result));
    return 0;
  }
  if (band == 0) {
    audio::DTMFCommand* sender = GetDtmfSender();
    return sender != nullptr ? sender->AddDigit(digit) : -2;
  }
  return -2;
}

}  // namespace qtx
