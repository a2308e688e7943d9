// Event state publication as a client (RFC 3903): the first PUBLISH with its body, the
// entity tag the server gives, refreshes before expiry (SIP-If-Match, no body), updates,
// removal (Expires: 0), a fresh start after 412, a few Min-Expires after 423, challenges, and
// retries on 408 and self-made 503 when the handler asks. Created by the dialog usage
// manager (or a test) over a DumContext; SIP thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "sip/dum/DumContext.h"
#include "sip/dum/Handle.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/dum/RegistrationRules.h"
#include "sip/dum/UserProfile.h"

namespace sip {

class Contents;
class SipMessage;

class ClientPublication : public Handled {
 public:
  enum State { Initial, Publishing, Active, Removing, RetryWaiting, Ended };
  enum Timer { RefreshTimer = 1, RetryTimer };

  // request: a PUBLISH with Event and Expires; body: the state to publish (may be null
  // only for a refresh-only publication).
  ClientPublication(DumContext& dum, ClientPublicationHandler& handler, std::shared_ptr<UserProfile> profile,
                    std::unique_ptr<SipMessage> request, std::unique_ptr<Contents> body);
  ClientPublicationHandle getHandle() const { return ClientPublicationHandle::of(*this); }
  static const char* stateName(State s);
  State state() const { return state_; }
  const Data& getEtag() const { return etag_; }
  uint32_t expires() const { return expires_; }

  void start();
  // New state; sent at once or after the request in flight.
  void update(std::unique_ptr<Contents> body);
  void refresh();
  // Removes the published state (Expires: 0); onRemove follows.
  void end();

  void dispatch(const SipMessage& response);
  void onTimer(int kind, uint64_t seq);

 private:
  enum class Next { None, Update, Refresh, End };
  // addAuth: the remembered challenges' answers go with it; off for a request the
  // challenge's answer has just been added to, whose count it would otherwise spend again.
  void send(bool withBody, uint32_t expires, bool addAuth = true);
  void runNext();
  void ended();

  DumContext& dum_;
  ClientPublicationHandler& handler_;
  std::shared_ptr<UserProfile> profile_;
  std::unique_ptr<SipMessage> request_;  // template and last request sent
  std::unique_ptr<Contents> body_;       // the state last given
  Data etag_;
  State state_ = Initial;
  uint32_t requested_ = 3600;
  IntervalTooBrief intervalTooBrief_{requested_};  // the 423s of the PUBLISH under way
  uint32_t expires_ = 0;
  bool inFlight_ = false;
  bool retriedFresh_ = false;            // one fresh start after 412
  Next next_ = Next::None;
  uint64_t seq_ = 0;
};

}  // namespace sip
