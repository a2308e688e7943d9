// Incoming presence subscriptions: other users watching one of our accounts. The DUM's
// server-subscription handler for "presence" keeps one SipSubscriber per SUBSCRIBE, by
// subscription and by subscriber id, reports it to the host (CSubscriptionRequest) and
// carries out the host's answer. The SUBSCRIBE is answered 202 with state pending at once,
// so it cannot time out at the watcher while the user decides; the decision then sends an
// active NOTIFY with a PIDF document, or ends the subscription.
//
// Threads: the DUM callbacks run on the SIP thread; Accept, Reject and EndAll on a host
// thread. Every caller holds the SIP call manager's mutex; the host's operations reach the
// subscription only through commands posted to the DUM (dum_commands.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/Handle.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/message/NameAddr.h"

namespace qtx {

class SipUser;

struct SipSubscriber {
  enum Status : int32_t { Undecided = 0, Accepted = 1, Ended = 2 };

  sip::ServerSubscriptionHandle handle;
  int64_t id = 0;           // from the process-wide object counter
  uint64_t userId = 0;      // the account watched
  sip::NameAddr subscriber;  // the SUBSCRIBE's From
  sip::NameAddr watched;     // the account's address of record
  Status status = Undecided;
};

class SipSubscriberTable : public sip::ServerSubscriptionHandler {
 public:
  using Matcher = std::function<std::shared_ptr<SipUser>(const sip::SipMessage&)>;

  // matcher: the account a SUBSCRIBE is for (the manager's account selection).
  void Configure(sip::DialogUsageManager* dum, Matcher matcher);

  void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
  void onTerminated(sip::ServerSubscriptionHandle h) override;

  // status 1 open, 0 closed; note may be null. 0; -2 unknown subscriber, one ended by the
  // host, or a status other than 0 and 1 (nothing sent).
  int Accept(int64_t subscriberId, int status, const char* note);
  // deactivate 0: reason "rejected", else "deactivated". 0; -2 unknown or already ended.
  int Reject(int64_t subscriberId, int deactivate);
  // Shutdown (the manager's mutex held, before the DUM's shutdown): every undecided or
  // accepted subscription ends now with a terminating NOTIFY ("deactivated").
  void EndAll();

  size_t Size() const { return m_Subscribers.size(); }
  // The subscriber with that id; null when none.
  const SipSubscriber* Find(int64_t subscriberId) const;

 private:
  sip::DialogUsageManager* m_Dum = nullptr;
  Matcher m_Matcher;
  std::map<int64_t, std::shared_ptr<SipSubscriber>> m_Subscribers;             // by subscriber id
  std::map<sip::Handled::Id, std::shared_ptr<SipSubscriber>> m_SubscribersByHandle;  // by subscription
};

}  // namespace qtx
