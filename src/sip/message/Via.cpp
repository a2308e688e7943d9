// Via values; see Via.h.
#include "sip/message/Via.h"

#include <ostream>

#include "sip/base/DnsUtil.h"
#include "sip/message/TokenChars.h"

namespace sip {

namespace {
void readToken(ParseBuffer& pb, Data& out) {
  pb.skipLWS();
  const char* s = pb.position();
  const char* e = s;
  while (e < pb.end() && isTokenChar(*e)) ++e;
  if (e == s) pb.fail(__FILE__, __LINE__, "expected a token");
  pb.reset(e);
  pb.data(out, s);
  pb.skipLWS();
}
}  // namespace

void Via::parse(ParseBuffer& pb) {
  readToken(pb, protocolName_);
  pb.skipChar('/');
  readToken(pb, protocolVersion_);
  pb.skipChar('/');
  readToken(pb, transport_);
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
    const char* e = s;
    while (e < pb.end()) {
      const char c = *e;
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) break;
      ++e;
    }
    pb.reset(e);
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
