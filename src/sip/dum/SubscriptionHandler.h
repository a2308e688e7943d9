// What the dialog layer tells about subscriptions (RFC 6665): client side per event
// package, server side per event package. Implemented by the engine's presence, MWI,
// dialog, KPML and transfer handlers; called on the SIP thread.
#pragma once

#include "sip/dum/Handle.h"

namespace sip {

class SipMessage;
class Contents;

class ClientSubscriptionHandler {
 public:
  virtual ~ClientSubscriptionHandler() = default;
  // NOTIFY with Subscription-State pending, active, or another value.
  virtual void onUpdatePending(ClientSubscriptionHandle h, const SipMessage& notify, bool outOfOrder) = 0;
  virtual void onUpdateActive(ClientSubscriptionHandle h, const SipMessage& notify, bool outOfOrder) = 0;
  virtual void onUpdateExtension(ClientSubscriptionHandle h, const SipMessage& notify, bool outOfOrder) = 0;
  // The subscription failed or was terminated with a retry hint: answer seconds to wait
  // before subscribing again, or -1 for no retry.
  virtual int onRequestRetry(ClientSubscriptionHandle h, int retrySeconds, const SipMessage& notify) = 0;
  // msg: the terminating NOTIFY or failure response; null for a local end or time-out.
  virtual void onTerminated(ClientSubscriptionHandle h, const SipMessage* msg) = 0;
  virtual void onNewSubscription(ClientSubscriptionHandle h, const SipMessage& notify) = 0;
  // The SUBSCRIBE is about to be refreshed; false stops the subscription instead.
  virtual bool onRefreshRequired(ClientSubscriptionHandle h, const SipMessage& subscribe) { return true; }
  // The TCP or TLS connection the subscription's dialog used closed: subscribe again, which
  // opens a new one.
  virtual void onFlowTerminated(ClientSubscriptionHandle h);
};

class ServerSubscriptionHandler {
 public:
  virtual ~ServerSubscriptionHandler() = default;
  virtual void onNewSubscription(ServerSubscriptionHandle h, const SipMessage& subscribe) = 0;
  virtual void onTerminated(ServerSubscriptionHandle h) = 0;
  // A refreshing SUBSCRIBE was accepted.
  virtual void onRefresh(ServerSubscriptionHandle h, const SipMessage& subscribe) {}
  // The subscriber sent Expires: 0.
  virtual void onExpiredByClient(ServerSubscriptionHandle h, const SipMessage& subscribe, SipMessage& notify) {}
  virtual void onExpired(ServerSubscriptionHandle h, SipMessage& notify) {}
  // A NOTIFY we sent was answered with a 2xx.
  virtual void onNotifyAccepted(ServerSubscriptionHandle h, const SipMessage& response) {}
  // A NOTIFY we sent was refused or not answered.
  virtual void onNotifyRejected(ServerSubscriptionHandle h, const SipMessage& response) {}
  // Whether a subscription may exist without a dialog-creating 2xx yet (default true).
  virtual bool hasDefaultExpires() const { return false; }
  virtual uint32_t getDefaultExpires() const { return 3600; }
};

}  // namespace sip
