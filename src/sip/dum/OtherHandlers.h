// The smaller handler interfaces of the dialog layer: publications (RFC 3903), pager
// messages (MESSAGE in and out), out-of-dialog requests, dialog sets (provisional
// responses that create no dialog), shutdown, and the user-profile selection for
// incoming requests. Implemented by the engine; called on the SIP thread.
#pragma once

#include <memory>

#include "sip/dum/Handle.h"

namespace sip {

class SipMessage;
class Contents;
class UserProfile;

class ClientPublicationHandler {
 public:
  virtual ~ClientPublicationHandler() = default;
  virtual void onSuccess(ClientPublicationHandle h, const SipMessage& status) = 0;
  virtual void onRemove(ClientPublicationHandle h, const SipMessage& status) = 0;
  virtual void onFailure(ClientPublicationHandle h, const SipMessage& status) = 0;
  // Seconds to wait before publishing again, or -1 for no retry.
  virtual int onRequestRetry(ClientPublicationHandle h, int retrySeconds, const SipMessage& status) = 0;
};

class ClientPagerMessageHandler {
 public:
  virtual ~ClientPagerMessageHandler() = default;
  virtual void onSuccess(ClientPagerMessageHandle h, const SipMessage& status) = 0;
  // contents: the body of the message that failed (the caller may send it again).
  virtual void onFailure(ClientPagerMessageHandle h, const SipMessage& status, std::unique_ptr<Contents> contents) = 0;
};

class ServerPagerMessageHandler {
 public:
  virtual ~ServerPagerMessageHandler() = default;
  virtual void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& message) = 0;
};

class OutOfDialogHandler {
 public:
  virtual ~OutOfDialogHandler() = default;
  virtual void onSuccess(ClientOutOfDialogReqHandle h, const SipMessage& response) = 0;
  virtual void onFailure(ClientOutOfDialogReqHandle h, const SipMessage& response) = 0;
  virtual void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& request) = 0;
};

class DialogSetHandler {
 public:
  virtual ~DialogSetHandler() = default;
  // A 100 Trying arrived for a request of the dialog set.
  virtual void onTrying(AppDialogSetHandle h, const SipMessage& msg) {}
  // A provisional answer without To tag (it creates no dialog); may carry SDP.
  virtual void onNonDialogCreatingProvisional(AppDialogSetHandle h, const SipMessage& msg) = 0;
};

class DumShutdownHandler {
 public:
  virtual ~DumShutdownHandler() = default;
  // Every usage has ended; the manager may be deleted.
  virtual void onDumCanBeDeleted() = 0;
};

}  // namespace sip
