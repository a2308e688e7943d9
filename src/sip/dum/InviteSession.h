// INVITE sessions, both roles (RFC 3261 §13-15 with RFC 3262 PRACK for received reliable
// provisionals, RFC 3311 UPDATE received, RFC 4028 session timers): offer/answer as SDP,
// provisional answers, accept, reject, redirect, CANCEL or BYE, re-INVITE with glare
// (491 and a randomised retry), INFO and MESSAGE in the dialog, NOTIFY without a
// subscription, 2xx retransmission until the ACK, and the stale-call time-out.
// Created by the dialog usage manager (or a test) over a DumContext; SIP thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sip/dum/DialogState.h"
#include "sip/dum/DumContext.h"
#include "sip/dum/Handle.h"
#include "sip/dum/InviteSessionHandler.h"
#include "sip/dum/UserProfile.h"
#include "sip/message/SdpContents.h"

namespace sip {

class SipMessage;

class InviteSession : public Handled {
 public:
  enum State {
    UAC_Start,          // INVITE sent, nothing but 100 yet
    UAC_Early,          // provisional with a To tag received
    UAC_Cancelled,      // CANCEL sent, waiting for the INVITE's final answer
    UAC_AnswerForAck,   // offerless INVITE: 2xx carried the offer, ACK waits for our answer
    UAS_Start,          // INVITE received and reported
    UAS_Early,          // provisional sent
    UAS_Accepted,       // 2xx sent, waiting for the ACK
    Connected,
    SentReinvite,       // our re-INVITE in flight
    SentReinviteGlare,  // our re-INVITE met 491; waiting to try again
    ReceivedReinvite,   // their re-INVITE waits for our answer
    ReceivedUpdate,     // their UPDATE waits for our answer
    AcceptedReinvite,   // 2xx to their re-INVITE sent, waiting for the ACK
    Terminated,
  };
  enum Timer {
    StaleCallTimer = 1,
    Retransmit2xxTimer,
    AckTimeoutTimer,
    GlareTimer,
    SessionRefreshTimer,
    SessionExpiredTimer,
    Retransmit1xxTimer,  // our reliable provisional, until its PRACK
    ByeAnswerTimer,      // an ended session waits this long for its BYE's answer
  };

  ~InviteSession() override;
  static const char* stateName(State s);
  State state() const { return state_; }
  bool isClient() const { return client_; }
  bool isConnected() const;
  bool isTerminated() const { return state_ == Terminated; }
  InviteSessionHandle getSessionHandle() const { return InviteSessionHandle::of(*this); }
  // The connection the dialog used closed: tells the handler.
  void flowTerminated() { handler_.onFlowTerminated(getSessionHandle()); }
  // A session refresh now (RFC 4028 §7.4: the last description offered again, nothing
  // reported unless it fails); false when the session is not connected and idle. A peer that
  // cannot be reached any more (no destination takes the request, or no answer, 481) ends
  // the session with a BYE, as any failed re-INVITE that leaves no dialog.
  bool refreshNow();
  const DialogId& getDialogId() const { return dialog_ ? dialog_->id() : noDialog_; }
  const SdpContents* getLocalSdp() const { return localSdp_.get(); }
  const SdpContents* getRemoteSdp() const { return remoteSdp_.get(); }
  // Their offer waits for our answer (in a re-INVITE or UPDATE; for the UAS also in the
  // INVITE until an answer went out reliably or in the 2xx).
  virtual bool hasPendingRemoteOffer() const;
  // Seconds of the negotiated session interval (0: no session timer) and who refreshes.
  uint32_t sessionInterval() const { return sessionInterval_; }
  bool weRefresh() const { return weRefresh_; }

  // Offer: in a connected session a re-INVITE; in an early dialog whose first offer and
  // answer are done (reliable provisional, RFC 3262) an UPDATE (RFC 3311), on either side;
  // for an offerless INVITE we received, the offer goes in our 2xx (or 183).
  virtual void provideOffer(const SdpContents& offer);
  // Answer to the pending offer: in the 2xx of the INVITE or re-INVITE, in the ACK of an
  // offerless INVITE, or in the 200 of an UPDATE.
  virtual void provideAnswer(const SdpContents& answer);
  // Ends the session: CANCEL while early (our INVITE), BYE once connected, a 480/603 for
  // an incoming INVITE not yet answered. An ended session's BYE goes on waiting for its
  // answer whoever asks again (the manager's shutdown among them).
  virtual void end(InviteSessionHandler::TerminatedReason reason = InviteSessionHandler::Error);
  // Rejects the pending offer of a re-INVITE or UPDATE (488 by default).
  virtual void reject(int code = 488);
  void info(const Contents& contents);
  void message(const Contents& contents);
  // Answers the INFO or MESSAGE just reported (onInfo, onMessage).
  void acceptNIT(int code = 200);
  // Their INFO or MESSAGE is still waiting for acceptNIT or rejectNIT.
  bool hasPendingNit() const { return pendingNit_ != nullptr; }
  void rejectNIT(int code = 488);
  // 415 to their INFO or MESSAGE, with an Accept header of the types taken (RFC 3261 §21.4.13).
  void rejectNITUnsupportedType(const std::vector<Mime>& accepted);

  // Asks the peer to send a request to referTo (RFC 3515) in this connected session.
  // referSub false asks for no implicit subscription (RFC 4488 "Refer-Sub: false").
  // The answer comes as onReferAccepted or onReferRejected, the progress as NOTIFYs of
  // the "refer" client subscription.
  void refer(const NameAddr& referTo, bool referSub = true);
  // Attended transfer: Refer-To carries a Replaces header naming sessionToReplace, our
  // session with the target (RFC 3891).
  void refer(const NameAddr& referTo, InviteSessionHandle sessionToReplace, bool referSub = true);
  // Answers the REFER reported by onReferNoSub.
  void acceptReferNoSub(int code = 202);
  void rejectReferNoSub(int code = 403);

  void dispatch(const SipMessage& msg);
  void onTimer(int kind, uint64_t seq);
  Data toText() const;

 protected:
  InviteSession(DumContext& dum, InviteSessionHandler& handler, std::shared_ptr<UserProfile> profile, bool client);

  void send(std::unique_ptr<SipMessage> msg, bool request);
  void terminate(InviteSessionHandler::TerminatedReason reason, const SipMessage* related);
  void sendBye(InviteSessionHandler::TerminatedReason reason);
  // Our BYE's answer, which the ended session waits for to answer its challenge (a proxy or
  // the account's server keeps the call, and its billing, up until the BYE gets through).
  void onByeResponse(const SipMessage& resp);
  // A request of ours answered 481: the dialog is gone at the peer (RFC 5057 §5.1) and our
  // BYE goes out, but the session is told ended only by the peer's own BYE, when it comes
  // before our BYE's answer, or else by that answer (or its time-out) with the 481. A peer
  // that hangs up as our request crosses its BYE answers it 481, and its BYE is the call's end.
  void endLostDialog(const SipMessage& resp);
  // The end endLostDialog deferred, told now (reason and message as terminate's).
  void reportLostDialog(InviteSessionHandler::TerminatedReason reason, const SipMessage* related);
  // A request of the dialog sent again with the answer to its challenge; false when the
  // challenge cannot be answered (no credentials, refused, too many in a row). ownDialog
  // false: a request of another fork's dialog, whose CSeq is not this dialog's.
  bool retryChallenged(SipMessage& request, const SipMessage& resp, bool ownDialog = true);
  // The answer to the BYE of a secondary fork: its challenge answered as our own requests'
  // are, anything final ends it. False when the response is for no such BYE.
  bool onForkByeResponse(const SipMessage& resp);
  void startTimer(Timer kind, uint64_t delayMs);
  void addSessionTimerHeaders(SipMessage& msg, bool response);
  void readSessionTimer(const SipMessage& msg, bool weAreUac);
  void startSessionTimer();
  // Our session refresh was refused: the session lapses at its expiry, with a BYE before it.
  void lapseAfterRefusedRefresh(const SipMessage& refusal);
  static std::unique_ptr<SdpContents> sdpOf(const SipMessage& msg);

  virtual void dispatchEarly(const SipMessage& msg) = 0;
  virtual void onStaleTimer() {}
  void dispatchConnected(const SipMessage& msg);
  void dispatchInDialogRequest(const SipMessage& req);
  void onReinviteResponse(const SipMessage& resp);
  void onSecondaryFork(const SipMessage& resp);
  void sendReinvite();
  // Our side of a target refresh (RFC 3261 §12.2): the dialog's Contact takes the address the
  // phone is reached at now, so that after a change of network the peer's requests come there
  // rather than to an address that is gone.
  void refreshLocalContact();
  void send2xxToReinvite();
  void sendUpdate(const SdpContents& offer);
  // The answer to our UPDATE; false when the response is not for it.
  bool onUpdateResponse(const SipMessage& resp);
  void onReferRequest(const SipMessage& req);
  void onReferResponse(const SipMessage& resp);
  bool onReferNotify(const SipMessage& notify);

  DumContext& dum_;
  InviteSessionHandler& handler_;
  std::shared_ptr<UserProfile> profile_;
  bool client_;
  State state_;
  std::shared_ptr<DialogState> dialog_;  // shared by every usage of the dialog
  std::unique_ptr<SdpContents> localSdp_;      // last offer or answer we sent
  std::unique_ptr<SdpContents> remoteSdp_;     // last offer or answer they sent
  std::unique_ptr<SdpContents> proposedSdp_;   // our offer not yet answered
  std::unique_ptr<SipMessage> pendingRequest_; // their request waiting for our answer
  std::unique_ptr<SipMessage> pendingNit_;     // their INFO/MESSAGE waiting for acceptNIT
  std::unique_ptr<SipMessage> last2xx_;        // our 2xx, retransmitted until the ACK
  std::unique_ptr<SipMessage> lastAck_;        // our ACK, sent again for a repeated 2xx
  std::unique_ptr<SipMessage> reinvite_;       // our re-INVITE in flight
  MethodTypes nitMethod_ = UNKNOWN;            // our INFO/MESSAGE in flight
  std::unique_ptr<SipMessage> nitInFlight_;    // that request, sent again when challenged
  std::unique_ptr<SipMessage> byeInFlight_;    // our BYE until its final answer
  std::unique_ptr<SipMessage> lostDialog_;     // the 481 whose end waits for the peer's BYE or our BYE's answer
  std::vector<std::unique_ptr<SipMessage>> forkByes_;  // BYEs of secondary forks until their final answer
  std::unique_ptr<SipMessage> updateInFlight_;  // our UPDATE awaiting its answer
  std::unique_ptr<SdpContents> updateOffer_;    // the offer it carries
  std::unique_ptr<SipMessage> referInFlight_;  // our REFER awaiting its answer
  std::unique_ptr<SipMessage> lastRefer_;      // our last REFER with a subscription: its NOTIFYs may beat the 2xx
  ClientSubscriptionHandle referSub_;          // the subscription of lastRefer_, once made
  std::unique_ptr<SipMessage> pendingReferNoSub_;  // their REFER without subscription, awaiting our answer
  uint64_t timerSeq_[9] = {};                  // newest timer per kind
  uint64_t retransmitMs_ = 500;
  uint32_t sessionInterval_ = 0;
  bool weRefresh_ = false;
  bool refreshing_ = false;                    // the re-INVITE in flight is a session refresh
  uint64_t sessionLapsesAtMs_ = 0;             // the session's expiry, from its last refresh
  std::unique_ptr<SipMessage> refreshRefused_;  // the refusal the lapsing session ends with
  // RFC 3261 §14.1 sets no bound: a peer that answers every re-INVITE 491 would be asked for
  // ever. The offer goes again this many times after a 491; the next 491 fails it.
  static constexpr int kGlareRetries = 3;
  int glareRetries_ = 0;                       // of the re-INVITE in flight
  static const DialogId noDialog_;
};

class ClientInviteSession : public InviteSession {
 public:
  // invite: the INVITE to send (From with tag, To, Call-ID, CSeq, Contact filled in).
  ClientInviteSession(DumContext& dum, InviteSessionHandler& handler, std::shared_ptr<UserProfile> profile,
                      std::unique_ptr<SipMessage> invite);
  ClientInviteSessionHandle getHandle() const { return ClientInviteSessionHandle::of(*this); }
  void start();
  const SipMessage& invite() const { return *invite_; }
  void provideOffer(const SdpContents& offer) override;
  void provideAnswer(const SdpContents& answer) override;
  void end(InviteSessionHandler::TerminatedReason reason = InviteSessionHandler::Error) override;

  void dispatchEarly(const SipMessage& msg) override;
  void onStaleTimer() override;
  // Marks the fork with this remote tag as ended; false when it already was.
  bool markForkEnded(const Data& remoteTag);
  // The REFER this INVITE carries out: its answers go to the referrer as sipfrag NOTIFYs.
  void setReferSubscription(const ServerSubscriptionHandle& h) { referSubscription_ = h; }

 private:
  void onProvisionalResponse(const SipMessage& resp);
  void on2xx(const SipMessage& resp);
  void onFailureResponse(const SipMessage& resp);
  // A 422 Session Interval Too Small: the INVITE goes once more with the Min-SE it names.
  bool followIntervalTooSmall(const SipMessage& resp);
  void sendPrack(const SipMessage& resp);
  // The early dialogs of other forks end once one fork answers (the proxy cancels them).
  void endOtherForks(const Data& keptTag);
  // One NOTIFY to the referrer for the answer; a final one ends its subscription.
  void reportToReferrer(const SipMessage& resp);

  std::unique_ptr<SipMessage> invite_;
  ServerSubscriptionHandle referSubscription_;
  std::vector<Data> earlyForks_;  // remote tags of the early dialogs heard
  std::vector<Data> endedForks_;  // remote tags of forks reported ended
  bool offered_ = false;        // our INVITE carried an offer
  bool answered_ = false;       // their answer arrived (early or final)
  bool reportedNew_ = false;    // onNewSession done
  bool failed_ = false;         // a final failure or redirect ended the INVITE: nothing to cancel
  bool intervalRaised_ = false;  // a 422 was followed once (RFC 4028 §7.4)
  uint32_t lastRseq_ = 0;
};

class ServerInviteSession : public InviteSession {
 public:
  ServerInviteSession(DumContext& dum, InviteSessionHandler& handler, std::shared_ptr<UserProfile> profile,
                      std::shared_ptr<const SipMessage> invite, const NameAddr& localContact);
  ServerInviteSessionHandle getHandle() const { return ServerInviteSessionHandle::of(*this); }
  // Reports the INVITE (onNewSession, then onOffer or onOfferRequired).
  void start();
  void provisional(int code = 180, bool earlyMedia = false);
  void accept(int code = 200);
  void reject(int code) override;
  void redirect(const std::vector<NameAddr>& contacts, int code = 302);
  void end(InviteSessionHandler::TerminatedReason reason = InviteSessionHandler::Error) override;
  void provideOffer(const SdpContents& offer) override;
  void provideAnswer(const SdpContents& answer) override;
  bool hasPendingRemoteOffer() const override;
  const SipMessage& invite() const { return *invite_; }
  // The same INVITE, for whoever keeps it beside the session (the call) instead of a copy of
  // its own; nobody changes it.
  const std::shared_ptr<const SipMessage>& sharedInvite() const { return invite_; }

  void dispatchEarly(const SipMessage& msg) override;
  // A reliable provisional (RFC 3262) waits for its PRACK.
  bool awaitingPrack() const { return reliable1xx_ != nullptr; }

 private:
  void sendFinal(int code, const std::vector<NameAddr>* contacts);
  bool provisionalsReliable() const;
  void sendProvisional(int code, bool earlyMedia);
  void onPrack(const SipMessage& prack);
  void onRetransmit1xx();
  void onEarlyUpdate(const SipMessage& update);
  // The Contact of an answer as it leaves (RFC 3261 §12.1.1, §12.2): the address the phone is
  // reached at now, which the dialog keeps from then on. Made when the INVITE came, it named an
  // address a move while the call rang had taken away, and the caller's ACK and requests went
  // there.
  const NameAddr& contactNow();
  friend class InviteSession;

  std::shared_ptr<const SipMessage> invite_;
  Data localTag_;
  NameAddr localContact_;
  bool theyOffered_ = false;
  std::unique_ptr<SipMessage> reliable1xx_;  // our reliable provisional until its PRACK
  uint32_t rseq_ = 0;
  uint64_t sent1xxAtMs_ = 0;
  uint64_t retransmit1xxMs_ = 500;
  int queuedProvisional_ = 0;                // asked for while one waits for its PRACK
  bool queuedEarlyMedia_ = false;
  int deferredAccept_ = 0;                   // accept() waiting for the PRACK of an answer
  bool answeredReliably_ = false;            // our answer went in a PRACKed provisional
  std::unique_ptr<SipMessage> earlyUpdate_;  // the peer's early UPDATE (RFC 3311) until answered
};

}  // namespace sip
