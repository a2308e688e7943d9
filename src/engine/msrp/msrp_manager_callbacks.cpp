// The MSRP manager's side of an incoming MSRP INVITE: onNewSession, which the SIP call
// manager hands a new server session in one of the manager's dialog sets, finds the account
// and sender, and IncomingCall turns the INVITE into a call. SIP thread, with the SIP call
// manager's lock held; IncomingCall takes the manager's lock.
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/invite_dialog_set.h"
#include "engine/sip/sip_call_manager.h"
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
  MsrpAccountSettings settings;
  if (!AccountSettings(user, settings) || !settings.enabled) {
    MSRPM_LOG(kError, "User " << Hex(user != nullptr ? user->GetId() : ~uint64_t{0}) << " has MSRP disabled");
    return reject(415);
  }
  const std::shared_ptr<MsrpCall> call = CreateCall(user, contactId, from);
  call->SetAcceptTypes(settings.chatAcceptTypes);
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

void MsrpManager::onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) {
  MSRPM_LOG(kDebug, "onNewSession " << static_cast<const void*>(this) << " server h= " << h.getId()
                                    << " msg= " << msg.brief());
  if (!h.isValid() || m_Dum == nullptr || m_SipCallManager == nullptr) {
    MSRPM_LOG(kError, "Invalid AppDialogSet");
    return;
  }
  HandledDialogSet<sip::InviteSessionHandler>* set = FindInviteDialogSet(*m_Dum, *h);
  if (set == nullptr) {
    MSRPM_LOG(kError, "Invalid AppDialogSet");
    h->reject(500);
    return;
  }
  // The account is the one whose profile the SIP call manager gave the dialog set.
  const auto profile = std::dynamic_pointer_cast<SipUser::Profile>(set->getUserProfile());
  const std::shared_ptr<SipUser> user = profile != nullptr ? m_SipCallManager->GetSipUser(profile->GetUserId()) : nullptr;
  if (user == nullptr) {
    MSRPM_LOG(kError, "onNewSession(UAS): Missing user profile, rejecting!");
    h->reject(500);
    return;
  }
  const sip::NameAddr& from = msg.header(sip::h_From);
  int64_t contactId = -1;
  sip::NameAddr contactAddress;
  if (m_SipCallManager->GetUserContact(static_cast<int64_t>(user->GetId()), from.uri(), contactId,
                                       contactAddress) == 0) {
    MSRPM_LOG(kDebug, "onNewSession(UAS): Matched incoming MSRP call to contact " << contactId
                                                                               << ", original aor= " << from);
  } else {
    contactId = -1;
    MSRPM_LOG(kDebug, "onNewSession(UAS): Incoming MSRP call from unknown contact");
  }
  IncomingCall(user, contactId, from, msg, set, h, oat);
}

}  // namespace qtx
