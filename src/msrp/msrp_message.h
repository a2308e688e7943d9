// One MSRP request or response (RFC 4975 section 7): start line, at most one header of
// each kind, optional body, end line, and the delivery state the stack tracks. Built by
// the collector from received text and by the sessions for sending; shared between the
// stack's layers as std::shared_ptr. One thread at a time per object.
#pragma once

#include <array>
#include <iosfwd>
#include <memory>

#include "msrp/msrp_headers.h"
#include "msrp/msrp_lines.h"
#include "sip/base/Data.h"

namespace msrp {

class MsrpDirectChunkHandler;

// Delivery states; the collector, the connections and the sessions move a message along.
enum MessageState {
  MessageWaiting = 0,          // built, waits to be sent
  MessageSending = 1,
  MessageSent = 2,
  MessageSendFailed = 3,
  MessageReceived = 4,         // parsed from received text
  MessagePartial = 5,          // a piece of a message still being received
  MessageAcceptFailed = 6,
  MessageConnectFailed = 7,
  MessageSocketFailed = 8,
  MessageConnectionLost = 9,
  MessageResolveFailed = 10,
  MessageReadFailed = 11,
  MessageWriteFailed = 12,
};

// Log text of a state; empty for any other value.
const sip::Data& MessageStateText(int state);
// Comment that goes on the wire with a status code (responses, Status headers); empty for
// a code the stack does not send.
const sip::Data& StatusCodeText(int code);

class CMsrpMessage : public StartLine {
 public:
  // No headers, empty texts and end line, state MessageWaiting.
  CMsrpMessage();
  // Received text: head = start line and header lines with their CRLFs (and the blank line
  // before a body), body = the body bytes, endLine = the end line with its CRLF (either may
  // be empty). State MessageReceived. Never throws: a bad head is logged and leaves the
  // message with what was parsed before the fault, and no body or end line.
  CMsrpMessage(const sip::Data& head, const sip::Data& body, const sip::Data& endLine);
  // For sending: a request of the method (a response when method is RESPONSE) with the
  // To-Path and From-Path headers and end line (transactionId, flag); no body.
  CMsrpMessage(const sip::Data& fromPath, const sip::Data& toPath, const sip::Data& transactionId,
               char flag, int method);
  // The next piece of a message being received: start line, headers, state and handler of
  // the other message, this body piece, and the end line parsed from endLine (may be empty).
  CMsrpMessage(const CMsrpMessage& other, const sip::Data& body, const sip::Data& endLine);
  CMsrpMessage(const CMsrpMessage& other);
  CMsrpMessage& operator=(const CMsrpMessage& other);
  CMsrpMessage(CMsrpMessage&&) noexcept = default;
  CMsrpMessage& operator=(CMsrpMessage&&) noexcept = default;
  ~CMsrpMessage();

  // Creates the header of the code's class from the value and puts it in the code's slot,
  // replacing the one there. A code outside 0-12 is logged and ignored.
  void AddHeader(int type, const sip::Data& name, const sip::Data& value);
  void RemoveHeader(int type);

  template <int Code, class T>
  bool Exists(HeaderTag<Code, T>) const {
    return m_headers[Code] != nullptr;
  }
  // The header as its own class, or null when the message has none of that kind.
  template <int Code, class T>
  T* Header(HeaderTag<Code, T>) {
    return static_cast<T*>(m_headers[Code].get());
  }
  template <int Code, class T>
  const T* Header(HeaderTag<Code, T>) const {
    return static_cast<const T*>(m_headers[Code].get());
  }

  sip::Data& body() { return m_body; }
  const sip::Data& body() const { return m_body; }
  EndLine& endLine() { return m_endLine; }
  const EndLine& endLine() const { return m_endLine; }
  int& state() { return m_state; }
  int state() const { return m_state; }
  MsrpDirectChunkHandler* directChunkHandler() const { return m_directChunkHandler; }
  void setDirectChunkHandler(MsrpDirectChunkHandler* handler) { m_directChunkHandler = handler; }

  // Wire form: start line, headers in type-code order, body, end line.
  void Encode(std::ostream& os) const;
  sip::Data ToData() const;
  // Wire form up to the end line, for a message written in pieces.
  void EncodeWithoutEndLine(std::ostream& os) const;
  sip::Data ToDataWithoutEndLine() const;
  // Wire form with the body written out only when it is short text; else "[N bytes]".
  void EncodeForLog(std::ostream& os) const;
  sip::Data ToLogData() const;

 private:
  void ParseHead(const sip::Data& head);
  void CopyHeaders(const CMsrpMessage& other);
  void EncodeHead(std::ostream& os) const;

  // Owned headers, one slot per type code.
  std::array<std::unique_ptr<MsrpHeader>, HT_Count> m_headers;
  sip::Data m_body;
  EndLine m_endLine;
  int m_state = MessageWaiting;  // a MessageState
  // Not owned; set by the receiving session to take the further body pieces as bytes.
  MsrpDirectChunkHandler* m_directChunkHandler = nullptr;
};

std::ostream& operator<<(std::ostream& os, const CMsrpMessage& message);

}  // namespace msrp
