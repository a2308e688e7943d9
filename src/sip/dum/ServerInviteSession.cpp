// An INVITE we received until the session is connected or refused: reporting the offer,
// provisional answers, accept with the answer (or the offer of an offerless INVITE),
// reject, redirect, the caller's CANCEL, and the ACK. SIP thread only.
#include "sip/dum/InviteSession.h"

#include "sip/base/Log.h"
#include "sip/dum/DumException.h"
#include "sip/dum/MasterProfile.h"
#include "sip/message/SipMessage.h"

namespace sip {

using Reason = InviteSessionHandler::TerminatedReason;

ServerInviteSession::ServerInviteSession(DumContext& dum, InviteSessionHandler& handler,
                                         std::shared_ptr<UserProfile> profile,
                                         std::shared_ptr<const SipMessage> invite, const NameAddr& localContact)
    : InviteSession(dum, handler, std::move(profile), false),
      invite_(std::move(invite)),
      localTag_(dum.randomText()),
      localContact_(localContact) {
  if (!invite_ || !invite_->isRequest() || invite_->method() != INVITE)
    throw UsageUseException("a server INVITE session needs an INVITE", __FILE__, __LINE__);
  dialog_ = std::make_shared<DialogState>(DialogState::fromUas(*invite_, localTag_, localContact_));
}

void ServerInviteSession::start() {
  state_ = UAS_Start;
  readSessionTimer(*invite_, false);
  auto sdp = sdpOf(*invite_);
  theyOffered_ = sdp != nullptr;
  handler_.onNewSession(getHandle(), theyOffered_ ? InviteSessionHandler::Offer : InviteSessionHandler::None, *invite_);
  if (state_ == Terminated) return;
  if (sdp) {
    remoteSdp_ = std::move(sdp);
    handler_.onOffer(getSessionHandle(), *invite_, *remoteSdp_);
  } else {
    handler_.onOfferRequired(getSessionHandle(), *invite_);
  }
}

void ServerInviteSession::provideOffer(const SdpContents& offer) {
  if (state_ == UAS_Early && theyOffered_ && answeredReliably_ && !reliable1xx_) {
    // The early dialog's first offer and answer are done: a new offer goes in an UPDATE.
    sendUpdate(offer);
    return;
  }
  if (state_ == UAS_Start || state_ == UAS_Early) {
    if (theyOffered_) throw UsageUseException("The INVITE carried an offer: answer it", __FILE__, __LINE__);
    proposedSdp_ = std::make_unique<SdpContents>(offer);
    return;
  }
  InviteSession::provideOffer(offer);
}

bool ServerInviteSession::hasPendingRemoteOffer() const {
  if (state_ == UAS_Start || state_ == UAS_Early) return earlyUpdate_ != nullptr || (theyOffered_ && !answeredReliably_);
  return InviteSession::hasPendingRemoteOffer();
}

void ServerInviteSession::provideAnswer(const SdpContents& answer) {
  if ((state_ == UAS_Start || state_ == UAS_Early) && earlyUpdate_) {
    // The answer to the peer's early UPDATE goes in its 200 (RFC 3311 §5.2).
    localSdp_ = std::make_unique<SdpContents>(answer);
    auto ok = makeResponseTo(*earlyUpdate_, 200, localTag_);
    ok->header(h_Contacts).push_back(contactNow());
    ok->setContents(localSdp_.get());
    earlyUpdate_.reset();
    send(std::move(ok), false);
    return;
  }
  if (state_ == UAS_Start || state_ == UAS_Early) {
    if (!theyOffered_) throw UsageUseException("The INVITE carried no offer to answer", __FILE__, __LINE__);
    localSdp_ = std::make_unique<SdpContents>(answer);
    return;
  }
  InviteSession::provideAnswer(answer);
}

namespace {
constexpr uint64_t kT1 = 500;
}  // namespace

const NameAddr& ServerInviteSession::contactNow() {
  refreshLocalContact();
  if (!dialog_->localContact().uri().host().empty()) localContact_ = dialog_->localContact();
  return localContact_;
}

bool ServerInviteSession::provisionalsReliable() const {
  auto listed = [&](bool required) {
    if (required ? !invite_->exists(h_Requires) : !invite_->exists(h_Supporteds)) return false;
    for (const Token& t : required ? invite_->header(h_Requires) : invite_->header(h_Supporteds))
      if (t.value() == "100rel") return true;
    return false;
  };
  if (listed(true)) return true;  // the manager refused it already when we do not support it
  if (!listed(false)) return false;
  for (const Profile* p = profile_.get(); p; p = p->getBaseProfile().get())
    if (auto* master = dynamic_cast<const MasterProfile*>(p))
      return master->getUasReliableProvisionalMode() != MasterProfile::Never;
  return false;
}

void ServerInviteSession::provisional(int code, bool earlyMedia) {
  if (state_ != UAS_Start && state_ != UAS_Early)
    throw UsageUseException(Data("No provisional answer in state ") + stateName(state_), __FILE__, __LINE__);
  if (code <= 100 || code >= 200) code = 180;
  if (reliable1xx_) {
    // RFC 3262 §3: one unacknowledged reliable provisional at a time; the newest waits.
    queuedProvisional_ = code;
    queuedEarlyMedia_ = earlyMedia;
    return;
  }
  sendProvisional(code, earlyMedia);
}

void ServerInviteSession::sendProvisional(int code, bool earlyMedia) {
  auto r = makeResponseTo(*invite_, code, localTag_);
  r->header(h_Contacts).push_back(contactNow());
  // An answer given in a reliable provisional is final for this offer: not repeated.
  if (earlyMedia && localSdp_ && !answeredReliably_) r->setContents(localSdp_.get());
  state_ = UAS_Early;
  if (provisionalsReliable()) {
    r->header(h_Requires).push_back(Token::make("100rel"));
    rseq_ = rseq_ ? rseq_ + 1 : 1 + uint32_t(dum_.randomText().hash() % 100000);
    r->header(h_RSeq).value() = rseq_;
    if (r->hasBody()) answeredReliably_ = true;
    reliable1xx_ = std::make_unique<SipMessage>(*r);
    sent1xxAtMs_ = dum_.nowMs();
    retransmit1xxMs_ = kT1;
    startTimer(Retransmit1xxTimer, retransmit1xxMs_);
  }
  send(std::move(r), false);
}

void ServerInviteSession::onRetransmit1xx() {
  if (!reliable1xx_ || (state_ != UAS_Early && state_ != UAS_Start)) return;
  if (dum_.nowMs() - sent1xxAtMs_ >= 64 * kT1) {
    // RFC 3262 §3: no PRACK within 64*T1: the INVITE fails.
    reliable1xx_.reset();
    sendFinal(504, nullptr);
    terminate(InviteSessionHandler::Timeout, nullptr);
    return;
  }
  send(std::make_unique<SipMessage>(*reliable1xx_), false);
  retransmit1xxMs_ *= 2;
  startTimer(Retransmit1xxTimer, retransmit1xxMs_);
}

void ServerInviteSession::onPrack(const SipMessage& prack) {
  if (!reliable1xx_ || !prack.exists(h_RAck) || !prack.header(h_RAck).isWellFormed() ||
      prack.header(h_RAck).rSequence() != rseq_ ||
      prack.header(h_RAck).cSequence() != invite_->header(h_CSeq).sequence() ||
      prack.header(h_RAck).method() != INVITE) {
    // RFC 3262 §3: a PRACK matching no unacknowledged provisional.
    send(makeResponseTo(prack, 481), false);
    return;
  }
  ++timerSeq_[Retransmit1xxTimer];
  reliable1xx_.reset();
  send(makeResponseTo(prack, 200), false);
  if (deferredAccept_) {
    const int code = deferredAccept_;
    deferredAccept_ = 0;
    accept(code);
    return;
  }
  if (queuedProvisional_) {
    const int code = queuedProvisional_;
    queuedProvisional_ = 0;
    sendProvisional(code, queuedEarlyMedia_);
  }
}

void ServerInviteSession::accept(int code) {
  if (state_ != UAS_Start && state_ != UAS_Early) {
    if (state_ == ReceivedReinvite && localSdp_) {
      send2xxToReinvite();
      return;
    }
    throw UsageUseException(Data("Cannot accept in state ") + stateName(state_), __FILE__, __LINE__);
  }
  if (theyOffered_ && !localSdp_) throw UsageUseException("accept needs an answer first", __FILE__, __LINE__);
  if (!theyOffered_ && !proposedSdp_) throw UsageUseException("accept needs an offer first", __FILE__, __LINE__);
  if (code < 200 || code >= 300) code = 200;
  if (reliable1xx_ && reliable1xx_->hasBody()) {
    // RFC 3262 §3: no 2xx while a provisional with a session description is unacknowledged.
    deferredAccept_ = code;
    return;
  }
  ++timerSeq_[Retransmit1xxTimer];
  reliable1xx_.reset();
  queuedProvisional_ = 0;
  last2xx_ = makeResponseTo(*invite_, code, localTag_);
  last2xx_->header(h_Contacts).push_back(contactNow());
  if (!(theyOffered_ && answeredReliably_)) last2xx_->setContents(theyOffered_ ? localSdp_.get() : proposedSdp_.get());
  if (invite_->exists(h_SessionExpires)) addSessionTimerHeaders(*last2xx_, true);
  state_ = UAS_Accepted;
  retransmitMs_ = 500;
  send(std::make_unique<SipMessage>(*last2xx_), false);
  startTimer(Retransmit2xxTimer, retransmitMs_);
  startTimer(AckTimeoutTimer, 64 * 500);
}

void ServerInviteSession::sendFinal(int code, const std::vector<NameAddr>* contacts) {
  ++timerSeq_[Retransmit1xxTimer];
  reliable1xx_.reset();
  // An early UPDATE still unanswered ends with the early dialog.
  if (earlyUpdate_) send(makeResponseTo(*earlyUpdate_, 487, localTag_), false);
  earlyUpdate_.reset();
  auto r = makeResponseTo(*invite_, code, localTag_);
  if (contacts)
    for (const NameAddr& c : *contacts) r->header(h_Contacts).push_back(c);
  send(std::move(r), false);
}

void ServerInviteSession::reject(int code) {
  if (state_ != UAS_Start && state_ != UAS_Early) {
    InviteSession::reject(code);
    return;
  }
  if (code < 300 || code > 699) code = 486;
  sendFinal(code, nullptr);
  terminate(InviteSessionHandler::Rejected, nullptr);
}

void ServerInviteSession::redirect(const std::vector<NameAddr>& contacts, int code) {
  if (state_ != UAS_Start && state_ != UAS_Early)
    throw UsageUseException(Data("Cannot redirect in state ") + stateName(state_), __FILE__, __LINE__);
  if (contacts.empty()) throw UsageUseException("A redirect needs a contact", __FILE__, __LINE__);
  if (code < 300 || code > 399) code = 302;
  sendFinal(code, &contacts);
  terminate(InviteSessionHandler::Rejected, nullptr);
}

void ServerInviteSession::end(Reason reason) {
  if (state_ == UAS_Start || state_ == UAS_Early) {
    sendFinal(480, nullptr);
    terminate(InviteSessionHandler::Rejected, nullptr);
    return;
  }
  InviteSession::end(reason);
}

void ServerInviteSession::dispatchEarly(const SipMessage& msg) {
  if (!msg.isRequest()) {
    onUpdateResponse(msg);
    return;
  }
  switch (msg.method()) {
    case CANCEL:
      if (state_ == UAS_Start || state_ == UAS_Early) {
        // The transaction layer has answered the CANCEL itself; the INVITE gets its 487.
        sendFinal(487, nullptr);
        terminate(InviteSessionHandler::RemoteCancel, &msg);
      }
      return;
    case ACK:
      if (state_ == UAS_Accepted && last2xx_ &&
          msg.header(h_CSeq).sequence() == last2xx_->header(h_CSeq).sequence()) {
        last2xx_.reset();
        ++timerSeq_[Retransmit2xxTimer];
        ++timerSeq_[AckTimeoutTimer];
        state_ = Connected;
        if (!theyOffered_) {
          auto sdp = sdpOf(msg);
          if (!sdp) {
            // Our offer got no answer: nothing can be negotiated (RFC 3264 §5).
            sendBye(InviteSessionHandler::Error);
            terminate(InviteSessionHandler::Error, &msg);
            return;
          }
          localSdp_ = std::move(proposedSdp_);
          remoteSdp_ = std::move(sdp);
        }
        handler_.onConnected(getSessionHandle(), msg);
        if (state_ == Terminated) return;
        handler_.onConnectedConfirmed(getSessionHandle(), msg);
        if (state_ == Terminated) return;
        if (!theyOffered_) handler_.onAnswer(getSessionHandle(), msg, *remoteSdp_);
        startSessionTimer();
      }
      return;
    case BYE:
      if (state_ == UAS_Accepted) {
        // The caller hung up before its ACK reached us.
        last2xx_.reset();
        send(makeResponseTo(msg, 200), false);
        terminate(InviteSessionHandler::RemoteBye, &msg);
        return;
      }
      send(makeResponseTo(msg, 481), false);
      return;
    case PRACK:
      onPrack(msg);
      return;
    case UPDATE:
      onEarlyUpdate(msg);
      return;
    default:
      // INFO and the like before the 2xx are not taken.
      send(makeResponseTo(msg, 481, localTag_), false);
      return;
  }
}

// RFC 3311 §5.2: in the early dialog the peer may offer again once the INVITE's offer has
// its answer in a reliable provisional (preconditions met, say). While an offer of its is
// unanswered it gets 500 with Retry-After; while one of ours is, 491.
void ServerInviteSession::onEarlyUpdate(const SipMessage& update) {
  if (state_ != UAS_Early || !dialog_->acceptRemoteCSeq(update)) {
    send(makeResponseTo(update, state_ == UAS_Early ? 500 : 491, localTag_), false);
    return;
  }
  auto sdp = sdpOf(update);
  if (updateInFlight_ || (sdp && !theyOffered_)) {
    send(makeResponseTo(update, 491, localTag_), false);
    return;
  }
  if (earlyUpdate_ || (sdp && !answeredReliably_)) {
    auto busy = makeResponseTo(update, 500, localTag_);
    busy->header(h_RetryAfter).value() = 1 + dum_.randomText().hash() % 10;
    send(std::move(busy), false);
    return;
  }
  if (!sdp) {
    // No offer: the UPDATE only refreshes the dialog.
    auto ok = makeResponseTo(update, 200, localTag_);
    ok->header(h_Contacts).push_back(contactNow());
    send(std::move(ok), false);
    return;
  }
  dialog_->updateRemoteTarget(update);
  earlyUpdate_ = std::make_unique<SipMessage>(update);
  remoteSdp_ = std::move(sdp);
  handler_.onOffer(getSessionHandle(), update, *remoteSdp_);
}

}  // namespace sip
