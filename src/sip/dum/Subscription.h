// Subscriptions (RFC 6665). ClientSubscription: our SUBSCRIBE, the NOTIFYs that report the
// state (active, pending, other), refresh before expiry, un-subscribe, retry after a
// terminating NOTIFY or failure when the handler asks. ServerSubscription: a SUBSCRIBE we
// accepted, our NOTIFYs, refresh and un-subscribe by the subscriber, expiry, and the end
// with or without the terminating NOTIFY. Created by the dialog usage manager (or a test)
// over a DumContext; SIP thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "sip/dum/DialogState.h"
#include "sip/dum/DumContext.h"
#include "sip/dum/Handle.h"
#include "sip/dum/RegistrationRules.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/dum/UserProfile.h"
#include "sip/message/PackedMessage.h"

namespace sip {

class Contents;
class SipMessage;

// Reasons of a terminated subscription (RFC 6665 §4.1.3); the numbers are the engine's.
enum class SubscriptionEndReason { Deactivated = 0, Probation, Rejected, Timeout, GiveUp, NoResource, Invariant, NoReason };
const char* subscriptionEndReasonText(SubscriptionEndReason r);

class ClientSubscription : public Handled {
 public:
  enum State { Initial, Pending, Active, Unsubscribing, RetryWaiting, Terminated };
  enum Timer { RefreshTimer = 1, RetryTimer, NotifyWaitTimer };

  // subscribe: the SUBSCRIBE (or REFER, for the implicit "refer" subscription) to send.
  ClientSubscription(DumContext& dum, ClientSubscriptionHandler& handler, std::shared_ptr<UserProfile> profile,
                     std::unique_ptr<SipMessage> subscribe, bool implicitRefer = false);
  // The implicit subscription of a REFER we sent in an existing dialog: the REFER's own
  // transaction belongs to the session; this usage takes the NOTIFYs.
  ClientSubscription(DumContext& dum, ClientSubscriptionHandler& handler, std::shared_ptr<UserProfile> profile,
                     const SipMessage& refer, std::shared_ptr<DialogState> dialog);
  ClientSubscriptionHandle getHandle() const { return ClientSubscriptionHandle::of(*this); }
  static const char* stateName(State s);
  State state() const { return state_; }
  const Data& getEventType() const { return event_; }
  uint32_t expires() const { return expires_; }
  // The dialog set of the request that made the subscription (its Call-ID and our tag), by
  // which the application finds its AppDialogSet.
  const DialogSetId& getDialogSetId() const { return setId_; }
  const std::shared_ptr<UserProfile>& getUserProfile() const { return profile_; }

  void start();
  void requestRefresh(uint32_t expires = 0);
  // The connection the dialog used closed: tells the handler.
  void flowTerminated() { handler_.onFlowTerminated(getHandle()); }
  // Un-subscribes (Expires: 0); the terminating NOTIFY or the time-out ends the usage.
  void end();
  // Answers the NOTIFY just reported with a failure instead of 200 (before returning from
  // the callback only).
  void rejectUpdate(int code = 400);

  // The NOTIFY is for this subscription: same event package and "id" (RFC 6665 §4.4.1;
  // a REFER's id is its CSeq, RFC 3515 §2.4.6, and the first may omit it).
  bool matchesNotify(const SipMessage& notify) const;

  void dispatch(const SipMessage& msg);
  void onTimer(int kind, uint64_t seq);

 private:
  void onNotify(const SipMessage& notify);
  void onResponse(const SipMessage& resp);
  void terminate(const SipMessage* msg, int retryHint);
  void send(std::unique_ptr<SipMessage> r);
  void startTimer(Timer t, uint64_t ms) { dum_.startTimer(getId(), t, ++seq_[t], ms); }
  // The kept request, read back for a change or a resend.
  std::unique_ptr<SipMessage> keptRequest() const;

  DumContext& dum_;
  ClientSubscriptionHandler& handler_;
  std::shared_ptr<UserProfile> profile_;
  // The initial request (with the credentials of its last challenge), kept for retries.
  // Packed: a subscription lives for hours and only a retry or a handler reads it.
  PackedMessage subscribe_;
  DialogSetId setId_;                      // the kept request's Call-ID and our tag
  std::unique_ptr<SipMessage> inFlight_;   // our request awaiting its answer
  std::shared_ptr<DialogState> dialog_;  // shared by every usage of the dialog
  Data event_;
  State state_ = Initial;
  uint32_t expires_ = 0;
  uint32_t requested_ = 3600;
  IntervalTooBrief intervalTooBrief_{requested_};  // the 423s of the SUBSCRIBE under way
  bool implicit_;                 // REFER: no SUBSCRIBE refreshes, ends with the sipfrag's final
  bool reportedNew_ = false;
  int rejectCode_ = 0;            // set by rejectUpdate during a callback
  Data eventId_;                  // "id" of the Event header (REFER: its CSeq)
  bool inDialogRefer_ = false;    // made for a REFER in an existing dialog
  uint64_t seq_[4] = {};
};

class ServerSubscription : public Handled {
 public:
  enum State { Initial, Pending, Active, Terminated };
  enum Timer { ExpiryTimer = 1 };

  ServerSubscription(DumContext& dum, ServerSubscriptionHandler& handler, std::shared_ptr<UserProfile> profile,
                     const SipMessage& subscribe, const NameAddr& localContact);
  // The implicit subscription of a REFER received in an existing dialog (RFC 3515).
  // accept() answers the REFER and sends the first NOTIFY ("100 Trying").
  ServerSubscription(DumContext& dum, ServerSubscriptionHandler& handler, std::shared_ptr<UserProfile> profile,
                     const SipMessage& refer, std::shared_ptr<DialogState> dialog);
  ServerSubscriptionHandle getHandle() const { return ServerSubscriptionHandle::of(*this); }
  static const char* stateName(State s);
  State state() const { return state_; }
  const Data& getEventType() const { return event_; }
  uint32_t expires() const { return expires_; }
  const Data& getLocalTag() const { return localTag_; }
  // The dialog the subscription lives in, seen from this side (an in-dialog SUBSCRIBE shares
  // the INVITE's).
  const DialogId& getDialogId() const { return dialog_->id(); }

  // Reports the SUBSCRIBE (onNewSubscription).
  void start();
  // The duration the answer grants (before accept); the SUBSCRIBE's or REFER's own otherwise.
  void setExpires(uint32_t seconds) { expires_ = seconds; }
  // Answers the SUBSCRIBE (2xx: accepted, pending until the first active NOTIFY).
  void accept(int code = 202);
  void reject(int code);
  // A NOTIFY with the current state (active, or pending when pending) and body.
  void send(const Contents* body, bool pending = false);
  // Ends the subscription: a terminating NOTIFY with the reason and body unless the
  // switch below is off; onTerminated follows either way.
  void end(SubscriptionEndReason reason = SubscriptionEndReason::NoReason, const Contents* body = nullptr,
           int retryAfter = 0);
  // Off: the subscription ends without a terminating NOTIFY (the handler sent its own).
  // REFER: a NOTIFY carrying the status line of the referred request as message/sipfrag.
  void sendReferStatus(int code, const Data& reason = Data::Empty);
  bool isRefer() const { return refer_; }
  void setTerminatingNotifyEnabled(bool on) { terminatingNotify_ = on; }
  bool terminatingNotifyEnabled() const { return terminatingNotify_; }

  void dispatch(const SipMessage& msg);
  void onTimer(int kind, uint64_t seq);

 private:
  std::unique_ptr<SipMessage> makeNotify(const Data& state, const Contents* body);
  void terminated();
  // Our NOTIFY sent again with the answer to its challenge (true); false when it cannot be.
  bool retryChallengedNotify(const SipMessage& resp);

  DumContext& dum_;
  ServerSubscriptionHandler& handler_;
  std::shared_ptr<UserProfile> profile_;
  std::unique_ptr<SipMessage> subscribe_;  // the SUBSCRIBE waiting for accept/reject
  std::shared_ptr<DialogState> dialog_;  // shared by every usage of the dialog
  std::unique_ptr<SipMessage> notifyInFlight_;  // our last NOTIFY, sent again when challenged
  Data event_;
  Data eventId_;
  Data localTag_;
  State state_ = Initial;
  uint32_t expires_ = 0;
  uint64_t expiresAtMs_ = 0;
  uint64_t seq_ = 0;
  bool terminatingNotify_ = true;
  bool refer_ = false;
};

}  // namespace sip
