// RFC 3312 preconditions of a SIP call: whether the peer uses them, the peer's attributes
// decoded into the streams' sets, this side's desired and current status, and the three
// questions the SIP call manager asks while it holds the INVITE back. No reservation is made:
// the local segment is declared reserved once the peer's desired segments are known. SIP
// thread or an engine entry, under the SIP call manager's mutex.
#include "engine/sip/sip_call.h"
#include "engine/sip/sdp_keywords.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

void SipCall::DetectRemotePreconditions(const sip::SdpContents& sdp) {
  m_Preconditions = false;
  std::shared_ptr<SipUser> account = GetSipUser();
  if (!account || !account->m_Preconditions) return;
  for (const auto& medium : sdp.session().media()) {
    for (int32_t kind = CPreconditions::kCurrent; kind <= CPreconditions::kConfirm; ++kind) {
      if (medium.exists(CPreconditions::AttributeName(kind))) m_Preconditions = true;
    }
  }
}

int SipCall::ApplyRemotePreconditions(const sip::SdpContents& sdp) {
  DetectRemotePreconditions(sdp);
  if (!m_Preconditions) return 0;
  for (const auto& medium : sdp.session().media()) {
    if (medium.port() == 0) continue;
    CPreconditions* set = nullptr;
    if (medium.name() == sdp::kAudio) {
      if (m_AudioStream) set = &m_AudioStream->Preconditions();
    } else if (medium.name() == sdp::kVideo) {
      if (m_VideoStream) set = &m_VideoStream->Preconditions();
    } else {
      return -2;
    }
    if (set != nullptr && set->Decode(medium) != 0) return -2;
  }
  return 0;
}

int SipCall::SetPreconditions(CPreconditions& set) {
  using P = CPreconditions;
  int32_t segments = 0;
  const int result = set.GetDesiredSegments(segments, P::kQos);
  if (result != 0) {
    SCM_LOG(kError, "SetPreconditions: invalid PreconditionsStatusType");
    return result;
  }
  const bool endToEnd = (segments & 1) != 0;
  const bool localOrRemote = (segments & 2) != 0;
  if (!m_Preconditions) {
    // The peer does not use them: say that this side wants nothing either.
    if (segments == 0 || localOrRemote) set.SetDesired(P::kNone, P::kLocal, P::kSendRecv, P::kQos);
    if (endToEnd) set.SetDesired(P::kNone, P::kEndToEnd, P::kSendRecv, P::kQos);
    return 0;
  }
  if (segments != 0) {
    // Answering the peer's choice of segments: ours is reserved at once.
    if (localOrRemote) {
      set.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, P::kQos);
      set.SetCurrent(P::kLocal, P::kSendRecv, P::kQos);
    }
    if (endToEnd) set.SetCurrent(P::kEndToEnd, P::kSend, P::kQos);
    return 0;
  }
  // The first offer: our segment mandatory, the peer's optional, nothing reserved yet.
  set.SetDesired(P::kMandatory, P::kLocal, P::kSendRecv, P::kQos);
  set.SetDesired(P::kOptional, P::kRemote, P::kSendRecv, P::kQos);
  set.SetCurrent(P::kLocal, P::kDirNone, P::kQos);
  set.SetCurrent(P::kRemote, P::kDirNone, P::kQos);
  return 0;
}

bool SipCall::HasPreconditionChanges() {
  if (m_AudioStream && m_AudioStream->Preconditions().IsChanged()) return true;
  return m_VideoWanted && m_VideoStream && m_VideoStream->Preconditions().IsChanged();
}

bool SipCall::HasUnknownMandatoryPrecondition() {
  if (m_AudioStream && m_AudioStream->Preconditions().HasUnknownMandatory()) return true;
  return m_VideoWanted && m_VideoStream && m_VideoStream->Preconditions().HasUnknownMandatory();
}

bool SipCall::ArePreconditionsMet() {
  const bool audio = !m_AudioStream || m_AudioStream->Preconditions().AreMet();
  if (!audio) return false;
  return !(m_VideoWanted && m_VideoStream) || m_VideoStream->Preconditions().AreMet();
}

}  // namespace qtx
