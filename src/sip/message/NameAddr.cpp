// name-addr values; see NameAddr.h.
#include "sip/message/NameAddr.h"

#include <cstring>
#include <ostream>

namespace sip {

namespace {
Data unquote(const Data& quoted) {
  Data out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    out += quoted[i];
  }
  return out;
}
}  // namespace

void NameAddr::parse(ParseBuffer& pb) {
  displayName_.clear();
  allContacts_ = false;
  pb.skipLWS();
  if (pb.eof()) pb.fail(__FILE__, __LINE__, "unexpected eof");
  if (pb.peek() == '*') {
    pb.skipChar();
    pb.skipLWS();
    if (pb.eof() || pb.peek() == ';') {
      allContacts_ = true;
      params_.parse(pb, "");
      expectEnd(pb);
      return;
    }
    pb.reset(pb.start());
    pb.skipLWS();
  }
  bool bracketed = false;
  if (pb.peek() == '"') {
    pb.skipChar();
    const char* s = pb.position();
    pb.skipToEndQuote();
    displayName_ = unquote(pb.data(s));
    pb.skipChar('"');
    pb.skipLWS();
    if (pb.eof() || pb.peek() != '<') pb.fail(__FILE__, __LINE__, "expected '<'");
    bracketed = true;
  } else {
    const char* lt = static_cast<const char*>(std::memchr(pb.position(), '<', pb.remaining()));
    if (lt) {
      const char* s = pb.position();
      pb.reset(lt);
      pb.skipBackWhitespace();
      displayName_ = pb.data(s);
      pb.reset(lt);
      bracketed = true;
    }
  }
  if (bracketed) {
    pb.skipChar('<');
    const char* s = pb.position();
    pb.skipToChar('>');
    if (pb.eof()) pb.fail(__FILE__, __LINE__, "expected '>'");
    uri_.parse(s, static_cast<size_t>(pb.position() - s));
    pb.skipChar('>');
  } else {
    // addr-spec: the URI ends at the first ';' or white space; what follows are header
    // parameters (RFC 3261 §20).
    const char* s = pb.position();
    pb.skipToOneOf("; \t\r\n");
    uri_.parse(s, static_cast<size_t>(pb.position() - s));
  }
  params_.parse(pb, "");
  expectEnd(pb);
}

void NameAddr::encodeParsed(std::ostream& os) const {
  if (allContacts_) {
    os << '*';
    params_.encode(os);
    return;
  }
  if (!displayName_.empty()) {
    os << '"';
    for (char c : displayName_.view()) {
      if (c == '"' || c == '\\') os << '\\';
      // A line break in a display name would end the header line: write it as a blank.
      os << ((c == '\r' || c == '\n') ? ' ' : c);
    }
    os << "\" ";
  }
  os << '<' << uri_ << '>';
  params_.encode(os);
}

}  // namespace sip
