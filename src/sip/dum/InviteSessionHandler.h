// What the dialog layer tells the application about INVITE sessions: new sessions,
// provisional and final answers, offers and answers (as SDP: generic offer/answer is off),
// INFO, REFER, in-dialog MESSAGE and NOTIFY, the end of a session with its reason, and
// forks. The slot order is fixed: the engine's handler tables rely on it.
// Implemented by the engine's SIP call manager and the MSRP layer; called on the SIP thread.
#pragma once

#include "sip/dum/Handle.h"

namespace sip {

class SipMessage;
class SdpContents;
class Contents;

class InviteSessionHandler {
 public:
  enum OfferAnswerType { None = 0, Offer = 1, Answer = 2 };
  // Why a session ended; the numbers are what the engine maps to its events.
  enum TerminatedReason {
    Error = 0,         // a failure response or a transport error
    Timeout = 1,       // no answer, no ACK, or the session timer ran out
    Replaced = 2,      // an INVITE with Replaces took this session's place
    LocalBye = 3,
    RemoteBye = 4,
    LocalCancel = 5,
    RemoteCancel = 6,
    Rejected = 7,      // we rejected an incoming INVITE
    Referred = 8,      // ended after a successful transfer
    NoAnswer = 9,      // their 2xx to our offer carried no answer (RFC 3264 §5): ACKed and ended
  };

  // genericOfferAnswer false: offers and answers arrive as SdpContents.
  explicit InviteSessionHandler(bool genericOfferAnswer = false) : genericOfferAnswer_(genericOfferAnswer) {}
  virtual ~InviteSessionHandler() = default;
  bool isGenericOfferAnswer() const { return genericOfferAnswer_; }

  virtual void onNewSession(ClientInviteSessionHandle h, OfferAnswerType oat, const SipMessage& msg) = 0;
  virtual void onNewSession(ServerInviteSessionHandle h, OfferAnswerType oat, const SipMessage& msg) = 0;
  // A final failure to our INVITE (also once for each fork that fails).
  virtual void onFailure(ClientInviteSessionHandle h, const SipMessage& msg) = 0;
  virtual void onEarlyMedia(ClientInviteSessionHandle h, const SipMessage& msg, const SdpContents& sdp) = 0;
  virtual void onProvisional(ClientInviteSessionHandle h, const SipMessage& msg) = 0;
  virtual void onConnected(ClientInviteSessionHandle h, const SipMessage& msg) = 0;
  virtual void onConnected(InviteSessionHandle h, const SipMessage& msg) = 0;
  // The ACK of our 2xx arrived (server side).
  virtual void onConnectedConfirmed(InviteSessionHandle h, const SipMessage& msg) {}
  // Our INVITE got no final answer within the profile's stale-call time; the session ends.
  virtual void onStaleCallTimeout(ClientInviteSessionHandle h) {}
  virtual void onTerminated(InviteSessionHandle h, TerminatedReason reason, const SipMessage* related) = 0;
  virtual void onRedirected(ClientInviteSessionHandle h, const SipMessage& msg) = 0;
  // Last chance to change a request or response of the session before it is sent.
  virtual void onReadyToSend(InviteSessionHandle h, SipMessage& msg) {}
  virtual void onAnswer(InviteSessionHandle h, const SipMessage& msg, const SdpContents& sdp) = 0;
  virtual void onOffer(InviteSessionHandle h, const SipMessage& msg, const SdpContents& sdp) = 0;
  // The peer wants an offer from us (offerless INVITE or re-INVITE).
  virtual void onOfferRequired(InviteSessionHandle h, const SipMessage& msg) = 0;
  virtual void onOfferRejected(InviteSessionHandle h, const SipMessage* msg) = 0;
  virtual void onInfo(InviteSessionHandle h, const SipMessage& msg) = 0;
  virtual void onInfoSuccess(InviteSessionHandle h, const SipMessage& msg) = 0;
  virtual void onInfoFailure(InviteSessionHandle h, const SipMessage& msg) = 0;
  virtual void onRefer(InviteSessionHandle h, ServerSubscriptionHandle sub, const SipMessage& msg) = 0;
  virtual void onReferAccepted(InviteSessionHandle h, ClientSubscriptionHandle sub, const SipMessage& msg) = 0;
  virtual void onReferRejected(InviteSessionHandle h, const SipMessage& msg) = 0;
  // An in-dialog NOTIFY that matches no subscription (answered 200 by the stack).
  virtual void onSingleNotify(InviteSessionHandle h, const SipMessage& msg) {}
  virtual void onAckReceived(InviteSessionHandle h, const SipMessage& msg) {}
  // A re-INVITE of either side ended (answered, refused, or our 2xx acknowledged) and the
  // session takes a new offer again: an offer held back while it was in flight goes now.
  virtual void onReinviteEnded(InviteSessionHandle h) {}
  // Our BYE, sent when the session ended here, was refused for good by the server's answer (a
  // final failure, a challenge it could not answer): the server may keep the call up.
  virtual void onByeRefused(InviteSessionHandle h, const SipMessage& response) {}
  // True: a failed INVITE is also reported through onTerminated (reason Error) after onFailure.
  virtual bool isTerminatedOnFailure() const { return true; }
  virtual void onMessage(InviteSessionHandle h, const SipMessage& msg) {}
  virtual void onMessageSuccess(InviteSessionHandle h, const SipMessage& msg) {}
  virtual void onMessageFailure(InviteSessionHandle h, const SipMessage& msg) {}
  // REFER with "Refer-Sub: false" (RFC 4488): no implicit subscription.
  virtual void onReferNoSub(InviteSessionHandle h, const SipMessage& msg) {}
  // A secondary fork of our INVITE was ended (one dialog is kept).
  virtual void onForkDestroyed(ClientInviteSessionHandle h) {}
  // The TCP or TLS connection the session's dialog used closed. The call itself may go on
  // (the next request opens a new connection), so the default only logs.
  virtual void onFlowTerminated(InviteSessionHandle h);

 private:
  bool genericOfferAnswer_;
};

}  // namespace sip
