// Stream framing of SIP messages; see SipStreamParser.h.
#include "sip/message/SipStreamParser.h"

#include <cstring>

namespace sip {

SipStreamParser::SipStreamParser(const SipMessage::Limits& limits) : limits_(limits) {}

void SipStreamParser::fail(const Data& what) {
  failed_ = true;
  buffer_.clear();
  throw ParseException(what, "SipStreamParser", __FILE__, __LINE__);
}

void SipStreamParser::add(const char* data, size_t length) {
  if (failed_) fail("stream already failed");
  if (data == nullptr || length == 0) return;
  if (length > limits_.maxMessageSize * 2 || buffer_.size() + length > limits_.maxMessageSize * 2) {
    // More than two messages' worth unread: the peer sends faster than we frame, or junk.
    fail("stream buffer overflow");
  }
  buffer_.append(data, length);
}

std::unique_ptr<SipMessage> SipStreamParser::next() {
  if (failed_) fail("stream already failed");
  size_t start = 0;
  while (start < buffer_.size() && (buffer_[start] == '\r' || buffer_[start] == '\n')) ++start;
  if (start > 0) buffer_.erase(0, start);
  if (buffer_.empty()) return nullptr;

  // End of headers: CRLF CRLF, or LF LF from lenient peers.
  size_t headerEnd = std::string::npos;
  size_t sepLen = 0;
  for (size_t i = 0; i < buffer_.size(); ++i) {
    if (buffer_[i] != '\n') continue;
    if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') {
      headerEnd = i + 1;
      sepLen = 1;
      break;
    }
    if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') {
      headerEnd = i + 1;
      sepLen = 2;
      break;
    }
  }
  if (headerEnd == std::string::npos) {
    if (buffer_.size() > limits_.maxMessageSize) fail("headers exceed the message size limit");
    return nullptr;
  }
  if (headerEnd > limits_.maxMessageSize) fail("headers exceed the message size limit");

  std::unique_ptr<SipMessage> msg;
  try {
    msg = SipMessage::parseHeaders(buffer_.data(), headerEnd, true, limits_);
  } catch (const ParseException& e) {
    failed_ = true;
    buffer_.clear();
    throw;
  }
  uint32_t contentLength = 0;
  if (msg->exists(h_ContentLength)) {
    try {
      contentLength = static_cast<const SipMessage&>(*msg).header(h_ContentLength).value();
    } catch (const ParseException&) {
      fail("bad Content-Length");
    }
  }
  const size_t bodyStart = headerEnd + sepLen;
  if (contentLength > limits_.maxMessageSize || bodyStart + contentLength > limits_.maxMessageSize) {
    fail("Content-Length exceeds the message size limit");
  }
  if (buffer_.size() < bodyStart + contentLength) return nullptr;
  msg->setBody(Data(buffer_.data() + bodyStart, contentLength));
  buffer_.erase(0, bodyStart + contentLength);
  const Data reason = msg->checkMandatoryHeaders();
  if (!reason.empty()) {
    // The frame is known, so the stream stays usable; only this message is refused.
    throw ParseException(reason, "SipStreamParser", __FILE__, __LINE__);
  }
  msg->setSource(source_);
  return msg;
}

}  // namespace sip
