// Incoming IAX2 calls (iax2_call.h): a NEW the manager routed to this call is taken over,
// announced, and answered towards the caller only when the application rings or accepts
// (ACCEPT with the chosen format, then ANSWER). A NEW without a common codec is rejected at
// once with cause 58 and never announced.
#include "engine/call/user.h"
#include "engine/core/sip_events.h"
#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_client.h"
#include "utils/base/logger.h"

// Carries the answering side of a call through its states. Incoming stores the caller's data and
// hands the descriptor and clock to a new client; RunIncoming or RunIncomingReject then starts
// that client's transaction, and Accept answers. The state goes from CALL2_IDLE to CALL2_INCOMING,
// then to CALL2_INCOMING_REJECTING or through CALL2_INCOMING_ACCEPTED to CALL2_ANSWERED. A step
// whose check or client command fails returns nonzero and leaves the state where it was.
#define INCOMING_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

int Iax2Call::Incoming(const sip::Data& remoteUser, const sip::Data& remoteName, const sip::Data& remoteHost,
                       const sip::Data& calledUser, int autoAnswer, iax2::cdsc* descriptor,
                       iax2::transaction_clock* clock) {
  INCOMING_LOG(kDebug, "Iax2Call::Incoming: id= " << AsHandle(GetCallId()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // Returning here leaves the descriptor and clock with the caller, as no client has adopted them
  // yet.
  if (m_State != CALL2_IDLE) return -2;
  SetRemoteName(remoteName);
  SetRemoteUser(remoteUser);
  SetRemoteHost(remoteHost);
  SetCalledUser(calledUser);
  const bool selected = m_Media && m_Media->IsSelected();
  if (selected) {
    std::shared_ptr<User> account = GetUser();
    // An account waiting for its removal is still announced, but with known set to false.
    const bool known = !account->IsRemovalPending();
    PostEvent(new CCallCreated(GetUserId(), GetCallId(), remoteName.c_str(), remoteUser.c_str(), remoteHost.c_str(),
                               calledUser.c_str(), known, autoAnswer));
    PostEvent(new CCallCodecInfo(GetCallId(), m_Media->GetSelectedCodec(), false));
  }
  EnsureQueue();
  m_Client = std::make_shared<Iax2Client>(m_Manager, m_Queue, descriptor, clock);
  SetState(CALL2_INCOMING);
  // Must come last: RunIncomingReject refuses to run without both the client and CALL2_INCOMING
  // set above.
  if (!selected) return RunIncomingReject(58);
  return 0;
}

// Takes no lock of its own; Accept calls it with m_Mutex held.
int Iax2Call::RunIncoming() {
  INCOMING_LOG(kDebug, "Iax2Call::RunIncoming id= " << AsHandle(GetCallId()));
  if (m_State != CALL2_INCOMING || !m_Client) {
    INCOMING_LOG(kError, "Iax2Call::RunIncoming: invalid state/client");
    return -2;
  }
  if (!m_Media || !m_Media->IsSelected()) {
    INCOMING_LOG(kError, "Iax2Call::RunIncoming: media not selected");
    return -2;
  }
  const int result = m_Client->DoCallTerm(m_Media->GetSelectedFormat());
  if (result != 0) return result;
  // Set only after the client took the command, so a failed start leaves the call in
  // CALL2_INCOMING.
  SetState(CALL2_INCOMING_ACCEPTED);
  return 0;
}

int Iax2Call::RunIncomingReject(int cause) {
  INCOMING_LOG(kDebug, "Iax2Call::RunIncomingReject id= " << AsHandle(GetCallId()) << " causeCode= " << cause);
  if (m_State != CALL2_INCOMING || !m_Client) {
    INCOMING_LOG(kError, "Iax2Call::RunIncomingReject: invalid state/client");
    return -2;
  }
  const int result = m_Client->DoCallTermReject(cause);
  if (result != 0) return result;
  SetState(CALL2_INCOMING_REJECTING);
  return 0;
}

int Iax2Call::Accept() {
  INCOMING_LOG(kDebug, "Iax2Call::Accept: id= " << AsHandle(GetCallId()));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  Call::Accept();
  // A call for which RunIncoming has already succeeded is in CALL2_INCOMING_ACCEPTED and skips
  // this start, since a second one would be refused.
  if (m_State == CALL2_INCOMING && RunIncoming() != 0) {
    INCOMING_LOG(kError, "Iax2Call::Accept: can't run client thread");
    return -2;
  }
  if (m_State != CALL2_INCOMING_ACCEPTED) {
    INCOMING_LOG(kError, "Iax2Call::Accept: invalid state");
    return -2;
  }
  if (!m_Media || !m_Media->IsSelected()) {
    INCOMING_LOG(kError, "Iax2Call::Accept: media not selected");
    return -2;
  }
  // The answer is appended to the same command queue as the accept, so it follows the accept
  // there.
  if (!m_Client || m_Client->DoCallAnswer() != 0) {
    INCOMING_LOG(kError, "Iax2Call::Accept: failed to answer call");
    return -2;
  }
  StartMedia();
  PostEvent(new CCallAccepted(GetCallId(), m_Media->GetSelectedCodec(), 0));
  SetState(CALL2_ANSWERED);
  return 0;
}

}  // namespace qtx
