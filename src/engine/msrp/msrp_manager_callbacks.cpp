// The MSRP manager's side of an incoming MSRP INVITE: IncomingCall, which the SIP call
// manager calls for a new server session in one of the manager's dialog sets, and the
// manager's own onNewSession, which only checks what reached it. SIP thread, with the SIP
// call manager's lock held; both take the manager's lock.
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/invite_dialog_set.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {

int MsrpManager::IncomingCall(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& from,
                              const sip::SipMessage&, HandledDialogSet<sip::InviteSessionHandler>* dialogSet,
                              sip::ServerInviteSessionHandle session, OfferAnswerType) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "IncomingCall " << from << " contact= " << Hex(contactId));
  auto reject = [&session](int code) {
    if (session.isValid()) session->reject(code);
    return -2;
  };
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return reject(410);
  }
  const auto sipUser = std::dynamic_pointer_cast<SipUser>(user);
  if (sipUser == nullptr || !sipUser->m_Msrp) {
    MSRPM_LOG(kError, "User " << Hex(user != nullptr ? user->GetId() : ~uint64_t{0}) << " has MSRP disabled");
    return reject(415);
  }
  const std::shared_ptr<MsrpCall> call = CreateCall(user, contactId, from);
  call->SetAcceptTypes(sipUser->m_ChatAcceptTypes);
  if (call->CreateIncoming(dialogSet, session) != 0) {
    MSRPM_LOG(kError, "CreateIncoming failed");
    // The dialog set must not keep naming a call that is about to go.
    call->DetachDialogSet();
    reject(488);
    return -2;
  }
  RegisterCall(call);
  MSRPM_LOG(kDebug, "Added MsrpCall id= " << Hex(call->GetId()) << " to " << from);
  return 0;
}

void MsrpManager::onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType, const sip::SipMessage& msg) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "onNewSession " << static_cast<const void*>(this) << " server h= " << h.getId()
                                    << " msg= " << msg.brief());
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state " << StateName(m_State));
    return;
  }
  // The SIP call manager hands the manager's own dialog sets to IncomingCall itself, so one
  // that still reaches this handler needs nothing more here.
  if (h.isValid() && m_Dum != nullptr && FindInviteDialogSet(*m_Dum, *h) != nullptr) return;
  MSRPM_LOG(kError, "Invalid AppDialogSet");
}

}  // namespace qtx
