// Interim bodies of MsrpCall members whose own files (msrp_call.h names them) have not landed
// yet. The call's table of virtual functions needs every override, and the object's own code
// calls the few non-virtual ones below, so the library links while those files are written.
// None of them does work: a callback only logs, a set-up step fails. Whoever adds a member's
// real body deletes its entry here in the same commit; the file goes once it is empty.
#include "engine/msrp/msrp_call.h"

#include "engine/msrp/msrp_manager_log.h"

namespace qtx {

#define MSRP_CALL_PENDING(name) \
  MSRPM_LOG(kDebug, name " " << static_cast<const void*>(this) << ": not handled in " << StateName(m_State))

// ---- msrp_call_invite.cpp ----
void MsrpCall::onNewSession(sip::ClientInviteSessionHandle, OfferAnswerType, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onNewSession");
}
void MsrpCall::onNewSession(sip::ServerInviteSessionHandle, OfferAnswerType, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onNewSession");
}
void MsrpCall::onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onFailure"); }
void MsrpCall::onEarlyMedia(sip::ClientInviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) {
  MSRP_CALL_PENDING("onEarlyMedia");
}
void MsrpCall::onProvisional(sip::ClientInviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onProvisional");
}
void MsrpCall::onConnected(sip::ClientInviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onConnected");
}
void MsrpCall::onConnected(sip::InviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onConnected"); }
void MsrpCall::onConnectedConfirmed(sip::InviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onConnectedConfirmed");
}
void MsrpCall::onStaleCallTimeout(sip::ClientInviteSessionHandle) { MSRP_CALL_PENDING("onStaleCallTimeout"); }
void MsrpCall::onTerminated(sip::InviteSessionHandle, TerminatedReason, const sip::SipMessage*) {
  MSRP_CALL_PENDING("onTerminated");
}
void MsrpCall::onForkDestroyed(sip::ClientInviteSessionHandle) { MSRP_CALL_PENDING("onForkDestroyed"); }
void MsrpCall::onRedirected(sip::ClientInviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onRedirected");
}
void MsrpCall::onAnswer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) {
  MSRP_CALL_PENDING("onAnswer");
}
void MsrpCall::onOffer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) {
  MSRP_CALL_PENDING("onOffer");
}
void MsrpCall::onOfferRequired(sip::InviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onOfferRequired");
}
void MsrpCall::onOfferRejected(sip::InviteSessionHandle, const sip::SipMessage*) {
  MSRP_CALL_PENDING("onOfferRejected");
}
void MsrpCall::onInfo(sip::InviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onInfo"); }
void MsrpCall::onInfoSuccess(sip::InviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onInfoSuccess"); }
void MsrpCall::onInfoFailure(sip::InviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onInfoFailure"); }
void MsrpCall::onMessage(sip::InviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onMessage"); }
void MsrpCall::onMessageSuccess(sip::InviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onMessageSuccess");
}
void MsrpCall::onMessageFailure(sip::InviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onMessageFailure");
}
void MsrpCall::onRefer(sip::InviteSessionHandle, sip::ServerSubscriptionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onRefer");
}
void MsrpCall::onReferNoSub(sip::InviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onReferNoSub"); }
void MsrpCall::onReferRejected(sip::InviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onReferRejected");
}
void MsrpCall::onReferAccepted(sip::InviteSessionHandle, sip::ClientSubscriptionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onReferAccepted");
}
void MsrpCall::onSingleNotify(sip::InviteSessionHandle, const sip::SipMessage&) {
  MSRP_CALL_PENDING("onSingleNotify");
}
void MsrpCall::onAckReceived(sip::InviteSessionHandle, const sip::SipMessage&) { MSRP_CALL_PENDING("onAckReceived"); }

}  // namespace qtx
