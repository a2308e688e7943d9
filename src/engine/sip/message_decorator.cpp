// The SIP account's outbound decorator (message_decorator.h); SIP call manager's thread.
#include "engine/sip/message_decorator.h"

#include "sip/message/SipMessage.h"

namespace qtx {

void MessageDecorator::decorateMessage(sip::SipMessage& msg, const sip::Tuple&, const sip::Tuple&,
                                       const sip::Data&) {
  if (!msg.isRequest() || !headers_) return;
  headers_->CommitToMessage(msg);
}

// Nothing to undo: custom headers are replaced on the next commit, and a standard value
// written twice is what the stack's own retry of a request would carry as well.
void MessageDecorator::rollbackMessage(sip::SipMessage&) {}

std::unique_ptr<sip::MessageDecorator> MessageDecorator::clone() const {
  return std::make_unique<MessageDecorator>(*this);
}

}  // namespace qtx
