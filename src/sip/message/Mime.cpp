// MIME types; see Mime.h.
#include "sip/message/Mime.h"

#include <ostream>

#include "sip/message/TokenChars.h"

namespace sip {

void Mime::parse(ParseBuffer& pb) {
  pb.skipLWS();
  const char* s = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  pb.data(type_, s);
  if (type_.empty()) pb.fail(__FILE__, __LINE__, "expected a media type");
  pb.skipWhitespace();
  pb.skipChar('/');
  pb.skipWhitespace();
  s = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  pb.data(subType_, s);
  if (subType_.empty()) pb.fail(__FILE__, __LINE__, "expected a media subtype");
  params_.parse(pb, "");
  expectEnd(pb);
}

void Mime::encodeParsed(std::ostream& os) const {
  os << type_ << '/' << subType_;
  params_.encode(os);
}

bool Mime::operator==(const Mime& o) const {
  return type().isEqualNoCase(o.type()) && subType().isEqualNoCase(o.subType());
}

bool Mime::operator<(const Mime& o) const {
  if (!type().isEqualNoCase(o.type())) return Data::lessNoCase(type(), o.type());
  return Data::lessNoCase(subType(), o.subType());
}

}  // namespace sip
