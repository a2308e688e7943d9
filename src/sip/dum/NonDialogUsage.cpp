// Out-of-dialog requests and pager messages. SIP thread only.
#include "sip/dum/NonDialogUsage.h"

#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DialogState.h"
#include "sip/dum/DumException.h"
#include "sip/dum/MasterProfile.h"
#include "sip/message/SipMessage.h"

namespace sip {

namespace {
// Answers a challenge in place; true when the request may go again.
bool answerChallenge(DumContext& dum, const UserProfile& profile, SipMessage& request, const SipMessage& response) {
  // Only 401 and 407 are challenges. With any other code, or with no auth manager, the result is
  // false and the caller reports the response as final.
  const int code = response.getResponseCode();
  if ((code != 401 && code != 407) || !dum.authManager()) return false;
  return dum.authManager()->handle(DialogSetId::fromMessage(request, true), profile, request, response) ==
         ClientAuthManager::Result::Retry;
}
}  // namespace

// The handler and the context are kept by reference, so both must outlive this usage, while the
// profile is held by a shared pointer.
ClientOutOfDialogReq::ClientOutOfDialogReq(DumContext& dum, OutOfDialogHandler& handler,
                                           std::shared_ptr<UserProfile> profile, std::unique_ptr<SipMessage> request)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)), request_(std::move(request)) {
  // The check reads the member, because the parameter of the same name was already emptied by the
  // move above.
  if (!request_ || !request_->isRequest()) throw UsageUseException("an out-of-dialog request is needed", __FILE__, __LINE__);
}

// A copy goes out and the original stays here, so that dispatch can add credentials to it and send
// it again after a challenge.
void ClientOutOfDialogReq::start() { dum_.sendRequest(std::make_unique<SipMessage>(*request_)); }

void ClientOutOfDialogReq::dispatch(const SipMessage& response) {
  // Provisional responses are skipped, and so is whatever arrives after the final answer, such as
  // a second 200.
  if (done_ || !response.isResponse() || response.getResponseCode() < 200) return;
  if (answerChallenge(dum_, *profile_, *request_, response)) {
    // The retry is a new transaction, so it must not carry a Via with the branch of the refused
    // request.
    request_->remove(h_Vias);
    start();
    return;
  }
  // Set before the callback, so a response dispatched from inside the handler is ignored. A
  // redirect such as 302 is not below 300 and counts as a failure.
  done_ = true;
  if (response.getResponseCode() < 300) handler_.onSuccess(getHandle(), response);
  else handler_.onFailure(getHandle(), response);
  dum_.usageEnded(getId());
}

// The request is copied because the answer may be built long after the caller's message is gone.
ServerOutOfDialogReq::ServerOutOfDialogReq(DumContext& dum, const SipMessage& request)
    : Handled(dum.registry()), dum_(dum), request_(std::make_unique<SipMessage>(request)) {}

std::unique_ptr<SipMessage> ServerOutOfDialogReq::makeOptionsAnswer(const SipMessage& options,
                                                                    const MasterProfile& profile, const Data& toTag) {
  // Nothing is sent here, so the application can change the result and pass it to send(). Each
  // capability list below is written just when the profile advertises that header.
  auto ok = makeResponseTo(options, 200, toTag);
  // RFC 3261 §11.2: an OPTIONS answer lists what this user agent can do.
  if (profile.isAdvertisedCapability(Headers::Allow))
    for (const Token& t : profile.getAllowedMethods()) ok->header(h_Allows).push_back(t);
  if (profile.isAdvertisedCapability(Headers::Accept)) {
    // The body types listed are the ones the profile supports for INVITE, although the request
    // answered is an OPTIONS.
    for (const Mime& m : profile.getSupportedMimeTypes(INVITE)) ok->header(h_Accepts).push_back(m);
  }
  if (profile.isAdvertisedCapability(Headers::Supported))
    for (const Token& t : profile.getSupportedOptionTags()) ok->header(h_Supporteds).push_back(t);
  if (profile.isAdvertisedCapability(Headers::AllowEvents))
    for (const Token& t : profile.getAllowedEvents()) ok->header(h_AllowEvents).push_back(t);
  // In a response the software name belongs in Server; User-Agent is the header for requests.
  if (profile.hasUserAgent()) ok->header(h_Server).value() = profile.getUserAgent();
  return ok;
}

void ServerOutOfDialogReq::send(std::unique_ptr<SipMessage> response) {
  // The answers of this class all pass through here, so this one flag makes a second accept,
  // reject or answerOptions throw instead of sending another final response.
  if (answered_) throw UsageUseException("The request has been answered", __FILE__, __LINE__);
  answered_ = true;
  dum_.sendResponse(std::move(response));
  dum_.usageEnded(getId());
}

void ServerOutOfDialogReq::answerOptions(const MasterProfile& profile) { send(makeOptionsAnswer(*request_, profile, dum_.randomText())); }
// A code outside 2xx is replaced by 200: accept(202) sends 202, but accept(180) and accept(404)
// send 200.
void ServerOutOfDialogReq::accept(int code) { send(makeResponseTo(*request_, code < 200 || code >= 300 ? 200 : code)); }
// A code below 300 is replaced by 400, so reject(200) cannot accept by mistake, while reject(302)
// and reject(486) go out as given.
void ServerOutOfDialogReq::reject(int code) { send(makeResponseTo(*request_, code < 300 ? 400 : code)); }

ClientPagerMessage::ClientPagerMessage(DumContext& dum, ClientPagerMessageHandler& handler,
                                       std::shared_ptr<UserProfile> profile, std::unique_ptr<SipMessage> request)
    : Handled(dum.registry()), dum_(dum), handler_(handler), profile_(std::move(profile)), request_(std::move(request)) {
  if (!request_ || !request_->isRequest() || request_->method() != MESSAGE)
    throw UsageUseException("a pager message needs a MESSAGE", __FILE__, __LINE__);
}

// Pages leave in the order they were queued. With none in flight the new one is sent at once;
// otherwise dispatch sends it after the answers to those before it.
void ClientPagerMessage::page(std::unique_ptr<Contents> contents) {
  if (!contents) throw UsageUseException("A page needs contents", __FILE__, __LINE__);
  if (ended_) throw UsageUseException("The pager has ended", __FILE__, __LINE__);
  queue_.push_back(std::move(contents));
  if (!inFlight_) sendNext();
}

void ClientPagerMessage::sendNext() {
  if (queue_.empty()) return;
  // The body stays owned by the front of the queue until its final answer, so that dispatch can
  // hand it back if the page fails.
  request_->setContents(queue_.front().get());
  request_->remove(h_Vias);
  // The auth manager may add credentials before the page leaves, rather than waiting for a
  // challenge to every page.
  if (auto* auth = dum_.authManager()) auth->addAuthentication(DialogSetId::fromMessage(*request_, true), *profile_, *request_);
  // Set before sending, because dispatch drops responses while the flag is false.
  inFlight_ = true;
  dum_.sendRequest(std::make_unique<SipMessage>(*request_));
}

void ClientPagerMessage::end() {
  // With pages A, B and C queued and A in flight, the erase starts at B and keeps A, whose body
  // dispatch still needs. With nothing in flight the whole queue goes.
  ended_ = true;
  // Pages not sent yet go with it (their senders hear they were cancelled); the one in flight
  // is answered first.
  queue_.erase(inFlight_ && !queue_.empty() ? queue_.begin() + 1 : queue_.begin(), queue_.end());
  // With a page in flight the end is reported by dispatch, once the final answer has come.
  if (!inFlight_) dum_.usageEnded(getId());
}

void ClientPagerMessage::dispatch(const SipMessage& response) {
  if (!inFlight_ || !response.isResponse() || response.getResponseCode() < 200) return;
  // A late answer to an earlier page is dropped here: after the page with CSeq 1 is answered the
  // template moves to 2, so another response with 1 no longer matches.
  if (response.header(h_CSeq).sequence() != request_->header(h_CSeq).sequence()) return;
  if (answerChallenge(dum_, *profile_, *request_, response)) {
    // The same page goes again, so the queue and the in-flight flag stay as they are.
    request_->remove(h_Vias);
    dum_.sendRequest(std::make_unique<SipMessage>(*request_));
    return;
  }
  inFlight_ = false;
  std::unique_ptr<Contents> sent = std::move(queue_.front());
  queue_.pop_front();
  // The pages share one Call-ID, so the next needs a higher CSeq to count as a new request.
  request_->header(h_CSeq).sequence()++;
  if (response.getResponseCode() < 300) handler_.onSuccess(getHandle(), response);
  else handler_.onFailure(getHandle(), response, std::move(sent));
  // A failed page does not stop the queue: unless the pager has ended, the next page follows
  // either outcome.
  if (ended_ && queue_.empty()) {
    dum_.usageEnded(getId());
    return;
  }
  sendNext();
}

ServerPagerMessage::ServerPagerMessage(DumContext& dum, const SipMessage& message)
    : Handled(dum.registry()), dum_(dum), message_(std::make_unique<SipMessage>(message)) {}

// The code is bounded as for out-of-dialog requests: accept(202) sends 202, accept(500) sends 200.
// The usage ends with the answer, so accept or reject may be called once.
void ServerPagerMessage::accept(int code) {
  if (answered_) throw UsageUseException("The MESSAGE has been answered", __FILE__, __LINE__);
  answered_ = true;
  dum_.sendResponse(makeResponseTo(*message_, code < 200 || code >= 300 ? 200 : code));
  dum_.usageEnded(getId());
}

void ServerPagerMessage::reject(int code) {
  if (answered_) throw UsageUseException("The MESSAGE has been answered", __FILE__, __LINE__);
  answered_ = true;
  dum_.sendResponse(makeResponseTo(*message_, code < 300 ? 400 : code));
  dum_.usageEnded(getId());
}

}  // namespace sip
