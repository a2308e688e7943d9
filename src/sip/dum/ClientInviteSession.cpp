// Our INVITE until the session is connected or has failed: provisionals (PRACK for
// reliable ones), early media, the 2xx and its ACK, CANCEL, redirects, failures,
// challenges and the stale-call time-out. SIP thread only.
#include "sip/dum/InviteSession.h"

#include <algorithm>

#include "sip/base/Log.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DumException.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Via.h"

namespace sip {

using Reason = InviteSessionHandler::TerminatedReason;

ClientInviteSession::ClientInviteSession(DumContext& dum, InviteSessionHandler& handler,
                                         std::shared_ptr<UserProfile> profile, std::unique_ptr<SipMessage> invite)
    : InviteSession(dum, handler, std::move(profile), true), invite_(std::move(invite)) {
  if (!invite_ || !invite_->isRequest() || invite_->method() != INVITE)
    throw UsageUseException("a client INVITE session needs an INVITE", __FILE__, __LINE__);
  if (auto sdp = sdpOf(*invite_)) {
    offered_ = true;
    proposedSdp_ = std::move(sdp);
  }
}

namespace {
// The INVITE carries its own branch: the CANCEL must name the same one (RFC 3261 §9.1)
// for the transaction layer to match it. The sent-by part is left to the transport.
void setNewBranch(SipMessage& request, const Data& random) {
  request.remove(h_Vias);
  Via via;
  via.setParam(p_branch, "z9hG4bK" + random);
  request.header(h_Vias).push_back(via);
}
}  // namespace

void ClientInviteSession::start() {
  setNewBranch(*invite_, dum_.randomText());
  addSessionTimerHeaders(*invite_, false);
  if (profile_->getDefaultSessionTime() == 0) {
    // "timer" is supported but not asked for: no Session-Expires of our own.
    invite_->remove(h_SessionExpires);
  }
  state_ = UAC_Start;
  send(std::make_unique<SipMessage>(*invite_), true);
  startTimer(StaleCallTimer, uint64_t(profile_->getDefaultStaleCallTime()) * 1000);
}

void ClientInviteSession::provideOffer(const SdpContents& offer) {
  if (state_ == UAC_Early && dialog_ && answered_) {
    // The early dialog's offer and answer are done (reliable answer): UPDATE (RFC 3311).
    sendUpdate(offer);
    return;
  }
  InviteSession::provideOffer(offer);
}

void ClientInviteSession::dispatchEarly(const SipMessage& msg) {
  if (msg.isRequest()) {
    // Before the 2xx only a BYE of an early dialog or a stray request can come; the
    // transaction layer answers CANCELs. Refuse the rest without ending the attempt.
    if (msg.method() == BYE && dialog_) {
      send(makeResponseTo(msg, 200), false);
      terminate(InviteSessionHandler::RemoteBye, &msg);
    } else if (msg.method() != ACK) {
      send(makeResponseTo(msg, 481), false);
    }
    return;
  }
  if (state_ == UAC_AnswerForAck) {
    return;  // a repeated 2xx while the application prepares the answer
  }
  if (msg.method() == PRACK) return;
  if (onUpdateResponse(msg)) return;
  if (msg.method() != INVITE || msg.header(h_CSeq).sequence() != invite_->header(h_CSeq).sequence()) return;
  const int code = msg.getResponseCode();
  if (code < 200) onProvisionalResponse(msg);
  else if (code < 300) on2xx(msg);
  else onFailureResponse(msg);
}

void ClientInviteSession::sendPrack(const SipMessage& resp) {
  uint32_t rseq = resp.header(h_RSeq).value();
  if (rseq <= lastRseq_ && lastRseq_ != 0) return;  // a retransmission; PRACK already sent
  lastRseq_ = rseq;
  auto prack = dialog_->makeRequest(PRACK);
  auto& rack = prack->header(h_RAck);
  rack.rSequence() = rseq;
  rack.cSequence() = resp.header(h_CSeq).sequence();
  rack.method() = INVITE;
  send(std::move(prack), true);
}

void ClientInviteSession::reportToReferrer(const SipMessage& resp) {
  if (!referSubscription_.isValid() || referSubscription_->state() == ServerSubscription::Terminated) return;
  const int code = resp.getResponseCode();
  try {
    referSubscription_->sendReferStatus(code, resp.header(h_StatusLine).reason());
  } catch (const BaseException& e) {
    SIP_INFO_LOG(Subsystem::DUM, "refer status not sent: " << e.getMessage());
  }
  if (code >= 200) referSubscription_ = ServerSubscriptionHandle();
}

void ClientInviteSession::onProvisionalResponse(const SipMessage& resp) {
  if (resp.getResponseCode() > 100) reportToReferrer(resp);
  if (resp.getResponseCode() == 100 || !resp.header(h_To).exists(p_tag)) return;
  if (state_ == UAC_Cancelled) return;
  const Data& tag = resp.header(h_To).param(p_tag);
  if (std::find(earlyForks_.begin(), earlyForks_.end(), tag) == earlyForks_.end()) earlyForks_.push_back(tag);
  if (!dialog_) dialog_ = std::make_shared<DialogState>(DialogState::fromUac(*invite_, resp));
  state_ = UAC_Early;
  bool reliable = false;
  if (resp.exists(h_Requires))
    for (const Token& t : resp.header(h_Requires))
      if (t.value() == "100rel") reliable = true;
  if (reliable && resp.exists(h_RSeq)) {
    if (lastRseq_ != 0 && resp.header(h_RSeq).value() <= lastRseq_) return;  // already seen
    sendPrack(resp);
  }
  auto sdp = sdpOf(resp);
  if (!reportedNew_) {
    reportedNew_ = true;
    handler_.onNewSession(getHandle(), sdp ? InviteSessionHandler::Answer : InviteSessionHandler::None, resp);
    if (state_ == Terminated) return;
  }
  handler_.onProvisional(getHandle(), resp);
  if (state_ == Terminated) return;
  if (sdp && offered_) {
    remoteSdp_ = std::move(sdp);
    if (reliable) answered_ = true;  // RFC 3262: a reliable answer is the answer
    handler_.onEarlyMedia(getHandle(), resp, *remoteSdp_);
  }
}

void ClientInviteSession::on2xx(const SipMessage& resp) {
  reportToReferrer(resp);
  const uint32_t cseq = invite_->header(h_CSeq).sequence();
  ++timerSeq_[StaleCallTimer];
  if (!dialog_ || dialog_->id().getRemoteTag() != resp.header(h_To).param(p_tag)) {
    // The first dialog (or a fork that answered first) becomes the session.
    dialog_ = std::make_shared<DialogState>(DialogState::fromUac(*invite_, resp));
  } else {
    dialog_->updateRemoteTarget(resp);
  }
  if (state_ == UAC_Cancelled) {
    // The 2xx crossed our CANCEL: confirm and hang up at once (RFC 3261 §9.1).
    lastAck_ = dialog_->makeAck(cseq);
    send(std::make_unique<SipMessage>(*lastAck_), true);
    sendBye(InviteSessionHandler::LocalCancel);
    terminate(InviteSessionHandler::LocalCancel, &resp);
    return;
  }
  readSessionTimer(resp, true);
  auto sdp = sdpOf(resp);
  if (!offered_) {
    // Offerless INVITE: the 2xx holds the offer, our ACK the answer.
    if (!sdp) {
      lastAck_ = dialog_->makeAck(cseq);
      send(std::make_unique<SipMessage>(*lastAck_), true);
      sendBye(InviteSessionHandler::Error);
      terminate(InviteSessionHandler::Error, &resp);
      return;
    }
    state_ = UAC_AnswerForAck;
    remoteSdp_ = std::move(sdp);
    if (!reportedNew_) {
      reportedNew_ = true;
      handler_.onNewSession(getHandle(), InviteSessionHandler::Offer, resp);
      if (state_ == Terminated) return;
    }
    handler_.onConnected(getHandle(), resp);
    if (state_ == Terminated) return;
    endOtherForks(resp.header(h_To).param(p_tag));
    if (state_ == Terminated) return;
    handler_.onOffer(getSessionHandle(), resp, *remoteSdp_);
    return;
  }
  lastAck_ = dialog_->makeAck(cseq);
  send(std::make_unique<SipMessage>(*lastAck_), true);
  state_ = Connected;
  localSdp_ = std::move(proposedSdp_);
  if (!reportedNew_) {
    reportedNew_ = true;
    handler_.onNewSession(getHandle(), sdp ? InviteSessionHandler::Answer : InviteSessionHandler::None, resp);
    if (state_ == Terminated) return;
  }
  if (!sdp && !remoteSdp_) {
    // An offer without any answer cannot make a session (RFC 3264 §5): the dialog is
    // confirmed and ended, and never reported as connected, so the call reads as failed.
    endOtherForks(resp.header(h_To).param(p_tag));
    if (state_ == Terminated) return;
    sendBye(InviteSessionHandler::NoAnswer);
    terminate(InviteSessionHandler::NoAnswer, &resp);
    return;
  }
  handler_.onConnected(getHandle(), resp);
  if (state_ == Terminated) return;
  endOtherForks(resp.header(h_To).param(p_tag));
  if (state_ == Terminated) return;
  // The answer is reported once, at the 2xx: a reliable 18x answer (RFC 3262) or an
  // unreliable preview stands when the 2xx carries none; a 2xx body after a reliable
  // answer is not a new answer.
  if (sdp && !answered_) remoteSdp_ = std::move(sdp);
  answered_ = true;
  handler_.onAnswer(getSessionHandle(), resp, *remoteSdp_);
  startSessionTimer();
}

bool ClientInviteSession::markForkEnded(const Data& remoteTag) {
  if (std::find(endedForks_.begin(), endedForks_.end(), remoteTag) != endedForks_.end()) return false;
  endedForks_.push_back(remoteTag);
  return true;
}

void ClientInviteSession::endOtherForks(const Data& keptTag) {
  const std::vector<Data> forks = earlyForks_;
  for (const Data& tag : forks) {
    if (tag == keptTag || !markForkEnded(tag)) continue;
    handler_.onForkDestroyed(getHandle());
    if (state_ == Terminated) return;
  }
}

void ClientInviteSession::provideAnswer(const SdpContents& answer) {
  if (state_ != UAC_AnswerForAck) {
    InviteSession::provideAnswer(answer);
    return;
  }
  localSdp_ = std::make_unique<SdpContents>(answer);
  lastAck_ = dialog_->makeAck(invite_->header(h_CSeq).sequence());
  lastAck_->setContents(localSdp_.get());
  send(std::make_unique<SipMessage>(*lastAck_), true);
  state_ = Connected;
  startSessionTimer();
}

void ClientInviteSession::onFailureResponse(const SipMessage& resp) {
  const int code = resp.getResponseCode();
  ++timerSeq_[StaleCallTimer];
  if ((code == 401 || code == 407) && state_ != UAC_Cancelled && dum_.authManager()) {
    const DialogSetId setId = DialogSetId::fromMessage(*invite_, true);
    if (dum_.authManager()->handle(setId, *profile_, *invite_, resp) == ClientAuthManager::Result::Retry) {
      dialog_.reset();
      setNewBranch(*invite_, dum_.randomText());
      state_ = UAC_Start;
      send(std::make_unique<SipMessage>(*invite_), true);
      startTimer(StaleCallTimer, uint64_t(profile_->getDefaultStaleCallTime()) * 1000);
      return;
    }
  }
  if (followIntervalTooSmall(resp)) return;
  reportToReferrer(resp);
  if (state_ == UAC_Cancelled) {
    terminate(InviteSessionHandler::LocalCancel, &resp);
    return;
  }
  // The handler may end the session from its callback: the INVITE is answered, and a CANCEL
  // now (over a connection its transaction is gone at once) would follow the ACK onto the wire.
  failed_ = true;
  if (code < 400) {
    handler_.onRedirected(getHandle(), resp);
  } else {
    handler_.onFailure(getHandle(), resp);
  }
  if (state_ == Terminated) return;
  if (handler_.isTerminatedOnFailure()) {
    terminate(InviteSessionHandler::Error, &resp);
  } else {
    state_ = Terminated;
    dum_.usageEnded(getId());
  }
}

bool ClientInviteSession::followIntervalTooSmall(const SipMessage& resp) {
  if (resp.getResponseCode() != 422 || state_ == UAC_Cancelled || intervalRaised_ || !resp.exists(h_MinSE) ||
      !resp.header(h_MinSE).isWellFormed())
    return false;
  const uint32_t min = resp.header(h_MinSE).value();
  const uint32_t asked = invite_->exists(h_SessionExpires) ? invite_->header(h_SessionExpires).value() : 0;
  // RFC 4028 §7.4: asked again with Session-Expires raised to the Min-SE named, once: a
  // minimum no higher than asked, or a second 422, ends the call.
  if (min <= asked) return false;
  intervalRaised_ = true;
  SIP_INFO_LOG(Subsystem::DUM, "422: INVITE again with Session-Expires " << min);
  invite_->header(h_SessionExpires).value() = min;
  invite_->header(h_MinSE).value() = min;
  invite_->header(h_CSeq).sequence()++;
  dialog_.reset();
  setNewBranch(*invite_, dum_.randomText());
  state_ = UAC_Start;
  send(std::make_unique<SipMessage>(*invite_), true);
  startTimer(StaleCallTimer, uint64_t(profile_->getDefaultStaleCallTime()) * 1000);
  return true;
}

void ClientInviteSession::end(Reason reason) {
  switch (state_) {
    case UAC_Start:
    case UAC_Early:
      if (failed_) return;  // its final answer is ending the session (RFC 3261 §9.1)
      // CANCEL matches the INVITE's transaction (RFC 3261 §9.1); the stack sends it on
      // the INVITE's branch once a provisional has arrived.
      {
        auto cancel = std::make_unique<SipMessage>();
        cancel->makeRequest(CANCEL, invite_->header(h_RequestLine).uri());
        cancel->header(h_From) = invite_->header(h_From);
        cancel->header(h_To) = invite_->header(h_To);
        cancel->header(h_CallId) = invite_->header(h_CallId);
        cancel->header(h_CSeq).sequence() = invite_->header(h_CSeq).sequence();
        cancel->header(h_CSeq).method() = CANCEL;
        if (invite_->exists(h_Routes)) cancel->header(h_Routes) = invite_->header(h_Routes);
        cancel->header(h_MaxForwards).value() = 70;
        cancel->header(h_Vias) = invite_->header(h_Vias);
        send(std::move(cancel), true);
      }
      state_ = UAC_Cancelled;
      // The 487 ends the session; if it never comes the stale-call timer does.
      startTimer(StaleCallTimer, 32000);
      return;
    case UAC_Cancelled:
      return;
    default:
      InviteSession::end(reason);
  }
}

void ClientInviteSession::onStaleTimer() {
  if (state_ == UAC_Cancelled) {
    terminate(InviteSessionHandler::LocalCancel, nullptr);
    return;
  }
  if (state_ != UAC_Start && state_ != UAC_Early) return;
  handler_.onStaleCallTimeout(getHandle());
  if (state_ == Terminated) return;
  end();
  terminate(InviteSessionHandler::Timeout, nullptr);
}

}  // namespace sip
