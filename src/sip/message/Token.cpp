// Token header values; see Token.h.
#include "sip/message/Token.h"

#include <ostream>

#include "sip/message/TokenChars.h"

namespace sip {

void Token::parse(ParseBuffer& pb) {
  pb.skipLWS();
  const char* s = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  pb.data(value_, s);
  if (value_.empty()) pb.fail(__FILE__, __LINE__, "expected a token");
  params_.parse(pb, "");
  expectEnd(pb);
}

void Token::encodeParsed(std::ostream& os) const {
  os << value_;
  params_.encode(os);
}

}  // namespace sip
