// Hook that changes each outgoing request or response just before the stack sends it
// (after the transport and source are known), with a rollback for a retransmission over
// another target. Installed per user profile; called on the SIP thread.
#pragma once

#include <memory>

#include "sip/base/Data.h"
#include "sip/base/Tuple.h"

namespace sip {

class SipMessage;

class MessageDecorator {
 public:
  virtual ~MessageDecorator() = default;
  // source: the local address the message leaves from; destination: where it goes;
  // sigcompId: the compression id, empty when none.
  virtual void decorateMessage(SipMessage& msg, const Tuple& source, const Tuple& destination,
                               const Data& sigcompId) = 0;
  // Undoes decorateMessage, so the message can be decorated again for another target.
  virtual void rollbackMessage(SipMessage& msg) = 0;
  virtual std::unique_ptr<MessageDecorator> clone() const = 0;
  // False: the stack does not copy this decorator onto the CANCEL and the ACK of a failed
  // INVITE that it builds itself.
  virtual bool copyToStackCancels() const { return false; }
  virtual bool copyToStackFailureAcks() const { return false; }
};

}  // namespace sip
