// INVITE session state machine, the part both roles share: the connected dialog
// (re-INVITE, UPDATE, BYE, INFO, MESSAGE, NOTIFY), 2xx retransmission, session timers.
// SIP thread only.
#include "sip/dum/InviteSession.h"

#include <sstream>

#include "sip/base/Log.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DumException.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"

namespace sip {

using Reason = InviteSessionHandler::TerminatedReason;

const DialogId InviteSession::noDialog_;

namespace {
constexpr uint64_t kT1 = 500;
constexpr uint64_t kT2 = 4000;
}  // namespace

const char* InviteSession::stateName(State s) {
  switch (s) {
    case UAC_Start: return "UAC_Start";
    case UAC_Early: return "UAC_Early";
    case UAC_Cancelled: return "UAC_Cancelled";
    case UAC_AnswerForAck: return "UAC_AnswerForAck";
    case UAS_Start: return "UAS_Start";
    case UAS_Early: return "UAS_Early";
    case UAS_Accepted: return "UAS_Accepted";
    case Connected: return "Connected";
    case SentReinvite: return "SentReinvite";
    case SentReinviteGlare: return "SentReinviteGlare";
    case ReceivedReinvite: return "ReceivedReinvite";
    case ReceivedUpdate: return "ReceivedUpdate";
    case AcceptedReinvite: return "AcceptedReinvite";
    case Terminated: return "Terminated";
  }
  return "?";
}

InviteSession::InviteSession(DumContext& dum, InviteSessionHandler& handler, std::shared_ptr<UserProfile> profile,
                             bool client)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)), client_(client),
      state_(client ? UAC_Start : UAS_Start) {
  if (!profile_) throw UsageUseException("an INVITE session needs a profile", __FILE__, __LINE__);
}

InviteSession::~InviteSession() = default;

bool InviteSession::isConnected() const {
  switch (state_) {
    case Connected: case SentReinvite: case SentReinviteGlare: case ReceivedReinvite: case ReceivedUpdate:
    case AcceptedReinvite:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<SdpContents> InviteSession::sdpOf(const SipMessage& msg) {
  if (!msg.hasBody()) return nullptr;
  try {
    if (auto* sdp = dynamic_cast<SdpContents*>(msg.getContents())) {
      sdp->checkParsed();
      return std::make_unique<SdpContents>(*sdp);
    }
  } catch (const BaseException& e) {
    SIP_INFO_LOG(Subsystem::DUM, "unreadable SDP: " << e.getMessage());
  }
  return nullptr;
}

void InviteSession::send(std::unique_ptr<SipMessage> msg, bool request) {
  if (profile_->hasUserAgent() && request) msg->header(h_UserAgent).value() = profile_->getUserAgent();
  handler_.onReadyToSend(getSessionHandle(), *msg);
  if (request) dum_.sendRequest(std::move(msg));
  else dum_.sendResponse(std::move(msg));
}

void InviteSession::startTimer(Timer kind, uint64_t delayMs) { dum_.startTimer(getId(), kind, ++timerSeq_[kind], delayMs); }

void InviteSession::terminate(Reason reason, const SipMessage* related) {
  if (state_ == Terminated) return;
  state_ = Terminated;
  for (auto& s : timerSeq_) ++s;
  SIP_DEBUG_LOG(Subsystem::DUM, "INVITE session " << getDialogId() << " ends, reason " << int(reason));
  handler_.onTerminated(getSessionHandle(), reason, related);
  if (state_ == Terminated && byeInFlight_) {
    // The transaction layer answers every BYE within 64*T1 (a 408 of its own at the latest);
    // the timer only keeps a lost answer from holding the usage.
    startTimer(ByeAnswerTimer, 64 * kT1 + kT2);
    return;
  }
  dum_.usageEnded(getId());
}

void InviteSession::sendBye(Reason reason) {
  if (!dialog_) return;
  auto bye = dialog_->makeRequest(BYE);
  if (reason == InviteSessionHandler::Timeout) bye->addHeader(Headers::Reason, "Reason", "SIP;cause=408;text=\"Timeout\"");
  byeInFlight_ = std::make_unique<SipMessage>(*bye);
  send(std::move(bye), true);
}

bool InviteSession::retryChallenged(SipMessage& request, const SipMessage& resp, bool ownDialog) {
  const int code = resp.getResponseCode();
  if ((code != 401 && code != 407) || !dum_.authManager() || !dialog_) return false;
  if (dum_.authManager()->handle(getDialogId().getDialogSetId(), *profile_, request, resp) !=
      ClientAuthManager::Result::Retry)
    return false;
  // The credentials took a new CSeq; the next request of the dialog follows it.
  if (ownDialog) dialog_->noteLocalCSeq(request.header(h_CSeq).sequence());
  request.remove(h_Vias);  // a new transaction
  send(std::make_unique<SipMessage>(request), true);
  return true;
}

void InviteSession::onByeResponse(const SipMessage& resp) {
  const int code = resp.getResponseCode();
  if (code < 200 || resp.header(h_CSeq).sequence() != byeInFlight_->header(h_CSeq).sequence()) return;
  if (retryChallenged(*byeInFlight_, resp)) {
    startTimer(ByeAnswerTimer, 64 * kT1 + kT2);
    return;
  }
  // Refused by the server (a challenge that cannot be answered among them): the call has ended
  // here all the same, and the handler tells the server's code. A 481 says the dialog is gone
  // there too; an answer of our own stack (no answer came) refuses nothing.
  if (code >= 300) {
    SIP_INFO_LOG(Subsystem::DUM, "BYE of " << getDialogId() << " refused: " << code);
    if (code != 481 && resp.isExternal() && !lostDialog_) handler_.onByeRefused(getSessionHandle(), resp);
  }
  byeInFlight_.reset();
  // No BYE of the peer's came first: the dialog was lost, as its 481 said.
  if (lostDialog_) reportLostDialog(InviteSessionHandler::Error, nullptr);
  dum_.usageEnded(getId());
}

void InviteSession::endLostDialog(const SipMessage& resp) {
  if (state_ == Terminated) return;
  sendBye(InviteSessionHandler::Error);
  if (!byeInFlight_) {
    terminate(InviteSessionHandler::Error, &resp);
    return;
  }
  SIP_DEBUG_LOG(Subsystem::DUM, "INVITE session " << getDialogId() << " lost at the peer: waits for its BYE");
  state_ = Terminated;
  for (auto& s : timerSeq_) ++s;
  lostDialog_ = std::make_unique<SipMessage>(resp);
  startTimer(ByeAnswerTimer, 64 * kT1 + kT2);
}

void InviteSession::reportLostDialog(Reason reason, const SipMessage* related) {
  std::unique_ptr<SipMessage> lost = std::move(lostDialog_);
  if (!lost) return;
  SIP_DEBUG_LOG(Subsystem::DUM, "INVITE session " << getDialogId() << " ends, reason " << int(reason));
  handler_.onTerminated(getSessionHandle(), reason, reason == InviteSessionHandler::Error ? lost.get() : related);
}

void InviteSession::provideOffer(const SdpContents& offer) {
  if (state_ != Connected) {
    throw UsageUseException(Data("Cannot provide an offer in state ") + stateName(state_), __FILE__, __LINE__);
  }
  proposedSdp_ = std::make_unique<SdpContents>(offer);
  glareRetries_ = 0;
  sendReinvite();
}

bool InviteSession::refreshNow() {
  if (state_ != Connected || !localSdp_ || !dialog_) return false;
  refreshing_ = true;
  proposedSdp_ = std::make_unique<SdpContents>(*localSdp_);
  glareRetries_ = 0;
  sendReinvite();
  return true;
}

void InviteSession::refreshLocalContact() {
  if (dialog_) dialog_->refreshLocalContact(dum_, *profile_);
}

void InviteSession::sendReinvite() {
  refreshLocalContact();
  reinvite_ = dialog_->makeRequest(INVITE);
  reinvite_->setContents(proposedSdp_.get());
  addSessionTimerHeaders(*reinvite_, false);
  state_ = SentReinvite;
  send(std::make_unique<SipMessage>(*reinvite_), true);
}

bool InviteSession::hasPendingRemoteOffer() const {
  return pendingRequest_ && (state_ == ReceivedReinvite || state_ == ReceivedUpdate) && sdpOf(*pendingRequest_) != nullptr;
}

void InviteSession::provideAnswer(const SdpContents& answer) {
  if (!pendingRequest_ || (state_ != ReceivedReinvite && state_ != ReceivedUpdate)) {
    throw UsageUseException(Data("No offer to answer in state ") + stateName(state_), __FILE__, __LINE__);
  }
  localSdp_ = std::make_unique<SdpContents>(answer);
  if (state_ == ReceivedUpdate) {
    auto ok = makeResponseTo(*pendingRequest_, 200);
    // RFC 3311 §5.2: the 2xx of a target refresh names our target too.
    refreshLocalContact();
    if (!dialog_->localContact().uri().host().empty()) ok->header(h_Contacts).push_back(dialog_->localContact());
    ok->setContents(localSdp_.get());
    addSessionTimerHeaders(*ok, true);
    send(std::move(ok), false);
    pendingRequest_.reset();
    state_ = Connected;
    startSessionTimer();
    return;
  }
  send2xxToReinvite();
}

void InviteSession::send2xxToReinvite() {
  last2xx_ = makeResponseTo(*pendingRequest_, 200);
  // RFC 3261 §13.3.1.4 and §12.2.2: the 2xx of a re-INVITE carries the Contact, the address the
  // peer's requests reach us at from now on.
  refreshLocalContact();
  if (!dialog_->localContact().uri().host().empty()) last2xx_->header(h_Contacts).push_back(dialog_->localContact());
  if (localSdp_) last2xx_->setContents(localSdp_.get());
  addSessionTimerHeaders(*last2xx_, true);
  pendingRequest_.reset();
  state_ = AcceptedReinvite;
  retransmitMs_ = kT1;
  send(std::make_unique<SipMessage>(*last2xx_), false);
  startTimer(Retransmit2xxTimer, retransmitMs_);
  startTimer(AckTimeoutTimer, 64 * kT1);
}

void InviteSession::reject(int code) {
  if (!pendingRequest_ || (state_ != ReceivedReinvite && state_ != ReceivedUpdate)) {
    throw UsageUseException(Data("No offer to reject in state ") + stateName(state_), __FILE__, __LINE__);
  }
  send(makeResponseTo(*pendingRequest_, code), false);
  pendingRequest_.reset();
  state_ = Connected;
  handler_.onOfferRejected(getSessionHandle(), nullptr);
}

void InviteSession::end(Reason reason) {
  if (state_ == Terminated) {
    // Hung up here while the end of a dialog gone at the peer waited: that is the end.
    if (lostDialog_) reportLostDialog(InviteSessionHandler::LocalBye, nullptr);
    // Asked again (the manager's shutdown at the program's stop among them): a BYE still out
    // keeps waiting for its answer and answers its challenge, within the time the shutdown is
    // given. Dropped here, a challenge that came a moment later went unanswered, and a server
    // that challenges BYE kept the call up.
    return;
  }
  if (isConnected() || state_ == UAS_Accepted || state_ == UAC_AnswerForAck) {
    if (pendingRequest_) send(makeResponseTo(*pendingRequest_, 487), false);
    pendingRequest_.reset();
    sendBye(reason);
    terminate(reason == InviteSessionHandler::Error ? InviteSessionHandler::LocalBye : reason, nullptr);
  }
}

void InviteSession::info(const Contents& contents) {
  if (!isConnected() || nitMethod_ != UNKNOWN)
    throw UsageUseException("INFO needs a connected session without another INFO or MESSAGE in flight", __FILE__, __LINE__);
  auto r = dialog_->makeRequest(INFO);
  r->setContents(&contents);
  nitMethod_ = INFO;
  nitInFlight_ = std::make_unique<SipMessage>(*r);
  send(std::move(r), true);
}

void InviteSession::message(const Contents& contents) {
  if (!isConnected() || nitMethod_ != UNKNOWN)
    throw UsageUseException("MESSAGE needs a connected session without another INFO or MESSAGE in flight", __FILE__, __LINE__);
  auto r = dialog_->makeRequest(MESSAGE);
  r->setContents(&contents);
  nitMethod_ = MESSAGE;
  nitInFlight_ = std::make_unique<SipMessage>(*r);
  send(std::move(r), true);
}

void InviteSession::acceptNIT(int code) {
  if (!pendingNit_) throw UsageUseException("No INFO or MESSAGE to answer", __FILE__, __LINE__);
  send(makeResponseTo(*pendingNit_, code), false);
  pendingNit_.reset();
}

void InviteSession::rejectNIT(int code) {
  if (code < 300) code = 488;
  acceptNIT(code);
}

void InviteSession::rejectNITUnsupportedType(const std::vector<Mime>& accepted) {
  if (!pendingNit_) throw UsageUseException("No INFO or MESSAGE to answer", __FILE__, __LINE__);
  auto response = makeResponseTo(*pendingNit_, 415);
  for (const Mime& type : accepted) response->header(h_Accepts).push_back(type);
  send(std::move(response), false);
  pendingNit_.reset();
}

void InviteSession::dispatch(const SipMessage& msg) {
  SIP_DEBUG_LOG(Subsystem::DUM, "session " << stateName(state_) << " gets " << msg.brief());
  if (msg.isResponse() && msg.method() == BYE && onForkByeResponse(msg)) return;
  if (state_ == Terminated) {
    // A retransmitted BYE or a late request still deserves an answer.
    if (msg.isRequest() && msg.method() != ACK) send(makeResponseTo(msg, msg.method() == BYE ? 200 : 481), false);
    // The peer's BYE that crossed our request it answered 481: its hang-up ends the call.
    if (msg.isRequest() && msg.method() == BYE && lostDialog_) reportLostDialog(InviteSessionHandler::RemoteBye, &msg);
    if (msg.isResponse() && msg.method() == BYE && byeInFlight_) onByeResponse(msg);
    return;
  }
  if (isConnected()) {
    dispatchConnected(msg);
    return;
  }
  dispatchEarly(msg);
}

void InviteSession::dispatchConnected(const SipMessage& msg) {
  if (msg.isRequest()) {
    dispatchInDialogRequest(msg);
    return;
  }
  const MethodTypes m = msg.method();
  const int code = msg.getResponseCode();
  if (code < 200) return;
  if (m == REFER) {
    onReferResponse(msg);
    return;
  }
  if (m == UPDATE) {
    onUpdateResponse(msg);
    return;
  }
  if (m == INVITE) {
    if (code < 300 && client_ && dialog_ && msg.header(h_To).param(p_tag) != dialog_->id().getRemoteTag()) {
      onSecondaryFork(msg);
      return;
    }
    if (state_ == SentReinvite && reinvite_ &&
        msg.header(h_CSeq).sequence() == reinvite_->header(h_CSeq).sequence()) {
      onReinviteResponse(msg);
    } else if (code < 300 && lastAck_ && msg.header(h_CSeq).sequence() == lastAck_->header(h_CSeq).sequence()) {
      // A repeated 2xx: its ACK was lost.
      send(std::make_unique<SipMessage>(*lastAck_), true);
    }
    return;
  }
  if ((m == INFO || m == MESSAGE) && m == nitMethod_) {
    if (nitInFlight_ && msg.header(h_CSeq).sequence() != nitInFlight_->header(h_CSeq).sequence()) return;
    if (nitInFlight_ && retryChallenged(*nitInFlight_, msg)) return;
    nitInFlight_.reset();
    nitMethod_ = UNKNOWN;
    if (m == INFO) {
      if (code < 300) handler_.onInfoSuccess(getSessionHandle(), msg);
      else handler_.onInfoFailure(getSessionHandle(), msg);
    } else {
      if (code < 300) handler_.onMessageSuccess(getSessionHandle(), msg);
      else handler_.onMessageFailure(getSessionHandle(), msg);
    }
    if (code == 481) {
      endLostDialog(msg);
    } else if (code == 408) {
      // RFC 5057 §5.1: the dialog is gone at the peer.
      sendBye(InviteSessionHandler::Error);
      terminate(InviteSessionHandler::Error, &msg);
    }
  }
}

void InviteSession::onSecondaryFork(const SipMessage& resp) {
  // Another branch of our forked INVITE answered too (RFC 3261 §13.2.2.4): one dialog is
  // kept, so this one is confirmed and at once hung up; it never reaches the application
  // as a session.
  auto* self = static_cast<ClientInviteSession*>(this);
  DialogState fork = DialogState::fromUac(self->invite(), resp);
  send(fork.makeAck(resp.header(h_CSeq).sequence()), true);
  // Kept until its final answer: a proxy that challenges BYE keeps that branch (and its
  // billing) up until the answer to its challenge gets through.
  auto bye = fork.makeRequest(BYE);
  forkByes_.push_back(std::make_unique<SipMessage>(*bye));
  send(std::move(bye), true);
  // Its early dialog may have been reported ended already when the kept fork answered.
  if (self->markForkEnded(resp.header(h_To).param(p_tag))) handler_.onForkDestroyed(self->getHandle());
}

bool InviteSession::onForkByeResponse(const SipMessage& resp) {
  const Data& tag = resp.header(h_To).param(p_tag);
  const uint32_t cseq = resp.header(h_CSeq).sequence();
  for (auto it = forkByes_.begin(); it != forkByes_.end(); ++it) {
    SipMessage& bye = **it;
    if (bye.header(h_To).param(p_tag) != tag || bye.header(h_CSeq).sequence() != cseq) continue;
    if (resp.getResponseCode() < 200 || retryChallenged(bye, resp, false)) return true;
    forkByes_.erase(it);
    return true;
  }
  return false;
}

void InviteSession::onReinviteResponse(const SipMessage& resp) {
  const int code = resp.getResponseCode();
  const uint32_t cseq = resp.header(h_CSeq).sequence();
  if (code < 300) {
    lastAck_ = dialog_->makeAck(cseq);
    send(std::make_unique<SipMessage>(*lastAck_), true);
    dialog_->updateRemoteTarget(resp);
    state_ = Connected;
    reinvite_.reset();
    readSessionTimer(resp, true);  // roles are those of this transaction (RFC 4028 §7.4)
    const bool wasRefresh = refreshing_;
    refreshing_ = false;
    auto answer = sdpOf(resp);
    if (!answer && proposedSdp_ && !wasRefresh) {
      // RFC 3261 §14.2: the offer of a re-INVITE is answered in its 2xx. Without an answer the
      // offer failed and the session stays as it was; taken, a hold was never told and every
      // later offer was refused as asked already.
      proposedSdp_.reset();
      handler_.onOfferRejected(getSessionHandle(), &resp);
      startSessionTimer();
      if (state_ == Connected) handler_.onReinviteEnded(getSessionHandle());
      return;
    }
    localSdp_ = std::move(proposedSdp_);
    if (auto sdp = std::move(answer)) {
      remoteSdp_ = std::move(sdp);
      // A session refresh repeats the last offer; its answer changes nothing to report.
      if (!wasRefresh) handler_.onAnswer(getSessionHandle(), resp, *remoteSdp_);
    }
    startSessionTimer();
    if (state_ == Connected) handler_.onReinviteEnded(getSessionHandle());
    return;
  }
  if (retryChallenged(*reinvite_, resp)) return;
  if (code == 491 && glareRetries_ < kGlareRetries) {
    // RFC 3261 §14.1: the Call-ID's owner waits 2.1-4 s, the other side 0-2 s.
    uint64_t r = dum_.randomText().hash() % 1000;
    uint64_t delay = dialog_->isCaller() ? 2100 + r * 1900 / 1000 : r * 2000 / 1000;
    ++glareRetries_;
    state_ = SentReinviteGlare;
    startTimer(GlareTimer, delay);
    return;
  }
  state_ = Connected;
  reinvite_.reset();
  proposedSdp_.reset();
  // A refresh the stack answered itself with 503, 923 or 924: none of the peer's destinations
  // took it (its connection refused, its name unresolved, its certificate refused), so the
  // dialog is gone as after a 408 (RFC 5057 §5.1). An offer of the user's failing so keeps
  // the call, to be tried again.
  const bool unreachable = refreshing_ && !resp.isExternal() && (code == 503 || code == 923 || code == 924);
  if (code == 481) {
    refreshing_ = false;
    endLostDialog(resp);
    return;
  }
  if (code == 408 || unreachable) {
    refreshing_ = false;
    sendBye(InviteSessionHandler::Error);
    terminate(InviteSessionHandler::Error, &resp);
    return;
  }
  if (!refreshing_) handler_.onOfferRejected(getSessionHandle(), &resp);
  if (refreshing_ && sessionInterval_) lapseAfterRefusedRefresh(resp);
  else startSessionTimer();
  refreshing_ = false;
  if (state_ == Connected) handler_.onReinviteEnded(getSessionHandle());
}

void InviteSession::dispatchInDialogRequest(const SipMessage& req) {
  const MethodTypes m = req.method();
  if (m == ACK) {
    if (state_ == AcceptedReinvite && last2xx_ &&
        req.header(h_CSeq).sequence() == last2xx_->header(h_CSeq).sequence()) {
      last2xx_.reset();
      ++timerSeq_[Retransmit2xxTimer];
      ++timerSeq_[AckTimeoutTimer];
      state_ = Connected;
      handler_.onAckReceived(getSessionHandle(), req);
      if (auto sdp = sdpOf(req)) {
        remoteSdp_ = std::move(sdp);
        handler_.onAnswer(getSessionHandle(), req, *remoteSdp_);
      }
      startSessionTimer();
      if (state_ == Connected) handler_.onReinviteEnded(getSessionHandle());
    }
    return;
  }
  // The refer subscription checks the NOTIFY's CSeq itself.
  if (m == NOTIFY && onReferNotify(req)) return;
  if (!dialog_->acceptRemoteCSeq(req)) {
    send(makeResponseTo(req, 500, Data::Empty, "Out of order CSeq"), false);
    return;
  }
  switch (m) {
    case BYE:
      send(makeResponseTo(req, 200), false);
      if (pendingRequest_) send(makeResponseTo(*pendingRequest_, 487), false);
      pendingRequest_.reset();
      terminate(InviteSessionHandler::RemoteBye, &req);
      return;
    case INVITE:
    case UPDATE: {
      if (state_ == SentReinvite || state_ == SentReinviteGlare) {
        // Glare (RFC 3261 §14.2): both sides offered at once.
        send(makeResponseTo(req, 491), false);
        return;
      }
      if (state_ != Connected) {
        auto busy = makeResponseTo(req, 500);
        busy->header(h_RetryAfter).value() = 1 + dum_.randomText().hash() % 10;
        send(std::move(busy), false);
        return;
      }
      dialog_->updateRemoteTarget(req);
      readSessionTimer(req, false);  // we are the UAS of their request
      pendingRequest_ = std::make_unique<SipMessage>(req);
      state_ = m == INVITE ? ReceivedReinvite : ReceivedUpdate;
      if (auto sdp = sdpOf(req)) {
        remoteSdp_ = std::move(sdp);
        handler_.onOffer(getSessionHandle(), req, *remoteSdp_);
      } else if (m == INVITE) {
        handler_.onOfferRequired(getSessionHandle(), req);
      } else {
        // An UPDATE without offer only refreshes the session.
        auto ok = makeResponseTo(req, 200);
        addSessionTimerHeaders(*ok, true);
        send(std::move(ok), false);
        pendingRequest_.reset();
        state_ = Connected;
        startSessionTimer();
      }
      return;
    }
    case INFO:
    case MESSAGE:
      if (pendingNit_) {
        send(makeResponseTo(req, 500), false);
        return;
      }
      pendingNit_ = std::make_unique<SipMessage>(req);
      if (m == INFO) handler_.onInfo(getSessionHandle(), req);
      else handler_.onMessage(getSessionHandle(), req);
      return;
    case REFER:
      onReferRequest(req);
      return;
    case NOTIFY:
      // No subscription took it: the session's own (RFC 6665 allows one per dialog).
      SIP_DEBUG_LOG(Subsystem::DUM, "Sending single " << req.brief());
      send(makeResponseTo(req, 200), false);
      handler_.onSingleNotify(getSessionHandle(), req);
      return;
    default:
      send(makeResponseTo(req, 405), false);
      return;
  }
}

void InviteSession::onTimer(int kind, uint64_t seq) {
  if (kind == ByeAnswerTimer && seq == timerSeq_[kind] && state_ == Terminated && byeInFlight_) {
    byeInFlight_.reset();
    if (lostDialog_) reportLostDialog(InviteSessionHandler::Error, nullptr);
    dum_.usageEnded(getId());
    return;
  }
  if (kind < 1 || kind > 7 || seq != timerSeq_[kind] || state_ == Terminated) return;
  switch (kind) {
    case StaleCallTimer:
      onStaleTimer();
      return;
    case Retransmit2xxTimer:
      if (!last2xx_) return;
      send(std::make_unique<SipMessage>(*last2xx_), false);
      retransmitMs_ = std::min(retransmitMs_ * 2, kT2);
      startTimer(Retransmit2xxTimer, retransmitMs_);
      return;
    case AckTimeoutTimer:
      // RFC 3261 §13.3.1.4: no ACK within 64*T1 ends the session.
      last2xx_.reset();
      sendBye(InviteSessionHandler::Timeout);
      terminate(InviteSessionHandler::Timeout, nullptr);
      return;
    case GlareTimer:
      if (state_ == SentReinviteGlare && proposedSdp_) sendReinvite();
      return;
    case SessionRefreshTimer:
      refreshNow();
      return;
    case Retransmit1xxTimer:
      if (!client_) static_cast<ServerInviteSession*>(this)->onRetransmit1xx();
      return;
    case SessionExpiredTimer:
      if (refreshRefused_) {
        // Our refresh was refused and the session lapses: told with the refusal.
        const std::unique_ptr<SipMessage> refusal = std::move(refreshRefused_);
        sendBye(InviteSessionHandler::Timeout);
        terminate(InviteSessionHandler::Error, refusal.get());
        return;
      }
      // RFC 4028 §10: the refresher stayed silent.
      sendBye(InviteSessionHandler::Timeout);
      terminate(InviteSessionHandler::Timeout, nullptr);
      return;
  }
}

// --- UPDATE (RFC 3311) ------------------------------------------------------------------

void InviteSession::sendUpdate(const SdpContents& offer) {
  if (!dialog_) throw UsageUseException("An UPDATE needs a dialog", __FILE__, __LINE__);
  if (updateInFlight_) throw UsageUseException("Another UPDATE is in flight", __FILE__, __LINE__);
  updateOffer_ = std::make_unique<SdpContents>(offer);
  // RFC 3311 §5.1: an UPDATE is a target refresh, in an early dialog as in a confirmed one.
  refreshLocalContact();
  auto u = dialog_->makeRequest(UPDATE);
  u->setContents(updateOffer_.get());
  updateInFlight_ = std::make_unique<SipMessage>(*u);
  send(std::move(u), true);
}

bool InviteSession::onUpdateResponse(const SipMessage& resp) {
  if (resp.method() != UPDATE || !updateInFlight_ ||
      resp.header(h_CSeq).sequence() != updateInFlight_->header(h_CSeq).sequence())
    return false;
  const int code = resp.getResponseCode();
  if (code < 200) return true;
  if (retryChallenged(*updateInFlight_, resp)) return true;
  updateInFlight_.reset();
  std::unique_ptr<SdpContents> offer = std::move(updateOffer_);
  if (code < 300) {
    dialog_->updateRemoteTarget(resp);
    auto sdp = sdpOf(resp);
    if (!sdp) {
      // RFC 3311 §5.2: a 2xx to an offer carries the answer.
      handler_.onOfferRejected(getSessionHandle(), &resp);
      return true;
    }
    localSdp_ = std::move(offer);
    remoteSdp_ = std::move(sdp);
    handler_.onAnswer(getSessionHandle(), resp, *remoteSdp_);
    return true;
  }
  handler_.onOfferRejected(getSessionHandle(), &resp);
  if (state_ != Terminated && isConnected() && code == 481) {
    endLostDialog(resp);
  } else if (state_ != Terminated && isConnected() && code == 408) {
    sendBye(InviteSessionHandler::Error);
    terminate(InviteSessionHandler::Error, &resp);
  }
  return true;
}

// --- REFER (RFC 3515, RFC 4488, RFC 3891) ----------------------------------------------

void InviteSession::refer(const NameAddr& referTo, bool referSub) {
  if (!isConnected() || !dialog_)
    throw UsageUseException(Data("Cannot refer in state ") + stateName(state_), __FILE__, __LINE__);
  if (referInFlight_) throw UsageUseException("Another REFER is in flight", __FILE__, __LINE__);
  if (referTo.uri().host().empty()) throw UsageUseException("A REFER needs a target", __FILE__, __LINE__);
  auto r = dialog_->makeRequest(REFER);
  r->header(h_ReferTo) = referTo;
  r->header(h_ReferredBy) = NameAddr(r->header(h_From).uri());
  if (!referSub) {
    r->header(h_ReferSub).value() = "false";
    r->header(h_Supporteds).push_back(Token::make("norefersub"));
  }
  referInFlight_ = std::make_unique<SipMessage>(*r);
  if (referSub) {
    lastRefer_ = std::make_unique<SipMessage>(*r);
    referSub_ = ClientSubscriptionHandle();
  }
  send(std::move(r), true);
}

void InviteSession::refer(const NameAddr& referTo, InviteSessionHandle sessionToReplace, bool referSub) {
  if (!sessionToReplace.isValid()) throw UsageUseException("No session to replace", __FILE__, __LINE__);
  const DialogId& other = sessionToReplace->getDialogId();
  if (other.getCallId().empty() || other.getRemoteTag().empty())
    throw UsageUseException("The session to replace has no dialog", __FILE__, __LINE__);
  // Seen from the target, which gets the INVITE: to-tag is its own tag, from-tag ours.
  Data replaces = other.getCallId() + ";to-tag=" + other.getRemoteTag() + ";from-tag=" + other.getLocalTag();
  NameAddr target = referTo;
  target.uri().setEmbedded("Replaces=" + replaces.charEncoded());
  refer(target, referSub);
}

void InviteSession::onReferResponse(const SipMessage& resp) {
  if (!referInFlight_ || resp.header(h_CSeq).sequence() != referInFlight_->header(h_CSeq).sequence()) return;
  const int code = resp.getResponseCode();
  if (retryChallenged(*referInFlight_, resp)) {
    if (lastRefer_) lastRefer_ = std::make_unique<SipMessage>(*referInFlight_);
    return;
  }
  std::unique_ptr<SipMessage> refer = std::move(referInFlight_);
  if (code >= 300) {
    if (lastRefer_ && lastRefer_->header(h_CSeq).sequence() == refer->header(h_CSeq).sequence()) lastRefer_.reset();
    handler_.onReferRejected(getSessionHandle(), resp);
    if (state_ != Terminated && code == 481) {
      endLostDialog(resp);
    } else if (state_ != Terminated && code == 408) {
      sendBye(InviteSessionHandler::Error);
      terminate(InviteSessionHandler::Error, &resp);
    }
    return;
  }
  // RFC 4488: the peer may decline the subscription even when we asked for one.
  const bool noSub = !lastRefer_ || (resp.exists(h_ReferSub) && resp.header(h_ReferSub).value().isEqualNoCase("false"));
  if (noSub) {
    lastRefer_.reset();
    handler_.onReferAccepted(getSessionHandle(), ClientSubscriptionHandle(), resp);
    return;
  }
  if (!referSub_.isValid()) {
    if (ClientSubscription* sub = dum_.makeReferSubscription(dialog_, *lastRefer_, profile_)) referSub_ = sub->getHandle();
  }
  handler_.onReferAccepted(getSessionHandle(), referSub_, resp);
}

bool InviteSession::onReferNotify(const SipMessage& notify) {
  // The first NOTIFY of our REFER's subscription, before or after the REFER's 2xx.
  if (!lastRefer_ || referSub_.isValid()) return false;
  if (!notify.exists(h_Event) || !notify.header(h_Event).isWellFormed() ||
      !notify.header(h_Event).value().isEqualNoCase("refer"))
    return false;
  const Token& ev = notify.header(h_Event);
  if (ev.exists(p_id) && ev.param(p_id) != Data(static_cast<unsigned long>(lastRefer_->header(h_CSeq).sequence())))
    return false;
  ClientSubscription* sub = dum_.makeReferSubscription(dialog_, *lastRefer_, profile_);
  if (!sub) return false;
  referSub_ = sub->getHandle();
  sub->dispatch(notify);
  return true;
}

void InviteSession::onReferRequest(const SipMessage& req) {
  if (!req.exists(h_ReferTo) || !req.header(h_ReferTo).isWellFormed()) {
    // RFC 3515 §2.4.1: a REFER names its target (a repeated Refer-To keeps the first).
    send(makeResponseTo(req, 400, Data::Empty, "Missing Refer-To"), false);
    return;
  }
  const bool noSub = req.exists(h_ReferSub) && req.header(h_ReferSub).isWellFormed() &&
                     req.header(h_ReferSub).value().isEqualNoCase("false");
  if (noSub) {
    if (pendingReferNoSub_) send(makeResponseTo(*pendingReferNoSub_, 603), false);
    pendingReferNoSub_ = std::make_unique<SipMessage>(req);
    handler_.onReferNoSub(getSessionHandle(), req);
    return;
  }
  ServerSubscription* sub = dum_.makeReferServerSubscription(dialog_, req, profile_);
  if (!sub) {
    send(makeResponseTo(req, 489), false);
    return;
  }
  handler_.onRefer(getSessionHandle(), sub->getHandle(), req);
}

void InviteSession::acceptReferNoSub(int code) {
  if (!pendingReferNoSub_) throw UsageUseException("No REFER to answer", __FILE__, __LINE__);
  if (code < 200 || code >= 300) code = 202;
  auto ok = makeResponseTo(*pendingReferNoSub_, code);
  ok->header(h_ReferSub).value() = "false";
  pendingReferNoSub_.reset();
  send(std::move(ok), false);
}

void InviteSession::rejectReferNoSub(int code) {
  if (!pendingReferNoSub_) throw UsageUseException("No REFER to answer", __FILE__, __LINE__);
  if (code < 300) code = 403;
  auto no = makeResponseTo(*pendingReferNoSub_, code);
  pendingReferNoSub_.reset();
  send(std::move(no), false);
}

// --- session timers (RFC 4028) -------------------------------------------------------

void InviteSession::addSessionTimerHeaders(SipMessage& msg, bool response) {
  bool supported = false;
  for (const Token& t : msg.header(h_Supporteds)) supported = supported || (t.isWellFormed() && t.value().isEqualNoCase("timer"));
  if (!supported) msg.header(h_Supporteds).push_back(Token::make("timer"));
  uint32_t interval = sessionInterval_ ? sessionInterval_ : profile_->getDefaultSessionTime();
  if (!interval) return;
  ExpiresCategory se;
  se.value() = interval;
  if (sessionInterval_ || response) {
    // "uac" and "uas" name the roles in this transaction, not in the dialog (RFC 4028
    // §7.4): in a request we send we are the UAC, in a response the UAS.
    const bool uacRefreshes = response ? !weRefresh_ : weRefresh_;
    se.setParam(p_refresher, uacRefreshes ? "uac" : "uas");
  }
  msg.header(h_SessionExpires) = se;
  if (response && sessionInterval_) msg.header(h_Requires).push_back(Token::make("timer"));
}

void InviteSession::readSessionTimer(const SipMessage& msg, bool weAreUac) {
  if (!msg.exists(h_SessionExpires) || !msg.header(h_SessionExpires).isWellFormed()) {
    if (msg.isResponse()) sessionInterval_ = 0;  // the answer did not take up the timer
    return;
  }
  const auto& se = msg.header(h_SessionExpires);
  // RFC 4028 §4: below 90 s is not a valid interval.
  sessionInterval_ = std::max<uint32_t>(se.value(), 90);
  const Data& refresher = se.param(p_refresher);
  if (refresher == "uac") {
    weRefresh_ = weAreUac;
  } else if (refresher == "uas") {
    weRefresh_ = !weAreUac;
  } else {
    switch (profile_->getDefaultSessionTimerMode()) {
      case Profile::PreferLocalRefreshes: weRefresh_ = true; break;
      case Profile::PreferRemoteRefreshes: weRefresh_ = false; break;
      case Profile::PreferCalleeRefreshes: weRefresh_ = !dialog_ || !dialog_->isCaller(); break;
      case Profile::PreferCallerRefreshes: weRefresh_ = dialog_ && dialog_->isCaller(); break;
    }
  }
}

void InviteSession::startSessionTimer() {
  ++timerSeq_[SessionRefreshTimer];
  ++timerSeq_[SessionExpiredTimer];
  refreshRefused_.reset();
  if (!sessionInterval_) return;
  sessionLapsesAtMs_ = dum_.nowMs() + uint64_t(sessionInterval_) * 1000;
  if (weRefresh_) {
    startTimer(SessionRefreshTimer, uint64_t(sessionInterval_) * 1000 / 2);
  } else {
    uint64_t before = std::min<uint64_t>(32, sessionInterval_ / 3);
    startTimer(SessionExpiredTimer, (uint64_t(sessionInterval_) - before) * 1000);
  }
}

void InviteSession::lapseAfterRefusedRefresh(const SipMessage& refusal) {
  // RFC 4028 §10: not refreshed, the session ends at its expiry; the BYE goes before it, as
  // the side that waits for refreshes sends it, where the call stayed up past its
  // Session-Expires and nothing was told.
  ++timerSeq_[SessionRefreshTimer];
  ++timerSeq_[SessionExpiredTimer];
  refreshRefused_ = std::make_unique<SipMessage>(refusal);
  Data& reason = refreshRefused_->header(h_StatusLine).reason();
  const int code = refusal.getResponseCode();
  reason = (reason.empty() ? Data(reasonPhrase(code)) : reason) + " (the session refresh was refused)";
  const uint64_t before = std::min<uint64_t>(32, sessionInterval_ / 3) * 1000;
  const uint64_t byeAt = sessionLapsesAtMs_ > before ? sessionLapsesAtMs_ - before : 0;
  const uint64_t now = dum_.nowMs();
  startTimer(SessionExpiredTimer, byeAt > now ? byeAt - now : 0);
}

Data InviteSession::toText() const {
  std::ostringstream os;
  os << (client_ ? "ClientInviteSession " : "ServerInviteSession ") << getDialogId() << " " << stateName(state_);
  return Data(os.str());
}

void InviteSessionHandler::onFlowTerminated(InviteSessionHandle h) {
  if (h.isValid()) SIP_INFO_LOG(Subsystem::DUM, "connection of session " << h->getDialogId() << " closed");
}

}  // namespace sip
