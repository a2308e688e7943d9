// Client and server subscriptions after RFC 6665. SIP thread only.
#include "sip/dum/Subscription.h"

#include <algorithm>

#include "sip/base/Log.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DumException.h"
#include "sip/dum/RegistrationRules.h"
#include "sip/message/SipFrag.h"
#include "sip/message/SipMessage.h"

namespace sip {

namespace {

// The Contact of a request outside a dialog made again as the phone is reached now towards
// its first hop (the top Route, else the Request-URI).
void currentContactOf(DumContext& dum, const UserProfile& profile, SipMessage& request) {
  if (!request.exists(h_Contacts) || request.header(h_Contacts).empty()) return;
  NameAddr& contact = request.header(h_Contacts).front();
  if (contact.uri().host().empty()) return;
  const bool routed = request.exists(h_Routes) && !request.header(h_Routes).empty();
  contact = dum.currentContact(profile, contact,
                               routed ? request.header(h_Routes).front().uri() : request.header(h_RequestLine).uri());
}

}  // namespace

const char* subscriptionEndReasonText(SubscriptionEndReason r) {
  switch (r) {
    case SubscriptionEndReason::Deactivated: return "deactivated";
    case SubscriptionEndReason::Probation: return "probation";
    case SubscriptionEndReason::Rejected: return "rejected";
    case SubscriptionEndReason::Timeout: return "timeout";
    case SubscriptionEndReason::GiveUp: return "giveup";
    case SubscriptionEndReason::NoResource: return "noresource";
    case SubscriptionEndReason::Invariant: return "invariant";
    case SubscriptionEndReason::NoReason: return "";
  }
  return "";
}

// --- client ----------------------------------------------------------------------------

const char* ClientSubscription::stateName(State s) {
  switch (s) {
    case Initial: return "Initial";
    case Pending: return "Pending";
    case Active: return "Active";
    case Unsubscribing: return "Unsubscribing";
    case RetryWaiting: return "RetryWaiting";
    case Terminated: return "Terminated";
  }
  return "?";
}

ClientSubscription::ClientSubscription(DumContext& dum, ClientSubscriptionHandler& handler,
                                       std::shared_ptr<UserProfile> profile, std::unique_ptr<SipMessage> subscribe,
                                       bool implicitRefer)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)), implicit_(implicitRefer) {
  if (!subscribe || !subscribe->isRequest() || (subscribe->method() != SUBSCRIBE && subscribe->method() != REFER))
    throw UsageUseException("a subscription needs a SUBSCRIBE or REFER", __FILE__, __LINE__);
  event_ = implicit_ ? Data("refer") : (subscribe->exists(h_Event) ? subscribe->header(h_Event).value() : Data());
  if (subscribe->exists(h_Expires)) requested_ = subscribe->header(h_Expires).value();
  intervalTooBrief_ = IntervalTooBrief(requested_);
  if (implicit_) eventId_ = Data(static_cast<unsigned long>(subscribe->header(h_CSeq).sequence()));
  else if (subscribe->exists(h_Event)) eventId_ = subscribe->header(h_Event).param(p_id);
  setId_ = DialogSetId::fromMessage(*subscribe, true);
  subscribe_ = PackedMessage(*subscribe);
}

ClientSubscription::ClientSubscription(DumContext& dum, ClientSubscriptionHandler& handler,
                                       std::shared_ptr<UserProfile> profile, const SipMessage& refer,
                                       std::shared_ptr<DialogState> dialog)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)),
      dialog_(std::move(dialog)), implicit_(true), inDialogRefer_(true) {
  if (!refer.isRequest() || refer.method() != REFER || !dialog_)
    throw UsageUseException("an in-dialog refer subscription needs a REFER and its dialog", __FILE__, __LINE__);
  event_ = "refer";
  eventId_ = Data(static_cast<unsigned long>(refer.header(h_CSeq).sequence()));
  setId_ = DialogSetId::fromMessage(refer, true);
  subscribe_ = PackedMessage(refer);
  // Nothing refreshes this subscription: without NOTIFYs it ends on its own.
  startTimer(NotifyWaitTimer, 32000);
}

std::unique_ptr<SipMessage> ClientSubscription::keptRequest() const {
  std::unique_ptr<SipMessage> m = subscribe_.unpack();
  if (!m) throw UsageUseException("the subscription's request does not read back", __FILE__, __LINE__);
  return m;
}

bool ClientSubscription::matchesNotify(const SipMessage& notify) const {
  if (!notify.exists(h_Event) || !notify.header(h_Event).isWellFormed()) return false;
  const Token& ev = notify.header(h_Event);
  if (!ev.value().isEqualNoCase(event_)) return false;
  const Data id = ev.exists(p_id) ? ev.param(p_id) : Data();
  if (implicit_) return id.empty() || id == eventId_;
  return id == eventId_;
}

void ClientSubscription::send(std::unique_ptr<SipMessage> r) {
  if (auto* auth = dum_.authManager()) auth->addAuthentication(DialogSetId::fromMessage(*r, true), *profile_, *r);
  inFlight_ = std::make_unique<SipMessage>(*r);
  dum_.sendRequest(std::move(r));
}

void ClientSubscription::start() {
  state_ = Initial;
  send(keptRequest());
}

void ClientSubscription::requestRefresh(uint32_t expires) {
  if (implicit_ || !dialog_ || (state_ != Active && state_ != Pending)) return;
  if (expires) requested_ = expires;
  // RFC 6665 §4.1.2.2: a refresh is a target refresh, naming the address the notifier's
  // NOTIFYs reach the phone at now.
  dialog_->refreshLocalContact(dum_, *profile_);
  auto r = dialog_->makeRequest(SUBSCRIBE);
  r->header(h_Event) = keptRequest()->header(h_Event);
  r->header(h_Expires).value() = requested_;
  send(std::move(r));
}

void ClientSubscription::end() {
  if (state_ == Terminated || state_ == Unsubscribing) return;
  if (!dialog_ || implicit_) {
    // Nothing established (or REFER: no un-subscribe in RFC 3515): end locally.
    terminate(nullptr, -1);
    return;
  }
  dialog_->refreshLocalContact(dum_, *profile_);
  auto r = dialog_->makeRequest(SUBSCRIBE);
  r->header(h_Event) = keptRequest()->header(h_Event);
  r->header(h_Expires).value() = 0;
  state_ = Unsubscribing;
  send(std::move(r));
  // RFC 6665 §4.1.2.3: the notifier should send a final NOTIFY; do not wait forever.
  startTimer(NotifyWaitTimer, 32000);
}

void ClientSubscription::rejectUpdate(int code) { rejectCode_ = code < 300 ? 400 : code; }

void ClientSubscription::dispatch(const SipMessage& msg) {
  if (state_ == Terminated) {
    if (msg.isRequest()) dum_.sendResponse(makeResponseTo(msg, 481));
    return;
  }
  if (msg.isRequest()) {
    if (msg.method() == NOTIFY) onNotify(msg);
    else dum_.sendResponse(makeResponseTo(msg, 405));
    return;
  }
  onResponse(msg);
}

void ClientSubscription::onResponse(const SipMessage& resp) {
  const int code = resp.getResponseCode();
  if (code < 200 || !inFlight_ || resp.header(h_CSeq).sequence() != inFlight_->header(h_CSeq).sequence()) return;
  if (code < 300) {
    intervalTooBrief_.reset();
    if (!dialog_) dialog_ = std::make_shared<DialogState>(DialogState::fromUac(*inFlight_, resp));
    if (resp.exists(h_Expires) && state_ != Unsubscribing && !implicit_) {
      expires_ = resp.header(h_Expires).value();
      if (expires_ == 0) {
        // RFC 6665 §4.1.2.1: the notifier ended the subscription at once; made again on the
        // back-off, where it was asked again every second.
        inFlight_.reset();
        terminate(&resp, 0);
        return;
      }
      startTimer(RefreshTimer, uint64_t(refreshDelay(expires_)) * 1000);
    }
    inFlight_.reset();
    return;
  }
  if ((code == 401 || code == 407) && dum_.authManager()) {
    const DialogSetId id = DialogSetId::fromMessage(*inFlight_, true);
    if (dum_.authManager()->handle(id, *profile_, *inFlight_, resp) == ClientAuthManager::Result::Retry) {
      auto again = std::make_unique<SipMessage>(*inFlight_);
      if (!dialog_) subscribe_ = PackedMessage(*inFlight_);
      else dialog_->noteLocalCSeq(again->header(h_CSeq).sequence());
      dum_.sendRequest(std::move(again));
      return;
    }
  }
  // RFC 6665 §4.1.2.1: a 423 names the shortest expiry the notifier takes; a few times at most.
  const uint32_t min = code == 423 && !dialog_ ? intervalTooBrief_.next(resp, requested_) : 0;
  if (min != 0) {
    requested_ = min;
    auto again = keptRequest();
    again->header(h_Expires).value() = requested_;
    again->header(h_CSeq).sequence()++;
    subscribe_ = PackedMessage(*again);
    send(std::move(again));
    return;
  }
  inFlight_.reset();
  if (state_ == Unsubscribing) {
    terminate(&resp, -1);
    return;
  }
  if (dialog_ && code != 481 && code != 408) {
    // A refused refresh leaves the subscription until it expires (RFC 6665 §4.1.2.2).
    return;
  }
  const int hint = resp.exists(h_RetryAfter) ? int(resp.header(h_RetryAfter).value()) : 0;
  terminate(&resp, code == 408 || code == 503 || resp.exists(h_RetryAfter) ? hint : -1);
}

void ClientSubscription::onNotify(const SipMessage& notify) {
  if (!notify.exists(h_SubscriptionState) || !notify.header(h_SubscriptionState).isWellFormed()) {
    dum_.sendResponse(makeResponseTo(notify, 400, Data::Empty, "Missing Subscription-State"));
    return;
  }
  if (!dialog_) {
    dialog_ = std::make_shared<DialogState>(DialogState::fromNotify(*keptRequest(), notify));
  } else if (notify.header(h_From).param(p_tag) != dialog_->id().getRemoteTag()) {
    // Another fork of our SUBSCRIBE: only one subscription per request is kept.
    dum_.sendResponse(makeResponseTo(notify, 481));
    return;
  } else if (!dialog_->acceptRemoteCSeq(notify)) {
    dum_.sendResponse(makeResponseTo(notify, 500));
    return;
  }
  const Token& ss = notify.header(h_SubscriptionState);
  const Data state = ss.value().lowercased();
  rejectCode_ = 0;
  if (!reportedNew_ && state != "terminated") {
    reportedNew_ = true;
    handler_.onNewSubscription(getHandle(), notify);
    if (state_ == Terminated) return;
  }
  if (state == "active" || state == "pending") {
    if (inDialogRefer_) {
      const uint64_t left = ss.exists(p_expires) ? std::min<uint64_t>(ss.param(p_expires).convertUInt64(), 86400) : 300;
      startTimer(NotifyWaitTimer, left * 1000 + 32000);
    }
    if (ss.exists(p_expires) && !implicit_) {
      expires_ = uint32_t(std::min<uint64_t>(ss.param(p_expires).convertUInt64(), 0xffffffffu));
      startTimer(RefreshTimer, uint64_t(refreshDelay(expires_)) * 1000);
    }
    if (state_ != Unsubscribing) state_ = state == "active" ? Active : Pending;
    if (state == "active") handler_.onUpdateActive(getHandle(), notify, false);
    else handler_.onUpdatePending(getHandle(), notify, false);
    if (state_ == Terminated) return;
    dum_.sendResponse(makeResponseTo(notify, rejectCode_ ? rejectCode_ : 200));
    return;
  }
  if (state == "terminated") {
    dum_.sendResponse(makeResponseTo(notify, 200));
    const Data& reason = ss.param(p_reason);
    int hint = -1;
    // RFC 6665 §4.1.3: these reasons invite a new subscription (now or after retry-after).
    if (state_ != Unsubscribing &&
        (reason == "deactivated" || reason == "timeout" || reason == "probation" || reason == "giveup" ||
         ss.exists(p_retry_after)))
      hint = ss.exists(p_retry_after) ? int(ss.param(p_retry_after).convertInt()) : 0;
    if (implicit_) hint = -1;  // a REFER's subscription ends with its final sipfrag
    terminate(&notify, hint);
    return;
  }
  handler_.onUpdateExtension(getHandle(), notify, false);
  if (state_ != Terminated) dum_.sendResponse(makeResponseTo(notify, rejectCode_ ? rejectCode_ : 200));
}

void ClientSubscription::terminate(const SipMessage* msg, int retryHint) {
  if (retryHint >= 0) {
    int wait = msg ? handler_.onRequestRetry(getHandle(), retryHint, *msg) : -1;
    if (wait >= 0) {
      dialog_.reset();
      reportedNew_ = false;
      state_ = RetryWaiting;
      startTimer(RetryTimer, uint64_t(wait) * 1000);
      return;
    }
  }
  state_ = Terminated;
  for (auto& s : seq_) ++s;
  handler_.onTerminated(getHandle(), msg);
  dum_.usageEnded(getId());
}

void ClientSubscription::onTimer(int kind, uint64_t seq) {
  if (kind < 1 || kind > 3 || seq != seq_[kind] || state_ == Terminated) return;
  switch (kind) {
    case RefreshTimer:
      if (state_ == Active || state_ == Pending) {
        if (!inFlight_ && handler_.onRefreshRequired(getHandle(), *keptRequest())) requestRefresh();
        else if (!inFlight_) end();
      }
      return;
    case RetryTimer:
      if (state_ == RetryWaiting) {
        // A fresh subscription: new From tag is not needed, a new CSeq is.
        auto again = keptRequest();
        again->header(h_CSeq).sequence()++;
        again->header(h_To).remove(p_tag);
        // A new subscription after the wait: its Contact names where the phone is now, which
        // may not be where it was when the first one went.
        currentContactOf(dum_, *profile_, *again);
        subscribe_ = PackedMessage(*again);
        state_ = Initial;
        intervalTooBrief_.reset();
        send(std::move(again));
      }
      return;
    case NotifyWaitTimer:
      if (state_ == Unsubscribing || inDialogRefer_) terminate(nullptr, -1);
      return;
  }
}

// --- server ----------------------------------------------------------------------------

const char* ServerSubscription::stateName(State s) {
  switch (s) {
    case Initial: return "Initial";
    case Pending: return "Pending";
    case Active: return "Active";
    case Terminated: return "Terminated";
  }
  return "?";
}

ServerSubscription::ServerSubscription(DumContext& dum, ServerSubscriptionHandler& handler,
                                       std::shared_ptr<UserProfile> profile, const SipMessage& subscribe,
                                       const NameAddr& localContact)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)),
      subscribe_(std::make_unique<SipMessage>(subscribe)) {
  if (!subscribe.isRequest() || subscribe.method() != SUBSCRIBE)
    throw UsageUseException("a server subscription needs a SUBSCRIBE", __FILE__, __LINE__);
  event_ = subscribe.exists(h_Event) ? subscribe.header(h_Event).value() : Data();
  if (subscribe.exists(h_Event)) eventId_ = subscribe.header(h_Event).param(p_id);
  localTag_ = subscribe.header(h_To).exists(p_tag) ? subscribe.header(h_To).param(p_tag) : dum.randomText();
  dialog_ = std::make_shared<DialogState>(DialogState::fromUas(subscribe, localTag_, localContact));
  expires_ = subscribe.exists(h_Expires) ? subscribe.header(h_Expires).value()
                                         : (handler.hasDefaultExpires() ? handler.getDefaultExpires() : 3600);
}

ServerSubscription::ServerSubscription(DumContext& dum, ServerSubscriptionHandler& handler,
                                       std::shared_ptr<UserProfile> profile, const SipMessage& refer,
                                       std::shared_ptr<DialogState> dialog)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)),
      subscribe_(std::make_unique<SipMessage>(refer)), dialog_(std::move(dialog)), refer_(true) {
  if (!refer.isRequest() || refer.method() != REFER || !dialog_)
    throw UsageUseException("an in-dialog refer subscription needs a REFER and its dialog", __FILE__, __LINE__);
  event_ = "refer";
  // Every NOTIFY names its REFER by CSeq, so later REFERs of the dialog stay apart.
  eventId_ = Data(static_cast<unsigned long>(refer.header(h_CSeq).sequence()));
  localTag_ = dialog_->id().getLocalTag();
  expires_ = refer.exists(h_Expires) ? refer.header(h_Expires).value()
                                     : (handler.hasDefaultExpires() ? handler.getDefaultExpires() : 300);
}

void ServerSubscription::sendReferStatus(int code, const Data& reason) {
  if (!refer_) throw UsageUseException("Not a refer subscription", __FILE__, __LINE__);
  if (state_ == Terminated) throw UsageUseException("The subscription has ended", __FILE__, __LINE__);
  if (code < 100 || code > 699) throw UsageUseException("Not a SIP status code", __FILE__, __LINE__);
  SipFrag frag;
  frag.message().makeResponse(code, reason.empty() ? Data(reasonPhrase(code)) : reason);
  // RFC 3515 §2.4.5: a final status ends the subscription.
  if (code >= 200) end(SubscriptionEndReason::NoReason, &frag);
  else send(&frag);
}

void ServerSubscription::start() {
  // The handler may answer from within the callback, which lets go of subscribe_ (and a
  // refusal may end this usage): it reads a copy of its own.
  const SipMessage subscribe(*subscribe_);
  handler_.onNewSubscription(getHandle(), subscribe);
}

void ServerSubscription::accept(int code) {
  if (!subscribe_) throw UsageUseException("No SUBSCRIBE to accept", __FILE__, __LINE__);
  if (code < 200 || code >= 300) code = 202;
  auto ok = makeResponseTo(*subscribe_, code, localTag_);
  ok->header(h_Expires).value() = expires_;
  // The 2xx creates the dialog: the subscriber needs our target (RFC 6665 §4.2.1.4).
  if (!refer_ && !dialog_->localContact().uri().host().empty()) ok->header(h_Contacts).push_back(dialog_->localContact());
  dum_.sendResponse(std::move(ok));
  subscribe_.reset();
  if (state_ == Initial) state_ = Pending;
  expiresAtMs_ = dum_.nowMs() + uint64_t(expires_) * 1000;
  dum_.startTimer(getId(), ExpiryTimer, ++seq_, uint64_t(expires_) * 1000);
  // RFC 3515 §2.4.4: an accepted REFER is followed at once by a NOTIFY.
  if (refer_) sendReferStatus(100);
}

void ServerSubscription::reject(int code) {
  if (!subscribe_) throw UsageUseException("No SUBSCRIBE to reject", __FILE__, __LINE__);
  if (code < 300) code = 403;
  dum_.sendResponse(makeResponseTo(*subscribe_, code, localTag_));
  subscribe_.reset();
  if (state_ == Initial) terminated();
}

std::unique_ptr<SipMessage> ServerSubscription::makeNotify(const Data& state, const Contents* body) {
  // RFC 6665 §4.2.2: our NOTIFY is a target refresh: the subscriber's refreshes come to the
  // address it names, the one the phone has now.
  dialog_->refreshLocalContact(dum_, *profile_);
  auto n = dialog_->makeRequest(NOTIFY);
  n->header(h_Event).value() = event_;
  if (!eventId_.empty()) n->header(h_Event).setParam(p_id, eventId_);
  n->header(h_SubscriptionState).value() = state;
  if (body) n->setContents(body);
  return n;
}

void ServerSubscription::send(const Contents* body, bool pending) {
  if (state_ == Terminated) throw UsageUseException("The subscription has ended", __FILE__, __LINE__);
  auto n = makeNotify(pending ? "pending" : "active", body);
  uint64_t now = dum_.nowMs();
  uint64_t left = expiresAtMs_ > now ? (expiresAtMs_ - now) / 1000 : 0;
  n->header(h_SubscriptionState).setParam(p_expires, Data(static_cast<unsigned long>(left)));
  state_ = pending ? Pending : Active;
  notifyInFlight_ = std::make_unique<SipMessage>(*n);
  dum_.sendRequest(std::move(n));
}

bool ServerSubscription::retryChallengedNotify(const SipMessage& resp) {
  const int code = resp.getResponseCode();
  if ((code != 401 && code != 407) || !notifyInFlight_ || !dum_.authManager() ||
      resp.header(h_CSeq).sequence() != notifyInFlight_->header(h_CSeq).sequence())
    return false;
  if (dum_.authManager()->handle(DialogSetId::fromMessage(*notifyInFlight_, true), *profile_, *notifyInFlight_, resp) !=
      ClientAuthManager::Result::Retry)
    return false;
  // The credentials took a new CSeq; the dialog's next request follows it.
  dialog_->noteLocalCSeq(notifyInFlight_->header(h_CSeq).sequence());
  notifyInFlight_->remove(h_Vias);
  dum_.sendRequest(std::make_unique<SipMessage>(*notifyInFlight_));
  return true;
}

void ServerSubscription::end(SubscriptionEndReason reason, const Contents* body, int retryAfter) {
  if (state_ == Terminated) return;
  if (subscribe_) {
    // Not answered yet: the end is a refusal.
    dum_.sendResponse(makeResponseTo(*subscribe_, 403, localTag_));
    subscribe_.reset();
  } else if (terminatingNotify_) {
    auto n = makeNotify("terminated", body);
    const char* text = subscriptionEndReasonText(reason);
    if (*text) n->header(h_SubscriptionState).setParam(p_reason, text);
    if (retryAfter > 0) n->header(h_SubscriptionState).setParam(p_retry_after, Data(retryAfter));
    dum_.sendRequest(std::move(n));
  }
  terminated();
}

void ServerSubscription::terminated() {
  if (state_ == Terminated) return;
  state_ = Terminated;
  ++seq_;
  handler_.onTerminated(getHandle());
  dum_.usageEnded(getId());
}

void ServerSubscription::dispatch(const SipMessage& msg) {
  if (state_ == Terminated) {
    if (msg.isRequest()) dum_.sendResponse(makeResponseTo(msg, 481));
    return;
  }
  if (msg.isResponse()) {
    const int code = msg.getResponseCode();
    if (msg.method() == NOTIFY && code >= 200 && retryChallengedNotify(msg)) return;
    if (msg.method() == NOTIFY && code >= 200 && code < 300) handler_.onNotifyAccepted(getHandle(), msg);
    if (msg.method() == NOTIFY && code >= 300) {
      handler_.onNotifyRejected(getHandle(), msg);
      // RFC 6665 §4.2.2: these answers say the subscriber no longer wants it.
      if (state_ != Terminated && (code == 481 || code == 408 || code >= 500 || code == 489)) terminated();
    }
    return;
  }
  if (msg.method() != SUBSCRIBE) {
    dum_.sendResponse(makeResponseTo(msg, 405));
    return;
  }
  if (!dialog_->acceptRemoteCSeq(msg)) {
    dum_.sendResponse(makeResponseTo(msg, 500));
    return;
  }
  const uint32_t asked = msg.exists(h_Expires) ? msg.header(h_Expires).value() : expires_;
  auto ok = makeResponseTo(msg, 200, localTag_);
  ok->header(h_Expires).value() = asked;
  // The 2xx of a target refresh names our target too (RFC 3261 §12.2.2).
  dialog_->refreshLocalContact(dum_, *profile_);
  if (!dialog_->localContact().uri().host().empty()) ok->header(h_Contacts).push_back(dialog_->localContact());
  dum_.sendResponse(std::move(ok));
  if (asked == 0) {
    auto n = makeNotify("terminated", nullptr);
    n->header(h_SubscriptionState).setParam(p_reason, "timeout");
    handler_.onExpiredByClient(getHandle(), msg, *n);
    if (state_ == Terminated) return;
    if (terminatingNotify_) dum_.sendRequest(std::move(n));
    terminated();
    return;
  }
  expires_ = asked;
  expiresAtMs_ = dum_.nowMs() + uint64_t(expires_) * 1000;
  dum_.startTimer(getId(), ExpiryTimer, ++seq_, uint64_t(expires_) * 1000);
  handler_.onRefresh(getHandle(), msg);
}

void ServerSubscription::onTimer(int kind, uint64_t seq) {
  if (kind != ExpiryTimer || seq != seq_ || state_ == Terminated) return;
  auto n = makeNotify("terminated", nullptr);
  n->header(h_SubscriptionState).setParam(p_reason, "timeout");
  handler_.onExpired(getHandle(), *n);
  if (state_ == Terminated) return;
  if (terminatingNotify_) dum_.sendRequest(std::move(n));
  terminated();
}

void ClientSubscriptionHandler::onFlowTerminated(ClientSubscriptionHandle h) {
  if (h.isValid()) h->requestRefresh();
}

}  // namespace sip
