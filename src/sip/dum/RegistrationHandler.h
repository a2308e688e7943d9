// What the dialog layer tells about client registrations. The slot order is fixed: the
// engine's registration dialog sets implement the same interface.
// Implemented by the engine's SIP call manager; called on the SIP thread.
#pragma once

#include "sip/dum/Handle.h"

namespace sip {

class SipMessage;

class ClientRegistrationHandler {
 public:
  virtual ~ClientRegistrationHandler() = default;
  virtual void onSuccess(ClientRegistrationHandle h, const SipMessage& response) = 0;
  // Every binding of ours is gone (after removeAll, removeMyBindings or stop).
  virtual void onRemoved(ClientRegistrationHandle h, const SipMessage& response) = 0;
  // A 408 or a 503 the stack made itself while adding or refreshing. Answer -1 to give
  // up (onFailure follows), 0 to send again at once, N > 0 to send again after N seconds.
  virtual int onRequestRetry(ClientRegistrationHandle h, int retrySeconds, const SipMessage& response) = 0;
  virtual void onFailure(ClientRegistrationHandle h, const SipMessage& response) = 0;
  // The stream flow of an outbound (RFC 5626) registration closed: register again.
  virtual void onFlowTerminated(ClientRegistrationHandle h);
  // Whether a timed refresh may be sent.
  virtual bool onRefreshRequired(ClientRegistrationHandle h, const SipMessage& lastRequest) { return true; }
  // Right before a refresh is sent; userRefresh: the application asked for it.
  virtual void onRegistrationRefresh(ClientRegistrationHandle h, bool userRefresh) {}
  // The retry timer fired; the REGISTER goes out again next.
  virtual void onRegistrationRetry(ClientRegistrationHandle h, bool firstRegistration) {}
};

}  // namespace sip
