// Incoming INVITEs with Replaces (RFC 3891, an attended transfer to us): the new call takes
// the place of one of ours, which the application already knows. It is linked to the call
// it replaces when the INVITE arrives; once the offer (or, for an INVITE without offer, the
// answer to ours) is settled it is accepted, the application is told of the replacement and
// the old call is hung up. SIP thread, m_Mutex held by the pass.
#include <exception>

#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {

std::shared_ptr<SipCall> SipCallManager::ReplacedCallOf(const sip::SipMessage& invite) {
  if (!invite.exists(sip::h_Replaces)) return nullptr;
  const sip::CallId& replaces = invite.header(sip::h_Replaces);
  if (!replaces.isWellFormed()) return nullptr;
  const auto [session, code] = m_Dum.findInviteSession(replaces);
  if (code != 0 || !session.isValid()) return nullptr;
  SCM_LOG(kDebug, "onNewSession(UAS): INVITE with Replaces for a valid session (Attended transfer to us)");
  std::shared_ptr<SipCall> replaced = CallOfSession(*session);
  if (replaced) {
    const sip::Uri& from = invite.header(sip::h_From).uri();
    SCM_LOG(kDebug, "onNewSession(UAS): Call replace request for " << replaced->GetRemoteName() << " from "
                                                                   << (from.port() > 0 ? from.getAor() : from.getAorNoPort()));
  }
  return replaced;
}

void SipCallManager::LinkReplacingCall(SipCall& call, const std::shared_ptr<SipCall>& replaced) {
  // The new call takes the old one's local addresses on ports of its own: the old call
  // still holds its sockets until it is hung up, and a public (STUN-mapped) address names
  // one of those ports, so it is not taken over.
  call.SetLocalAddr(replaced->GetLocalAudioAddr(), true, true);
  call.SetVideoLocalAddr(replaced->GetLocalVideoAddr(), true, true);
  call.SetReplacedCall(replaced);
}

void SipCallManager::FinishReplace(const std::shared_ptr<SipCall>& replaced, const std::shared_ptr<SipCall>& call,
                                   int codecId) {
  // The old call lets go of its addresses but keeps its ports for the new one.
  replaced->ResetLocalAddr(false);
  replaced->ResetVideoLocalAddr(false);
  SocketAddress none;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, none);
  replaced->SetPublicAudioAddr(none);
  replaced->SetPublicVideoAddr(none);
  call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
  call->SuppressAcceptedEvent();
  sip::ServerInviteSession* server = call->GetServerInviteSession();
  if (server != nullptr && server->isConnected()) {
    // Without an offer in the INVITE our 200 went out with our offer already.
    call->SetState(SipCall::State::Connected);
    call->UpdateStream();
  } else {
    call->Accept();
  }
  call->PostEvent(new CCallReplace(0, replaced->GetCallId(), call->GetCallId(), call->GetRemoteName().str(),
                                   call->GetRemoteUser().str(), call->GetRemoteHost().str()));
  call->PostEvent(new CCallCodecInfo(call->GetCallId(), codecId, false));
  call->PostEvent(new CCallUnhold(call->GetCallId()));
  replaced->Hangup(-1, 1);
}

void SipCallManager::CompleteOfferlessReplace(const std::shared_ptr<Call>& replacedCall,
                                              const std::shared_ptr<SipCall>& call, int codecId) {
  std::shared_ptr<SipCall> replaced = std::dynamic_pointer_cast<SipCall>(replacedCall);
  if (!replaced || replaced->GetState() == SipCall::State::Hangup) {
    // It ended while our offer was out: nothing is left to replace.
    SCM_LOG(kError, "onAnswer: the replaced call went away");
    FailCall(call, sip_errors::kReplacedGone, -1, "CompleteOfferlessReplace");
    return;
  }
  call->SetReplacedCall(nullptr);
  FinishReplace(replaced, call, codecId);
}

}  // namespace qtx
