// Client registration state machine. SIP thread only.
#include "sip/dum/ClientRegistration.h"

#include <set>
#include <sstream>

#include "sip/base/Log.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DialogState.h"
#include "sip/dum/DigestAuth.h"
#include "sip/dum/DumException.h"
#include "sip/dum/RegistrationRules.h"
#include "sip/message/SipMessage.h"

namespace sip {

namespace {
// A hop reached over TLS: a "sips" URI (RFC 3261 §26.2.2), or one whose transport parameter
// names TLS in any letter case (RFC 3261 §19.1.4: parameter values compare without case).
bool overTls(const Uri& u) {
  return u.scheme().isEqualNoCase("sips") || (u.exists(p_transport) && u.param(p_transport).isEqualNoCase("tls"));
}

// A target as the failure's reason names it: the registrar wrote it, so it is cut short
// where a hostile one would fill the account's error record and history with it.
Data named(const Uri& u) {
  constexpr Data::size_type kMost = 200;
  const Data text = u.toString();
  return text.size() <= kMost ? text : text.substr(0, kMost) + "...";
}

// The realm of a 401 or 407 that the request answered in none of its realms, "" when it
// answered one (or named none it could).
Data unansweredRealm(const SipMessage& request, const SipMessage& response) {
  const int code = response.getResponseCode();
  if (code != 401 && code != 407) return Data();
  // An answer names its realm and nonce as the challenge does.
  std::set<Data> answered;
  const auto answers = [&](const ParserContainer<Auth>& list) {
    for (const Auth& a : list)
      if (auto answer = DigestChallenge::parse(a)) answered.insert(answer->realm);
  };
  const ParserContainer<Auth>* challenges = nullptr;
  if (code == 407) {
    if (request.exists(h_ProxyAuthorizations)) answers(request.header(h_ProxyAuthorizations));
    if (response.exists(h_ProxyAuthenticates)) challenges = &response.header(h_ProxyAuthenticates);
  } else {
    if (request.exists(h_Authorizations)) answers(request.header(h_Authorizations));
    if (response.exists(h_WWWAuthenticates)) challenges = &response.header(h_WWWAuthenticates);
  }
  if (challenges == nullptr) return Data();
  Data unanswered;
  for (const Auth& a : *challenges) {
    auto challenge = DigestChallenge::parse(a);
    if (!challenge) continue;
    if (answered.count(challenge->realm)) return Data();
    if (unanswered.empty()) unanswered = challenge->realm;
  }
  // Written by the registrar: cut short as a target is.
  constexpr Data::size_type kMost = 100;
  return unanswered.size() <= kMost ? unanswered : unanswered.substr(0, kMost) + "...";
}
}  // namespace

const char* ClientRegistration::stateName(State s) {
  switch (s) {
    case Adding: return "Adding";
    case Registered: return "Registered";
    case Refreshing: return "Refreshing";
    case Removing: return "Removing";
    case RetryWaiting: return "RetryWaiting";
    case Ended: return "Ended";
  }
  return "?";
}

ClientRegistration::ClientRegistration(DumContext& dum, ClientRegistrationHandler& handler,
                                       std::shared_ptr<UserProfile> profile, std::unique_ptr<SipMessage> request)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)), request_(std::move(request)) {
  if (!request_ || !request_->isRequest() || request_->method() != REGISTER)
    throw UsageUseException("a registration needs a REGISTER request", __FILE__, __LINE__);
  id_ = DialogSetId::fromMessage(*request_, true);
  if (request_->exists(h_Contacts))
    for (const NameAddr& c : request_->header(h_Contacts)) myContacts_.push_back(c);
  if (request_->exists(h_Expires)) requested_ = request_->header(h_Expires).value();
  intervalTooBrief_ = IntervalTooBrief(requested_);
}

ClientRegistration::~ClientRegistration() {
  if (auto* auth = dum_.authManager()) auth->dialogSetDestroyed(id_);
}

std::unique_ptr<SipMessage> ClientRegistration::makeRegister(const UserProfile& profile, const Uri& contact,
                                                             uint32_t expires, const Data& callId,
                                                             const Data& fromTag, const Data& rinstance) {
  const Uri& aor = profile.getDefaultFrom().uri();
  Uri registrar;
  registrar.scheme() = aor.scheme().empty() ? Data("sip") : aor.scheme();
  registrar.host() = aor.host();
  registrar.port() = aor.port();
  if (aor.exists(p_transport)) registrar.setParam(p_transport, aor.param(p_transport));
  auto msg = std::make_unique<SipMessage>();
  msg->makeRequest(REGISTER, registrar);
  NameAddr to(aor);
  msg->header(h_To) = to;
  NameAddr from = profile.getDefaultFrom();
  from.setParam(p_tag, fromTag);
  msg->header(h_From) = from;
  msg->header(h_CallId).value() = callId;
  msg->header(h_CSeq).sequence() = 1;
  msg->header(h_CSeq).method() = REGISTER;
  msg->header(h_MaxForwards).value() = 70;
  NameAddr c(contact);
  if (!rinstance.empty()) c.uri().setParam(p_rinstance, rinstance);
  if (profile.clientOutboundEnabled() && !profile.getInstanceId().empty()) {
    // RFC 5626 §4.2: instance and reg-id identify the flow across re-registrations.
    c.setParam(p_instance, "<" + profile.getInstanceId() + ">", true);
    c.setParam(p_reg_id, Data(profile.getRegId()));
    msg->header(h_Supporteds).push_back(Token::make("outbound"));
  }
  for (const auto& [name, value] : profile.getRegistrationContactParams()) {
    if (value.empty()) c.setFlag(ParamName{name.c_str()});
    else c.setParam(name, value);
  }
  msg->header(h_Contacts).push_back(c);
  msg->header(h_Expires).value() = expires;
  if (profile.hasUserAgent()) msg->header(h_UserAgent).value() = profile.getUserAgent();
  return msg;
}

void ClientRegistration::start() {
  state_ = Adding;
  send();
}

void ClientRegistration::send(bool addAuth) {
  if (auto* auth = dum_.authManager(); auth && addAuth) auth->addAuthentication(id_, *profile_, *request_);
  inFlight_ = true;
  SIP_DEBUG_LOG(Subsystem::DUM, "registration " << id_ << " sends in " << stateName(state_));
  dum_.sendRequest(std::make_unique<SipMessage>(*request_));
}

void ClientRegistration::sendRefresh(bool userRefresh) {
  handler_.onRegistrationRefresh(getHandle(), userRefresh);
  if (state_ == Ended) return;  // the handler ended us
  request_->header(h_CSeq).sequence()++;
  request_->remove(h_Contacts);
  for (const NameAddr& c : myContacts_) request_->header(h_Contacts).push_back(c);
  request_->header(h_Expires).value() = requested_;
  state_ = Refreshing;
  send();
}

void ClientRegistration::requestRefresh(uint32_t expires) {
  if (expires) requested_ = expires;
  if (state_ == Ended || state_ == Removing) return;
  if (inFlight_) {
    if (pending_ == Pending::None) pending_ = Pending::Refresh;
    return;
  }
  sendRefresh(true);
}

void ClientRegistration::removeMyBindings(bool stopWhenDone) {
  if (state_ == Removing || pending_ == Pending::RemoveMine || pending_ == Pending::RemoveAll) {
    SIP_WARNING_LOG(Subsystem::DUM, "Already removing a binding");
    throw UsageUseException("Can't remove binding when already removing registration bindings", __FILE__, __LINE__);
  }
  if (myContacts_.empty()) {
    SIP_WARNING_LOG(Subsystem::DUM, "No bindings to remove");
    throw UsageUseException("No bindings to remove", __FILE__, __LINE__);
  }
  stopWhenRemoved_ = stopWhenDone;
  if (inFlight_) {
    pending_ = Pending::RemoveMine;
    return;
  }
  doRemove(false);
}

void ClientRegistration::removeAll(bool stopWhenDone) {
  if (state_ == Removing) throw UsageUseException("Can't remove binding when already removing registration bindings", __FILE__, __LINE__);
  stopWhenRemoved_ = stopWhenDone;
  if (inFlight_) {
    pending_ = Pending::RemoveAll;
    return;
  }
  doRemove(true);
}

void ClientRegistration::doRemove(bool all) {
  timerSeq_++;  // the refresh and retry timers no longer count
  request_->remove(h_Contacts);
  if (all) {
    NameAddr star;
    star.setAllContacts();
    request_->header(h_Contacts).push_back(star);
    request_->header(h_Expires).value() = 0;
  } else {
    for (NameAddr c : buildRemoveSet(myContacts_, allContacts_)) {
      c.setParam(p_expires, "0");
      request_->header(h_Contacts).push_back(c);
    }
    request_->remove(h_Expires);
  }
  myContacts_.clear();
  request_->header(h_CSeq).sequence()++;
  state_ = Removing;
  send();
}

void ClientRegistration::end() {
  if (state_ == Ended) return;
  if (state_ == Removing) {
    stopWhenRemoved_ = true;
    return;
  }
  if (everRegistered_ && !myContacts_.empty()) {
    if (inFlight_) {
      pending_ = Pending::End;
      return;
    }
    stopWhenRemoved_ = true;
    doRemove(false);
    return;
  }
  if (state_ == Adding && inFlight_ && !myContacts_.empty()) {
    // The first REGISTER may still be granted: wait for its answer and undo a binding it
    // made, or the registrar would route calls here until the binding expires. Nobody is
    // told any more.
    abandoned_ = true;
    return;
  }
  ended();
}

void ClientRegistration::ended() {
  if (state_ == Ended) return;
  state_ = Ended;
  timerSeq_++;
  dum_.usageEnded(getId());
}

void ClientRegistration::dispatch(const SipMessage& response) {
  if (!response.isResponse() || state_ == Ended) return;
  const int code = response.getResponseCode();
  if (code < 200) return;
  inFlight_ = false;
  if (abandoned_) {
    finishAbandoned(response);
    return;
  }
  if (code < 300) {
    onSuccess(response);
    return;
  }
  if (retryChallenged(response)) return;
  if (followRedirect(response)) return;
  if (code == 423 && state_ != Removing) {
    // RFC 3261 §10.2.8: ask again with at least the registrar's minimum, a few times at most.
    if (const uint32_t min = intervalTooBrief_.next(response, requested_)) {
      requested_ = min;
      request_->header(h_Expires).value() = min;
      if (request_->exists(h_Contacts))
        for (NameAddr& c : request_->header(h_Contacts))
          if (c.exists(p_expires)) c.setParam(p_expires, Data(min));
      request_->header(h_CSeq).sequence()++;
      send();
      return;
    }
  }
  onFailureResponse(response);
}

void ClientRegistration::finishAbandoned(const SipMessage& response) {
  if (state_ == Removing && retryChallenged(response)) return;
  if (state_ == Removing || response.getResponseCode() >= 300) {
    // The un-REGISTER is answered, or the REGISTER made no binding.
    ended();
    return;
  }
  learnContacts(response);
  SIP_INFO_LOG(Subsystem::DUM, "registration " << id_ << " ended before its answer: removing the binding");
  stopWhenRemoved_ = true;
  doRemove(false);
}

bool ClientRegistration::retryChallenged(const SipMessage& response) {
  const int code = response.getResponseCode();
  if (code != 401 && code != 407) return false;
  auto* auth = dum_.authManager();
  if (!auth || auth->handle(id_, *profile_, *request_, response) != ClientAuthManager::Result::Retry) return false;
  send(false);  // handle() has just added the answer
  return true;
}

bool ClientRegistration::followRedirect(const SipMessage& response) {
  const int code = response.getResponseCode();
  if ((code != 301 && code != 302) || redirected_ || (state_ != Adding && state_ != Refreshing) ||
      !response.exists(h_Contacts))
    return false;
  // RFC 3261 §10.2 and §8.1.3.4: a REGISTER is redirected as any request is; the first usable
  // Contact names the registrar. Followed once, so two registrars naming each other end.
  const Uri& current = request_->header(h_RequestLine).uri();
  // The account's own transport is in its request URI, its outbound proxy and any forced
  // target: TLS anywhere there is what the redirect must keep.
  const bool secure = overTls(current) ||
                      (request_->exists(h_Routes) && !request_->header(h_Routes).empty() &&
                       overTls(request_->header(h_Routes).front().uri())) ||
                      (request_->hasForceTarget() && overTls(request_->getForceTarget()));
  const NameAddr* target = nullptr;
  const NameAddr* insecure = nullptr;
  for (const NameAddr& c : response.header(h_Contacts)) {
    if (!c.isWellFormed() || c.isAllContacts() || c.uri().host().empty()) continue;
    const Data& scheme = c.uri().scheme();
    if (scheme != "sip" && scheme != "sips") continue;
    // A secure registrar never sends the account's digest answers and bindings off TLS: a
    // target that names another transport, or "sip" after "sips", is not followed. One that
    // names neither keeps the account's TLS.
    if (secure && !overTls(c.uri()) && (c.uri().exists(p_transport) || current.scheme().isEqualNoCase("sips"))) {
      if (insecure == nullptr) insecure = &c;
      continue;
    }
    target = &c;
    break;
  }
  if (target == nullptr) {
    if (insecure != nullptr) {
      failureNote_ = "not followed to " + named(insecure->uri()) + ": the registration stays on TLS";
      SIP_INFO_LOG(Subsystem::DUM, "registration " << id_ << ": redirect " << failureNote_);
    }
    return false;
  }
  Uri registrar;
  registrar.scheme() = target->uri().scheme();
  registrar.host() = target->uri().host();
  registrar.port() = target->uri().port();
  // The account's transport holds unless the registrar names another.
  if (target->uri().exists(p_transport)) registrar.setParam(p_transport, target->uri().param(p_transport));
  else if (current.exists(p_transport)) registrar.setParam(p_transport, current.param(p_transport));
  // TLS known only from the outbound proxy's route, which the redirect leaves behind.
  if (secure && !overTls(registrar)) registrar.setParam(p_transport, "TLS");
  SIP_INFO_LOG(Subsystem::DUM, "registration " << id_ << " redirected to " << registrar);
  redirected_ = true;
  redirectedTo_ = registrar;
  request_->header(h_RequestLine).uri() = registrar;
  // The registrar named is where the REGISTER goes, through an outbound proxy as without one:
  // sent along the proxy's route it would reach the proxy again, which (as the account's
  // registrar itself, more often than not) answers as before.
  request_->remove(h_Routes);
  request_->clearForceTarget();
  // The bindings follow the transport they are now sent on, or the registrar would reach
  // us over the one the account was sent away from (RFC 3261 §10.2.1). Between UDP and TCP,
  // which listen on one port; a binding over TLS has a port of its own and stays as it is.
  const Data sentOn = registrar.exists(p_transport) ? registrar.param(p_transport) : Data();
  if (!sentOn.empty() && !sentOn.isEqualNoCase("tls")) {
    for (NameAddr& c : myContacts_) {
      Uri& u = c.uri();
      if (u.exists(p_transport) && !u.param(p_transport).isEqualNoCase("tls") && u.scheme() != "sips")
        u.setParam(p_transport, sentOn);
    }
    request_->remove(h_Contacts);
    for (const NameAddr& c : myContacts_) request_->header(h_Contacts).push_back(c);
  }
  // The answers to the first registrar's challenges are not for the second one.
  if (auto* auth = dum_.authManager()) auth->dialogSetDestroyed(id_);
  request_->remove(Headers::Authorization);
  request_->remove(Headers::ProxyAuthorization);
  request_->header(h_CSeq).sequence()++;
  send();
  return true;
}

void ClientRegistration::learnContacts(const SipMessage& response) {
  allContacts_.clear();
  if (response.exists(h_Contacts))
    for (const NameAddr& c : response.header(h_Contacts))
      if (c.isWellFormed()) allContacts_.push_back(c);
}

void ClientRegistration::onSuccess(const SipMessage& response) {
  learnContacts(response);
  if (state_ == Removing) {
    handler_.onRemoved(getHandle(), response);
    if (stopWhenRemoved_) {
      ended();
      return;
    }
    state_ = Registered;  // no bindings, but the usage can add them again
    everRegistered_ = false;
    runPending();
    return;
  }
  if (const char* notKept = bindingNotKept(response, myContacts_); *notKept) {
    // Not registered: told as a failure, which the account retries on its back-off, where it
    // read "registered" and refreshed at once for ever.
    SIP_INFO_LOG(Subsystem::DUM, "registration " << id_ << ": " << notKept);
    failureNote_ = notKept;
    tellFailure(response);
    ended();
    return;
  }
  if (response.exists(h_ServiceRoutes)) {
    std::vector<NameAddr> route;
    for (const NameAddr& r : response.header(h_ServiceRoutes)) route.push_back(r);
    profile_->setServiceRoute(route);
  }
  granted_ = grantedExpiry(*request_, response, myContacts_);
  intervalTooBrief_.reset();
  state_ = Registered;
  everRegistered_ = true;
  expiresAtMs_ = dum_.nowMs() + uint64_t(granted_) * 1000;
  dum_.startTimer(getId(), RefreshTimer, ++timerSeq_, uint64_t(refreshDelay(granted_)) * 1000);
  handler_.onSuccess(getHandle(), response);
  if (state_ != Ended) runPending();
}

void ClientRegistration::onFailureResponse(const SipMessage& response) {
  const int code = response.getResponseCode();
  if (state_ == Removing) {
    // The bindings may be gone or not; the usage is finished either way when asked to stop.
    handler_.onFailure(getHandle(), response);
    if (stopWhenRemoved_) ended();
    else state_ = Registered;
    return;
  }
  // Only a time-out or a 503 the stack made itself (no server reached) is worth a retry;
  // a 503 from a server is its answer. Not at a registrar a redirect named: the attempt
  // ends, and the next one starts over at the account's own.
  const bool retryable = !redirected_ && (code == 408 || (code == 503 && !response.isExternal()));
  if (retryable && (state_ == Adding || state_ == Refreshing)) {
    int hint = response.exists(h_RetryAfter) ? int(response.header(h_RetryAfter).value()) : 0;
    int answer = handler_.onRequestRetry(getHandle(), hint, response);
    if (state_ == Ended) return;
    if (answer == 0) {
      request_->header(h_CSeq).sequence()++;
      send();
      return;
    }
    if (answer > 0) {
      retryFrom_ = state_;
      state_ = RetryWaiting;
      dum_.startTimer(getId(), RetryTimer, ++timerSeq_, uint64_t(answer) * 1000);
      return;
    }
  }
  tellFailure(response);
  ended();
}

void ClientRegistration::tellFailure(const SipMessage& response) {
  // Nothing answered at a registrar a redirect named: the reason says where the phone was
  // sent, which the account's own server does not show.
  if (failureNote_.empty() && redirected_ && !response.isExternal())
    failureNote_ = "after a redirect to " + named(redirectedTo_);
  // The registrar a redirect named challenged in a realm of its own, which the account's
  // password is not sent to (only its own servers and realm get it): "Unauthorized" alone
  // blamed a password that never went.
  if (failureNote_.empty() && redirected_) {
    const Data realm = unansweredRealm(*request_, response);
    if (!realm.empty())
      failureNote_ = "not answered after a redirect to " + named(redirectedTo_) + ": its realm \"" + realm +
                     "\" is not the account's";
  }
  if (failureNote_.empty()) {
    handler_.onFailure(getHandle(), response);
    return;
  }
  SipMessage told(response);
  Data& reason = told.header(h_StatusLine).reason();
  reason = (reason.empty() ? Data(reasonPhrase(response.getResponseCode())) : reason) + " (" + failureNote_ + ")";
  failureNote_.clear();
  handler_.onFailure(getHandle(), told);
}

void ClientRegistration::runPending() {
  Pending p = pending_;
  pending_ = Pending::None;
  switch (p) {
    case Pending::None: break;
    case Pending::Refresh: sendRefresh(true); break;
    case Pending::RemoveMine:
      if (!myContacts_.empty()) doRemove(false);
      break;
    case Pending::RemoveAll: doRemove(true); break;
    case Pending::End: end(); break;
  }
}

void ClientRegistration::onTimer(int kind, uint64_t seq) {
  if (seq != timerSeq_ || state_ == Ended) return;
  if (kind == RefreshTimer && state_ == Registered && !inFlight_) {
    if (!handler_.onRefreshRequired(getHandle(), *request_)) {
      end();
      return;
    }
    sendRefresh(false);
  } else if (kind == RetryTimer && state_ == RetryWaiting) {
    handler_.onRegistrationRetry(getHandle(), retryFrom_ == Adding);
    if (state_ == Ended) return;
    state_ = retryFrom_;
    request_->header(h_CSeq).sequence()++;
    send();
  }
}

Data ClientRegistration::toText() const {
  std::ostringstream os;
  os << "ClientRegistration " << id_ << " " << stateName(state_) << " expires=" << granted_
     << " contacts=" << myContacts_.size();
  return Data(os.str());
}

}  // namespace sip
