// The outbound decorator of a SIP account's user profile: the SIP stack runs it on every
// message it sends for the profile, just before transmission, and it writes the account's
// custom headers into requests. Runs on the SIP call manager's thread; takes no lock (the
// header store is changed only under the SIP call manager's mutex).
#pragma once

#include <memory>

#include "engine/sip/sip_custom_headers.h"
#include "sip/dum/MessageDecorator.h"

namespace qtx {

class MessageDecorator : public sip::MessageDecorator {
 public:
  // headers may be empty: such a decorator leaves every message unchanged.
  explicit MessageDecorator(std::shared_ptr<SipCustomHeaders> headers) : headers_(std::move(headers)) {}
  MessageDecorator(const MessageDecorator&) = default;
  ~MessageDecorator() override = default;

  void decorateMessage(sip::SipMessage& msg, const sip::Tuple& source, const sip::Tuple& destination,
                       const sip::Data& sigcompId) override;
  void rollbackMessage(sip::SipMessage& msg) override;
  // Shares the same header set, so later changes reach messages of both.
  std::unique_ptr<sip::MessageDecorator> clone() const override;
  bool copyToStackCancels() const override { return false; }
  bool copyToStackFailureAcks() const override { return false; }

  const std::shared_ptr<SipCustomHeaders>& GetHeaders() const { return headers_; }

 private:
  std::shared_ptr<SipCustomHeaders> headers_;  // shared with the account
};

}  // namespace qtx
