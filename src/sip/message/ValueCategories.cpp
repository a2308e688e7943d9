// The smaller header categories; see ValueCategories.h.
#include "sip/message/ValueCategories.h"

#include <limits>
#include <ostream>

#include "sip/message/TokenChars.h"

namespace sip {

namespace {

Data readToken(ParseBuffer& pb, const char* what) {
  const char* s = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  Data t = pb.data(s);
  if (t.empty()) pb.fail(__FILE__, __LINE__, Data("expected ") + what);
  return t;
}

void requireLWS(ParseBuffer& pb) {
  const char* before = pb.position();
  pb.skipLWS();
  if (pb.position() == before) pb.fail(__FILE__, __LINE__, "expected white space");
}

// Optional "(comment)" with nested parentheses, as in Retry-After.
Data readComment(ParseBuffer& pb) {
  pb.skipLWS();
  if (pb.eof() || pb.peek() != '(') return Data();
  pb.skipChar();
  const char* s = pb.position();
  int depth = 1;
  while (depth > 0) {
    const char c = pb.current();
    if (c == '\\') {
      pb.skipChar();
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
      if (depth == 0) break;
    }
    pb.skipChar();
  }
  Data comment = pb.data(s);
  pb.skipChar(')');
  return comment;
}

}  // namespace

const Data& CSeqCategory::methodName() const {
  checkParsed();
  return method_ == UNKNOWN ? unknownMethodName_ : getMethodName(method_);
}

void CSeqCategory::parse(ParseBuffer& pb) {
  pb.skipLWS();
  sequence_ = pb.uInt32();
  // RFC 3261 §8.1.1.5: the sequence number is below 2^31.
  if (sequence_ >= 0x80000000u) pb.fail(__FILE__, __LINE__, "CSeq sequence too large");
  requireLWS(pb);
  const Data name = readToken(pb, "method");
  method_ = getMethodType(name);
  unknownMethodName_ = method_ == UNKNOWN ? name : Data();
  expectEnd(pb);
}

void CSeqCategory::encodeParsed(std::ostream& os) const { os << sequence_ << ' ' << methodName(); }

namespace {
// Call-ID octets: 0 part of the value, 1 ends it (';' or white space), 2 not allowed.
struct CallIdClassTable {
  unsigned char cls[256];
  constexpr CallIdClassTable() : cls() {
    for (int c = 0; c < 256; ++c) {
      if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') cls[c] = 1;
      else if (c < 0x21 || c > 0x7e || c == '<' || c == '>' || c == '"' || c == ',') cls[c] = 2;
      else cls[c] = 0;
    }
  }
};
constexpr CallIdClassTable kCallIdClass;
}  // namespace

void CallId::parse(ParseBuffer& pb) {
  pb.skipLWS();
  // One pass: the value ends at ';' or white space, and holds visible octets only.
  const char* s = pb.position();
  const char* e = s;
  for (; e < pb.end(); ++e) {
    const unsigned char cls = kCallIdClass.cls[static_cast<unsigned char>(*e)];
    if (cls == 0) continue;
    if (cls == 1) break;
    pb.reset(e);
    pb.fail(__FILE__, __LINE__, "illegal character in Call-ID");
  }
  if (e == s) pb.fail(__FILE__, __LINE__, "empty Call-ID");
  pb.reset(e);
  pb.data(value_, s);
  params_.parse(pb, "");
  expectEnd(pb);
}

void CallId::encodeParsed(std::ostream& os) const {
  os << value_;
  params_.encode(os);
}

void ExpiresCategory::parse(ParseBuffer& pb) {
  pb.skipLWS();
  if (pb.eof() || pb.peek() < '0' || pb.peek() > '9') pb.fail(__FILE__, __LINE__, "expected a digit");
  uint64_t v = 0;
  while (!pb.eof() && pb.peek() >= '0' && pb.peek() <= '9') {
    if (v <= std::numeric_limits<uint32_t>::max()) v = v * 10 + static_cast<uint64_t>(pb.peek() - '0');
    pb.skipChar();
  }
  value_ = static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
  comment_ = readComment(pb);
  params_.parse(pb, "");
  expectEnd(pb);
}

void ExpiresCategory::encodeParsed(std::ostream& os) const {
  os << value_;
  if (!comment_.empty()) os << " (" << comment_ << ')';
  params_.encode(os);
}

void UInt32Category::parse(ParseBuffer& pb) {
  pb.skipLWS();
  value_ = pb.uInt32();
  params_.parse(pb, "");
  expectEnd(pb);
}

void UInt32Category::encodeParsed(std::ostream& os) const {
  os << value_;
  params_.encode(os);
}

void StringCategory::parse(ParseBuffer& pb) { value_ = Data(pb.start(), pb.remaining()).trimmed(); }

void StringCategory::encodeParsed(std::ostream& os) const {
  // CR or LF would let a value start a new header line: written as blanks.
  for (char c : value_.view()) os << ((c == '\r' || c == '\n') ? ' ' : c);
}

void GenericUri::parse(ParseBuffer& pb) {
  pb.skipLWS();
  pb.skipChar('<');
  const char* s = pb.position();
  pb.skipToChar('>');
  if (pb.eof()) pb.fail(__FILE__, __LINE__, "expected '>'");
  pb.data(uri_, s);
  pb.skipChar('>');
  params_.parse(pb, "");
  expectEnd(pb);
}

void GenericUri::encodeParsed(std::ostream& os) const {
  os << '<' << uri_ << '>';
  params_.encode(os);
}

void RAckCategory::parse(ParseBuffer& pb) {
  pb.skipLWS();
  rSequence_ = pb.uInt32();
  requireLWS(pb);
  cSequence_ = pb.uInt32();
  requireLWS(pb);
  methodName_ = readToken(pb, "method");
  method_ = getMethodType(methodName_);
  expectEnd(pb);
}

void RAckCategory::encodeParsed(std::ostream& os) const {
  os << rSequence_ << ' ' << cSequence_ << ' ' << (method_ == UNKNOWN ? methodName_ : getMethodName(method_));
}

void WarningCategory::parse(ParseBuffer& pb) {
  pb.skipLWS();
  const char* s = pb.position();
  const uint32_t code = pb.uInt32();
  if (pb.position() - s != 3) pb.fail(__FILE__, __LINE__, "expected a 3-digit warning code");
  code_ = static_cast<int>(code);
  requireLWS(pb);
  s = pb.position();
  pb.skipNonWhitespace();
  pb.data(hostname_, s);
  if (hostname_.empty()) pb.fail(__FILE__, __LINE__, "expected a warning agent");
  requireLWS(pb);
  pb.skipChar('"');
  s = pb.position();
  pb.skipToEndQuote();
  pb.data(text_, s);
  pb.skipChar('"');
  expectEnd(pb);
}

void WarningCategory::encodeParsed(std::ostream& os) const {
  os << code_ << ' ' << hostname_ << " \"";
  for (char c : text_.view()) {
    if (c == '"' || c == '\\') os << '\\';
    os << ((c == '\r' || c == '\n') ? ' ' : c);
  }
  os << '"';
}

void Auth::parse(ParseBuffer& pb) {
  pb.skipLWS();
  scheme_.clear();
  const char* s = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  Data first = pb.data(s);
  const char* afterFirst = pb.position();
  pb.skipLWS();
  if (!pb.eof() && pb.peek() == '=') {
    // Authentication-Info carries parameters only.
    pb.reset(s);
  } else {
    if (first.empty()) pb.fail(__FILE__, __LINE__, "expected an auth scheme");
    scheme_ = first;
    (void)afterFirst;
  }
  bool firstParam = true;
  for (;;) {
    pb.skipLWS();
    if (pb.eof()) break;
    if (!firstParam) {
      pb.skipChar(',');
      pb.skipLWS();
    }
    firstParam = false;
    s = pb.position();
    while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
    Parameter p;
    pb.data(p.name, s);
    if (p.name.empty()) pb.fail(__FILE__, __LINE__, "expected an auth parameter");
    pb.skipLWS();
    pb.skipChar('=');
    pb.skipLWS();
    p.hasValue = true;
    if (!pb.eof() && pb.peek() == '"') {
      pb.skipChar();
      s = pb.position();
      pb.skipToEndQuote();
      pb.data(p.value, s);
      pb.skipChar('"');
      p.quoted = true;
    } else {
      s = pb.position();
      pb.skipToOneOf(", \t\r\n");
      pb.data(p.value, s);
    }
    params_.set(p.name, p.value, p.quoted);
  }
}

void Auth::encodeParsed(std::ostream& os) const {
  if (!scheme_.empty()) os << scheme_ << ' ';
  bool first = true;
  for (const auto& p : params_.all()) {
    if (!first) os << ", ";
    first = false;
    os << p.name << '=';
    if (p.quoted) os << '"' << p.value << '"';
    else os << p.value;
  }
}

}  // namespace sip
