// An INVITE-session handler that ignores every callback: a base for handlers that care about
// a few of them only (the engine's protocol managers, whose calls own their dialogs and take
// the callbacks themselves). SIP thread, like every InviteSessionHandler.
#pragma once

#include "sip/dum/InviteSessionHandler.h"

namespace sip {

class InviteSessionHandlerBase : public InviteSessionHandler {
 public:
  using InviteSessionHandler::InviteSessionHandler;

  void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&) override {}
  void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) override {}
  void onFailure(ClientInviteSessionHandle, const SipMessage&) override {}
  void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override {}
  void onProvisional(ClientInviteSessionHandle, const SipMessage&) override {}
  void onConnected(ClientInviteSessionHandle, const SipMessage&) override {}
  void onConnected(InviteSessionHandle, const SipMessage&) override {}
  void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage*) override {}
  void onRedirected(ClientInviteSessionHandle, const SipMessage&) override {}
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override {}
  void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) override {}
  void onOfferRequired(InviteSessionHandle, const SipMessage&) override {}
  void onOfferRejected(InviteSessionHandle, const SipMessage*) override {}
  void onInfo(InviteSessionHandle, const SipMessage&) override {}
  void onInfoSuccess(InviteSessionHandle, const SipMessage&) override {}
  void onInfoFailure(InviteSessionHandle, const SipMessage&) override {}
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage&) override {}
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage&) override {}
  void onReferRejected(InviteSessionHandle, const SipMessage&) override {}
};

}  // namespace sip
