// Client publication after RFC 3903. SIP thread only.
#include "sip/dum/ClientPublication.h"

#include "sip/base/Log.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DumException.h"
#include "sip/dum/RegistrationRules.h"
#include "sip/message/SipMessage.h"

namespace sip {

// Keeps one piece of event state published at a server by reusing a single request as template for
// first publish, refresh, update and removal. start(), update(), refresh() and end() go out
// through send(), and one request is in flight at a time: a call that comes meanwhile is parked in
// next_ and run by runNext() after a success. dispatch() takes the final answer and either settles
// the state, sends a corrected request, or waits for a retry. A counter, seq_, ties timers to the
// current state, so an outdated one does nothing.
const char* ClientPublication::stateName(State s) {
  switch (s) {
    case Initial: return "Initial";
    case Publishing: return "Publishing";
    case Active: return "Active";
    case Removing: return "Removing";
    case RetryWaiting: return "RetryWaiting";
    case Ended: return "Ended";
  }
  return "?";
}

ClientPublication::ClientPublication(DumContext& dum, ClientPublicationHandler& handler,
                                     std::shared_ptr<UserProfile> profile, std::unique_ptr<SipMessage> request,
                                     std::unique_ptr<Contents> body)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)), request_(std::move(request)),
      body_(std::move(body)) {
  if (!request_ || !request_->isRequest() || request_->method() != PUBLISH || !request_->exists(h_Event))
    throw UsageUseException("a publication needs a PUBLISH with an Event", __FILE__, __LINE__);
  if (request_->exists(h_Expires)) requested_ = request_->header(h_Expires).value();
  // Rebuilt because the member initialiser saw the default of 3600, not the Expires just read.
  intervalTooBrief_ = IntervalTooBrief(requested_);
}

// Turns the template into the next request and sends a copy, so request_ stays at hand for
// matching the answer's CSeq and for repeating it. The entity tag decides the kind: without one
// the PUBLISH creates state, with one it refers to the state the server holds.
void ClientPublication::send(bool withBody, uint32_t expires, bool addAuth) {
  request_->remove(h_Vias);
  request_->header(h_CSeq).sequence()++;
  request_->header(h_Expires).value() = expires;
  if (etag_.empty()) request_->remove(h_SIPIfMatch);
  else request_->header(h_SIPIfMatch).value() = etag_;
  if (withBody && body_) request_->setContents(body_.get());
  else {
    // The template may still hold the body of the previous PUBLISH; a refresh or removal must go
    // without it.
    request_->setContents(std::unique_ptr<Contents>());
    request_->remove(h_ContentType);
  }
  if (auto* auth = dum_.authManager(); auth && addAuth)
    auth->addAuthentication(DialogSetId::fromMessage(*request_, true), *profile_, *request_);
  inFlight_ = true;
  dum_.sendRequest(std::make_unique<SipMessage>(*request_));
}

void ClientPublication::start() {
  if (!body_) throw UsageUseException("The first PUBLISH needs a body", __FILE__, __LINE__);
  request_->header(h_CSeq).sequence() = 0;  // send() counts up to 1
  state_ = Publishing;
  send(true, requested_);
}

void ClientPublication::update(std::unique_ptr<Contents> body) {
  if (state_ == Ended || state_ == Removing) throw UsageUseException("The publication has ended", __FILE__, __LINE__);
  body_ = std::move(body);
  if (inFlight_ || state_ == RetryWaiting) {
    next_ = Next::Update;
    return;
  }
  state_ = Publishing;
  send(true, requested_);
}

void ClientPublication::refresh() {
  if (state_ != Active) return;
  if (inFlight_) {
    if (next_ == Next::None) next_ = Next::Refresh;
    return;
  }
  state_ = Publishing;
  send(false, requested_);
}

// With no entity tag and nothing in flight there is nothing to remove at the server, so the usage
// ends at once without onRemove. A request in flight is awaited first, since its answer may bring
// the tag the removal has to name.
void ClientPublication::end() {
  if (state_ == Ended || state_ == Removing) return;
  if (etag_.empty() && !inFlight_) {
    ended();
    return;
  }
  if (inFlight_) {
    next_ = Next::End;
    return;
  }
  // Makes a refresh or retry timer still running outdated.
  ++seq_;
  state_ = Removing;
  send(false, 0);
}

void ClientPublication::ended() {
  if (state_ == Ended) return;
  state_ = Ended;
  ++seq_;
  dum_.usageEnded(getId());
}

void ClientPublication::runNext() {
  Next n = next_;
  next_ = Next::None;
  switch (n) {
    case Next::None: break;
    case Next::Update: state_ = Publishing; send(true, requested_); break;
    case Next::Refresh: refresh(); break;
    case Next::End: end(); break;
  }
}

void ClientPublication::dispatch(const SipMessage& response) {
  if (!response.isResponse() || state_ == Ended || !inFlight_) return;
  const int code = response.getResponseCode();
  // A late answer to an earlier CSeq must not settle the request now in flight.
  if (code < 200 || response.header(h_CSeq).sequence() != request_->header(h_CSeq).sequence()) return;
  inFlight_ = false;
  if (code < 300) {
    if (state_ == Removing) {
      handler_.onRemove(getHandle(), response);
      ended();
      return;
    }
    // RFC 3903 §4.1: the entity tag of the answer names our state from now on.
    if (response.exists(h_SIPETag)) etag_ = response.header(h_SIPETag).value();
    // An answer without Expires counts as granting what was asked.
    expires_ = response.exists(h_Expires) ? response.header(h_Expires).value() : requested_;
    state_ = Active;
    retriedFresh_ = false;
    intervalTooBrief_.reset();
    // If this timer starts with seq 8 and end() then raises seq_ to 9, onTimer() drops it.
    dum_.startTimer(getId(), RefreshTimer, ++seq_, uint64_t(refreshDelay(expires_)) * 1000);
    handler_.onSuccess(getHandle(), response);
    if (state_ != Ended) runNext();
    return;
  }
  if ((code == 401 || code == 407) && dum_.authManager() &&
      dum_.authManager()->handle(DialogSetId::fromMessage(*request_, true), *profile_, *request_, response) ==
          ClientAuthManager::Result::Retry) {
    request_->header(h_CSeq).sequence()--;  // send() raises it again
    // Made again from the remembered challenges, the answer would no longer count as one to
    // the challenge just received, and a server refusing every answer would never be left.
    send(request_->hasBody(), request_->header(h_Expires).value(), false);
    return;
  }
  // retriedFresh_ is cleared only by a success, so a second 412 in a row goes on to the failure
  // path.
  if (code == 412 && state_ != Removing && !retriedFresh_ && body_) {
    // The server lost our state: publish it whole again, without an entity tag.
    retriedFresh_ = true;
    etag_.clear();
    state_ = Publishing;
    send(true, requested_);
    return;
  }
  // RFC 3903 §4.1: a 423 names the shortest expiry the server takes; a few times at most.
  if (const uint32_t min = state_ != Removing ? intervalTooBrief_.next(response, requested_) : 0) {
    // Later refreshes and updates ask for the raised expiry too.
    requested_ = min;
    send(request_->hasBody(), requested_);
    return;
  }
  // A refused removal still ends the usage, reported by onFailure instead of onRemove.
  if (state_ == Removing) {
    handler_.onFailure(getHandle(), response);
    ended();
    return;
  }
  const bool retryable = code == 408 || (code == 503 && !response.isExternal());
  if (retryable) {
    int hint = response.exists(h_RetryAfter) ? int(response.header(h_RetryAfter).value()) : 0;
    // The handler picks the wait in seconds: 5 starts a 5000 ms timer, 0 retries without delay,
    // and a negative value gives up.
    int wait = handler_.onRequestRetry(getHandle(), hint, response);
    if (state_ == Ended) return;
    if (wait >= 0) {
      state_ = RetryWaiting;
      dum_.startTimer(getId(), RetryTimer, ++seq_, uint64_t(wait) * 1000);
      return;
    }
  }
  handler_.onFailure(getHandle(), response);
  ended();
}

void ClientPublication::onTimer(int kind, uint64_t seq) {
  if (seq != seq_ || state_ == Ended) return;
  if (kind == RefreshTimer && state_ == Active) {
    refresh();
  } else if (kind == RetryTimer && state_ == RetryWaiting) {
    state_ = Publishing;
    // An end() parked while the failed request was in flight takes the place of the retry.
    if (next_ == Next::End) {
      next_ = Next::None;
      end();
      return;
    }
    next_ = Next::None;
    send(request_->hasBody(), requested_);  // what was in flight goes again
  }
}

}  // namespace sip
