// Via values; see Via.h.
#include "sip/message/Via.h"

#include <ostream>

#include "sip/base/DnsUtil.h"
#include "sip/message/TokenChars.h"

namespace sip {

namespace {
Data readToken(ParseBuffer& pb) {
  pb.skipLWS();
  const char* s = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  Data t = pb.data(s);
  if (t.empty()) pb.fail(__FILE__, __LINE__, "expected a token");
  pb.skipLWS();
  return t;
}
}  // namespace

void Via::parse(ParseBuffer& pb) {
  protocolName_ = readToken(pb);
  pb.skipChar('/');
  protocolVersion_ = readToken(pb);
  pb.skipChar('/');
  transport_ = readToken(pb);
  if (pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected eof");
  const char* s;
  if (pb.peek() == '[') {
    pb.skipChar();
    s = pb.position();
    pb.skipToChar(']');
    pb.data(sentHost_, s);
    pb.skipChar(']');
    if (!DnsUtil::isIpV6Address(sentHost_)) pb.fail(__FILE__, __LINE__, "bad IPv6 reference");
  } else {
    s = pb.position();
    while (!pb.eof()) {
      const char c = pb.peek();
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) break;
      pb.skipChar();
    }
    pb.data(sentHost_, s);
  }
  if (sentHost_.empty()) pb.fail(__FILE__, __LINE__, "empty sent-by host");
  pb.skipWhitespace();
  sentPort_ = 0;
  if (!pb.eof() && pb.peek() == ':') {
    pb.skipChar();
    pb.skipWhitespace();
    const uint32_t port = pb.uInt32();
    if (port == 0 || port > 65535) pb.fail(__FILE__, __LINE__, "port out of range");
    sentPort_ = static_cast<int>(port);
  }
  params_.parse(pb, "");
  expectEnd(pb);
}

void Via::encodeParsed(std::ostream& os) const {
  os << protocolName_ << '/' << protocolVersion_ << '/' << transport_ << ' ';
  if (sentHost_.find(':') != Data::npos) os << '[' << sentHost_ << ']';
  else os << sentHost_;
  if (sentPort_ > 0) os << ':' << sentPort_;
  params_.encode(os);
}

}  // namespace sip
