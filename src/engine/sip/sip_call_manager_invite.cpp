// Incoming requests and INVITE sessions in the SIP call manager: the forwards to the request
// router (sip_request_router.h), which picks a request's account and dialog set, and the
// DUM's INVITE-session callbacks, which go on to the handler a dialog set names (MSRP calls
// own their dialogs this way) or reach our calls (sip_call_manager_sessions.cpp and the
// offer, answer and in-call request files). SIP thread, with m_Mutex held by the
// thread's pass.
#include <memory>

#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/invite_dialog_set.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {

using InviteDialogSet = HandledDialogSet<sip::InviteSessionHandler>;

const sip::DialogSetId& DialogSetIdOf(const sip::InviteSession& session, sip::DialogSetId& scratch) {
  const sip::DialogSetId& own = session.getDialogId().getDialogSetId();
  if (!own.getCallId().empty()) return own;
  // A client INVITE refused before any dialog formed has no dialog id yet; its dialog set
  // is the one of the INVITE it sent.
  const auto* client = dynamic_cast<const sip::ClientInviteSession*>(&session);
  if (client == nullptr) return own;
  scratch = sip::DialogSetId::fromMessage(client->invite(), true);
  return scratch;
}

InviteDialogSet* FindInviteDialogSet(sip::DialogUsageManager& dum, const sip::InviteSession& session) {
  sip::DialogSetId scratch;
  const sip::AppDialogSetHandle set = dum.findAppDialogSet(DialogSetIdOf(session, scratch));
  if (!set.isValid()) return nullptr;
  return dynamic_cast<InviteDialogSet*>(set.get());
}

// ---- accounts of incoming requests: the request router's (sip_request_router.h) ----

std::shared_ptr<SipUser> SipCallManager::MatchSipUser(const sip::SipMessage& request) {
  return m_Router.MatchSipUser(request);
}

std::shared_ptr<sip::UserProfile> SipCallManager::onSelectUASUserProfile(const sip::SipMessage& request) {
  return m_Router.SelectProfile(request);
}

std::unique_ptr<sip::AppDialogSet> SipCallManager::onCreateAppDialogSet(sip::DialogUsageManager&,
                                                                       const sip::SipMessage& request) {
  return m_Router.CreateDialogSet(request);
}


// ---- INVITE-session callbacks ----

template <class H>
sip::InviteSessionHandler* SipCallManager::HandlerOf(const H& handle) {
  if (!handle.isValid()) return nullptr;
  InviteDialogSet* set = FindInviteDialogSet(m_Dum, *handle);
  return set != nullptr ? set->GetHandler() : nullptr;
}

void SipCallManager::onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kDebug, "onNewSession(UAS) h= " << h.getId() << " msg= " << msg.brief());
  if (sip::InviteSessionHandler* handler = HandlerOf(h)) {
    handler->onNewSession(h, oat, msg);
    return;
  }
  if (h.isValid()) NewServerSession(h, msg);
}

// A dialog set that names its handler gets the callback unchanged; our calls get `own`.
#define SCM_FORWARD_OR(handle, call, own)                           \
  do {                                                              \
    if (sip::InviteSessionHandler* handler = HandlerOf(handle)) {  \
      handler->call;                                                \
    } else if ((handle).isValid()) {                                \
      own;                                                          \
    }                                                               \
  } while (0)
#define SCM_FORWARD(handle, call) SCM_FORWARD_OR(handle, call, (void)0)

void SipCallManager::onNewSession(sip::ClientInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onNewSession(h, oat, msg), NewClientSession(h, msg));
}
void SipCallManager::onFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onFailure(h, msg), CallFailure(h, msg));
}
void SipCallManager::onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg,
                                  const sip::SdpContents& sdp) {
  SCM_FORWARD_OR(h, onEarlyMedia(h, msg, sdp), CallEarlyMedia(h, msg, sdp));
}
void SipCallManager::onProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onProvisional(h, msg), CallProvisional(h, msg));
}
void SipCallManager::onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onConnected(h, msg), CallConnectedUac(h, msg));
}
void SipCallManager::onConnected(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onConnected(h, msg), CallConnected(h, false));
}
void SipCallManager::onConnectedConfirmed(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onConnectedConfirmed(h, msg), CallConnected(h, true));
}
void SipCallManager::onStaleCallTimeout(sip::ClientInviteSessionHandle h) { SCM_FORWARD_OR(h, onStaleCallTimeout(h), CallStaleTimeout(h)); }
void SipCallManager::onTerminated(sip::InviteSessionHandle h, TerminatedReason reason, const sip::SipMessage* related) {
  SCM_FORWARD_OR(h, onTerminated(h, reason, related), CallTerminated(h, reason, related));
}
void SipCallManager::onRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onRedirected(h, msg), CallRedirected(h, msg));
}
void SipCallManager::onReadyToSend(sip::InviteSessionHandle h, sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onReadyToSend(h, msg), CallReadyToSend(h, msg));
}
void SipCallManager::onAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  SCM_FORWARD_OR(h, onAnswer(h, msg, sdp), CallAnswer(h, msg, sdp));
}
void SipCallManager::onOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  SCM_FORWARD_OR(h, onOffer(h, msg, sdp), CallOffer(h, msg, sdp));
}
void SipCallManager::onOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onOfferRequired(h, msg), CallOfferRequired(h, msg));
}
void SipCallManager::onOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg) {
  SCM_FORWARD_OR(h, onOfferRejected(h, msg), CallOfferRejected(h, msg));
}
void SipCallManager::onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onInfo(h, msg), CallInfo(h, msg));
}
void SipCallManager::onInfoSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onInfoSuccess(h, msg), CallInfoResult(h, msg, 0));
}
void SipCallManager::onInfoFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onInfoFailure(h, msg), CallInfoResult(h, msg, -2));
}
void SipCallManager::onRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub,
                             const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onRefer(h, sub, msg), CallRefer(h, sub, msg));
}
void SipCallManager::onReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub,
                                     const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onReferAccepted(h, sub, msg), CallReferAccepted(h, sub, msg));
}
void SipCallManager::onReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onReferRejected(h, msg), CallReferRejected(h, msg));
}
void SipCallManager::onSingleNotify(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onSingleNotify(h, msg), CallSingleNotify(h, msg));
}
void SipCallManager::onAckReceived(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onAckReceived(h, msg), CallAckReceived(h));
}
void SipCallManager::onReinviteEnded(sip::InviteSessionHandle h) {
  SCM_FORWARD_OR(h, onReinviteEnded(h), RunRequestsAfterReinvite(h));
}
void SipCallManager::onByeRefused(sip::InviteSessionHandle h, const sip::SipMessage& response) {
  SCM_FORWARD_OR(h, onByeRefused(h, response), CallByeRefused(h, response));
}
void SipCallManager::onMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  if (sip::InviteSessionHandler* handler = HandlerOf(h)) {
    handler->onMessage(h, msg);
    // A chat session's own handler only takes note of it: once it has it, the request is
    // answered here, so the sender is not left retransmitting into a 408.
    if (h.isValid() && h->hasPendingNit()) h->acceptNIT(200);
    return;
  }
  if (h.isValid()) CallMessage(h, msg);
}
void SipCallManager::onMessageSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onMessageSuccess(h, msg), CallMessageResult(h, msg, true));
}
void SipCallManager::onMessageFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onMessageFailure(h, msg), CallMessageResult(h, msg, false));
}
void SipCallManager::onReferNoSub(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD_OR(h, onReferNoSub(h, msg), SCM_LOG(kDebug, "onReferNoSub for " << h.getId() << " msg= " << msg.brief()));
}
void SipCallManager::onForkDestroyed(sip::ClientInviteSessionHandle h) {
  SCM_FORWARD_OR(h, onForkDestroyed(h), SCM_LOG(kDebug, "onForkDestroyed h= " << h.getId()));
}
void SipCallManager::onFlowTerminated(sip::InviteSessionHandle h) {
  SCM_FORWARD_OR(h, onFlowTerminated(h), CallFlowTerminated(h));
}

#undef SCM_FORWARD
#undef SCM_FORWARD_OR

}  // namespace qtx
