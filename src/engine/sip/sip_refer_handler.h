// The DUM's client-subscription handler for "refer": the implicit subscription of a REFER
// one of our calls sent (RFC 3515). Its NOTIFYs carry the transfer's progress as a
// message/sipfrag status line, which the SIP call manager reads (ProcessTransferNotify);
// the stack answers each NOTIFY 200. SIP thread, the manager's mutex held by the pass.
#pragma once

#include <functional>

#include "sip/dum/Handle.h"
#include "sip/dum/SubscriptionHandler.h"

namespace sip {
class SipMessage;
}

namespace qtx {

class SipReferHandler : public sip::ClientSubscriptionHandler {
 public:
  using Process = std::function<void(sip::ClientSubscriptionHandle, const sip::SipMessage&)>;
  using Ended = std::function<void(sip::ClientSubscriptionHandle)>;
  // The seconds a retry waits, whatever the stack proposes.
  static constexpr int kRetrySeconds = 60;

  void SetProcess(Process process) { m_Process = std::move(process); }
  // Told after the last NOTIFY (or none) once the subscription has ended.
  void SetEnded(Ended ended) { m_Ended = std::move(ended); }

  void onUpdatePending(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  void onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  void onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
  int onRequestRetry(sip::ClientSubscriptionHandle h, int retrySeconds, const sip::SipMessage& notify) override;
  void onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg) override;
  void onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify) override;

 private:
  Process m_Process;
  Ended m_Ended;
};

}  // namespace qtx
