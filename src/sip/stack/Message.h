// What the stack hands to its users besides raw SIP: the base of queued stack messages, the
// Postable receiver interface, SIP messages for the transaction user, and the notice that a
// stream connection was closed. Produced on the SIP thread; consumers may be on any thread.
#pragma once

#include <memory>
#include <ostream>

#include "sip/base/Data.h"
#include "sip/base/Tuple.h"
#include "sip/message/SipMessage.h"

namespace sip {

class Message {
 public:
  virtual ~Message() = default;
  // One line for the log.
  virtual Data brief() const = 0;
};

// Receives messages from the stack; post() takes ownership.
class Postable {
 public:
  virtual ~Postable() = default;
  virtual void post(std::unique_ptr<Message> message) = 0;
};

// A request or response for the transaction user: received from the network, or made by
// the stack itself (isExternal() false) when a request could not be delivered.
class SipMessageEvent : public Message {
 public:
  explicit SipMessageEvent(std::unique_ptr<SipMessage> message) : message_(std::move(message)) {}
  Data brief() const override { return message_ ? message_->brief() : Data("SipMessageEvent(empty)"); }
  SipMessage& message() { return *message_; }
  const SipMessage& message() const { return *message_; }
  std::unique_ptr<SipMessage> release() { return std::move(message_); }

 private:
  std::unique_ptr<SipMessage> message_;
};

// A TCP or TLS connection ended (peer closed, error, idle time-out or terminateFlow).
class ConnectionTerminated : public Message {
 public:
  explicit ConnectionTerminated(const Tuple& flow) : flow_(flow) {}
  const Tuple& getFlow() const { return flow_; }
  Data brief() const override;

 private:
  Tuple flow_;
};

}  // namespace sip
