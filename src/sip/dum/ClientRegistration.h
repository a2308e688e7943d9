// One client registration usage: sends REGISTER for an address of record, answers
// challenges, refreshes before expiry, retries on 408 and self-made 503 as the handler
// decides, adjusts to a few 423 Min-Expires, follows one redirect to another registrar (never off
// TLS), and removes bindings (own ones by "rinstance", or all). Created by the dialog usage
// manager (or a test) over a DumContext; SIP thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sip/dum/DialogId.h"
#include "sip/dum/DumContext.h"
#include "sip/dum/Handle.h"
#include "sip/dum/RegistrationHandler.h"
#include "sip/dum/RegistrationRules.h"
#include "sip/dum/UserProfile.h"
#include "sip/message/NameAddr.h"

namespace sip {

class SipMessage;

class ClientRegistration : public Handled {
 public:
  enum State {
    Adding,          // first REGISTER in flight
    Registered,      // bindings active, refresh timer running
    Refreshing,      // refresh REGISTER in flight
    Removing,        // un-REGISTER in flight
    RetryWaiting,    // waiting for the retry timer after onRequestRetry
    Ended,           // finished; the manager deletes the usage
  };
  enum Timer { RefreshTimer = 1, RetryTimer = 2 };

  // request: the REGISTER to send (From, To, Call-ID, CSeq, Contact, Expires filled in).
  ClientRegistration(DumContext& dum, ClientRegistrationHandler& handler, std::shared_ptr<UserProfile> profile,
                     std::unique_ptr<SipMessage> request);
  ~ClientRegistration() override;

  // Builds a REGISTER for the profile's From to the registrar of that address.
  // contact: our Contact URI (host and port of the transport); expires: seconds asked for.
  static std::unique_ptr<SipMessage> makeRegister(const UserProfile& profile, const Uri& contact, uint32_t expires,
                                                  const Data& callId, const Data& fromTag, const Data& rinstance);

  ClientRegistrationHandle getHandle() const { return ClientRegistrationHandle::of(*this); }
  // The connection the registration was sent over closed: tells the handler.
  void flowTerminated() {
    if (!abandoned_) handler_.onFlowTerminated(getHandle());
  }
  static const char* stateName(State s);
  State state() const { return state_; }
  const DialogSetId& getDialogSetId() const { return id_; }

  void start();
  // Sends a refresh now (userRefresh: reported as such to onRegistrationRefresh).
  void requestRefresh(uint32_t expires = 0);
  // Removes our own bindings; with stopWhenDone the usage ends afterwards. Throws
  // UsageUseException when a removal is already under way or there is nothing to remove.
  void removeMyBindings(bool stopWhenDone = false);
  // Removes every binding of the address of record (Contact: *).
  void removeAll(bool stopWhenDone = false);
  // Ends the usage: removes own bindings when registered; with the first REGISTER still
  // unanswered, removes the binding its answer grants; else ends at once.
  void end();
  void stopRegistering() { end(); }

  // Bindings of ours as last sent, and every binding of the last 2xx.
  const std::vector<NameAddr>& myContacts() const { return myContacts_; }
  const std::vector<NameAddr>& allContacts() const { return allContacts_; }
  uint32_t getExpires() const { return granted_; }
  // When the current registration ends, ms on the context clock (0 when not registered).
  uint64_t whenExpires() const { return state_ == Registered || state_ == Refreshing ? expiresAtMs_ : 0; }
  const SipMessage& lastRequest() const { return *request_; }

  void dispatch(const SipMessage& response);
  void onTimer(int kind, uint64_t seq);
  Data toText() const;

 private:
  enum class Pending { None, Refresh, RemoveMine, RemoveAll, End };

  void send(bool addAuth = true);
  void sendRefresh(bool userRefresh);
  void doRemove(bool all);
  void ended();
  void onSuccess(const SipMessage& response);
  void onFailureResponse(const SipMessage& response);
  void finishAbandoned(const SipMessage& response);
  // A 401/407 the credentials answer: the request goes again with them (true).
  bool retryChallenged(const SipMessage& response);
  // A 301/302 naming another registrar: the REGISTER goes there (true), once per usage,
  // never from TLS to another transport (false, the reason noted for the failure).
  bool followRedirect(const SipMessage& response);
  // The handler's onFailure, with the reason naming the redirect where one explains it (a
  // target not followed, one that did not answer, or one whose own realm was not answered).
  void tellFailure(const SipMessage& response);
  // Every binding of a 2xx.
  void learnContacts(const SipMessage& response);
  void runPending();

  DumContext& dum_;
  ClientRegistrationHandler& handler_;
  std::shared_ptr<UserProfile> profile_;
  std::unique_ptr<SipMessage> request_;  // the last REGISTER; changed for every new one
  DialogSetId id_;
  State state_ = Adding;
  State retryFrom_ = Adding;    // state the retry timer sends again for
  std::vector<NameAddr> myContacts_;
  std::vector<NameAddr> allContacts_;
  uint32_t requested_ = 3600;   // expiry we ask for
  IntervalTooBrief intervalTooBrief_{requested_};  // the 423s of the attempt under way
  uint32_t granted_ = 0;
  uint64_t expiresAtMs_ = 0;
  uint64_t timerSeq_ = 0;       // only the newest timer counts
  bool inFlight_ = false;
  bool stopWhenRemoved_ = false;
  bool everRegistered_ = false;
  bool abandoned_ = false;  // ended before the first REGISTER was answered
  bool redirected_ = false; // a registrar's redirect was followed: a second one is the answer
  Uri redirectedTo_;        // the registrar it named
  Data failureNote_;        // why a redirect was not followed, for the failure's reason
  Pending pending_ = Pending::None;
};

}  // namespace sip
