// Frames SIP messages out of a byte stream (TCP, TLS): headers up to the blank line, then
// exactly Content-Length body octets (0 when absent, RFC 3261 §18.3). CRLF keep-alives
// between messages are skipped. A framing error is final: the connection must be closed,
// since the next message boundary is unknown. Used by the stream transports; one thread.
#pragma once

#include <memory>
#include <string>

#include "sip/message/SipMessage.h"

namespace sip {

class SipStreamParser {
 public:
  explicit SipStreamParser(const SipMessage::Limits& limits = SipMessage::getDefaultLimits());

  // Appends received bytes. Throws ParseException when the buffered data can no longer
  // become a message within the limits.
  void add(const char* data, size_t length);
  // The next complete message, or null when more bytes are needed. Throws ParseException
  // on a malformed message; the parser then stays failed.
  std::unique_ptr<SipMessage> next();
  bool failed() const { return failed_; }
  size_t buffered() const { return buffer_.size(); }
  void setSource(const Tuple& source) { source_ = source; }

 private:
  [[noreturn]] void fail(const Data& what);

  SipMessage::Limits limits_;
  std::string buffer_;
  bool failed_ = false;
  Tuple source_;
};

}  // namespace sip
