// Incoming requests and INVITE sessions in the SIP call manager: the forwards to the request
// router (sip_request_router.h), which picks a request's account and dialog set, and the
// DUM's INVITE-session callbacks, which go on to the handler a dialog set names (MSRP calls
// own their dialogs this way) or end a new session 488. SIP thread, with m_Mutex held by the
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

InviteDialogSet* FindInviteDialogSet(sip::DialogUsageManager& dum, const sip::InviteSession& session) {
  sip::DialogSetId id = session.getDialogId().getDialogSetId();
  if (id.getCallId().empty()) {
    // A client INVITE refused before any dialog formed has no dialog id yet; its dialog set
    // is the one of the INVITE it sent.
    if (const auto* client = dynamic_cast<const sip::ClientInviteSession*>(&session)) {
      id = sip::DialogSetId::fromMessage(client->invite(), true);
    }
  }
  const sip::AppDialogSetHandle set = dum.findAppDialogSet(id);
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

int SipCallManager::GetUserContact(int64_t, const sip::Data&, int64_t&, sip::NameAddr&) {
  SCM_REQUIRE_INITIALIZED("GetUserContact", -7);
  // No account holds a contact list in this build, so no user part names a contact.
  return -2;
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
  sip::InviteSessionHandler* handler = HandlerOf(h);
  if (handler == nullptr) {
    // Plain SIP calls are not handled by this build: the INVITE gets a final answer at once
    // instead of staying unanswered until the peer gives up.
    SCM_LOG(kDebug, "onNewSession(UAS): no call handling for " << msg.brief() << ", rejecting");
    if (h.isValid()) h->reject(488);
    return;
  }
  handler->onNewSession(h, oat, msg);
}

#define SCM_FORWARD(handle, call)                                   \
  do {                                                              \
    if (sip::InviteSessionHandler* handler = HandlerOf(handle)) {  \
      handler->call;                                                \
    }                                                               \
  } while (0)

void SipCallManager::onNewSession(sip::ClientInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onNewSession(h, oat, msg));
}
void SipCallManager::onFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onFailure(h, msg));
}
void SipCallManager::onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg,
                                  const sip::SdpContents& sdp) {
  SCM_FORWARD(h, onEarlyMedia(h, msg, sdp));
}
void SipCallManager::onProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onProvisional(h, msg));
}
void SipCallManager::onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onConnected(h, msg));
}
void SipCallManager::onConnected(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onConnected(h, msg));
}
void SipCallManager::onConnectedConfirmed(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onConnectedConfirmed(h, msg));
}
void SipCallManager::onStaleCallTimeout(sip::ClientInviteSessionHandle h) { SCM_FORWARD(h, onStaleCallTimeout(h)); }
void SipCallManager::onTerminated(sip::InviteSessionHandle h, TerminatedReason reason, const sip::SipMessage* related) {
  SCM_FORWARD(h, onTerminated(h, reason, related));
}
void SipCallManager::onRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onRedirected(h, msg));
}
void SipCallManager::onReadyToSend(sip::InviteSessionHandle h, sip::SipMessage& msg) {
  SCM_FORWARD(h, onReadyToSend(h, msg));
}
void SipCallManager::onAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  SCM_FORWARD(h, onAnswer(h, msg, sdp));
}
void SipCallManager::onOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  SCM_FORWARD(h, onOffer(h, msg, sdp));
}
void SipCallManager::onOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onOfferRequired(h, msg));
}
void SipCallManager::onOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg) {
  SCM_FORWARD(h, onOfferRejected(h, msg));
}
void SipCallManager::onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) { SCM_FORWARD(h, onInfo(h, msg)); }
void SipCallManager::onInfoSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onInfoSuccess(h, msg));
}
void SipCallManager::onInfoFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onInfoFailure(h, msg));
}
void SipCallManager::onRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub,
                             const sip::SipMessage& msg) {
  SCM_FORWARD(h, onRefer(h, sub, msg));
}
void SipCallManager::onReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub,
                                     const sip::SipMessage& msg) {
  SCM_FORWARD(h, onReferAccepted(h, sub, msg));
}
void SipCallManager::onReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onReferRejected(h, msg));
}
void SipCallManager::onSingleNotify(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onSingleNotify(h, msg));
}
void SipCallManager::onAckReceived(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onAckReceived(h, msg));
}
void SipCallManager::onMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onMessage(h, msg));
}
void SipCallManager::onMessageSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onMessageSuccess(h, msg));
}
void SipCallManager::onMessageFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onMessageFailure(h, msg));
}
void SipCallManager::onReferNoSub(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_FORWARD(h, onReferNoSub(h, msg));
}
void SipCallManager::onForkDestroyed(sip::ClientInviteSessionHandle h) { SCM_FORWARD(h, onForkDestroyed(h)); }
void SipCallManager::onFlowTerminated(sip::InviteSessionHandle h) { SCM_FORWARD(h, onFlowTerminated(h)); }

#undef SCM_FORWARD

}  // namespace qtx
