// Bounds-checked parse cursor; see ParseBuffer.h.
#include "sip/base/ParseBuffer.h"

#include <cstring>
#include <limits>

namespace sip {

const char* const ParseBuffer::Whitespace = " \t";
const char* const ParseBuffer::ParamTerm = ";?";
const char* const ParseBuffer::ParamTermOrEnd = ";?\r\n";

namespace {
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

ParseBuffer::ParseBuffer(const char* buffer, size_t length, const Data& errorContext)
    : start_(buffer ? buffer : ""), pos_(start_), end_(start_ + (buffer ? length : 0)), context_(errorContext) {}

ParseBuffer::ParseBuffer(const Data& data, const Data& errorContext)
    : ParseBuffer(data.data(), data.size(), errorContext) {}

const Data& ParseBuffer::errorContext() const {
  if (contextText_ != nullptr) {
    context_ = Data(contextText_);
    contextText_ = nullptr;
  }
  return context_;
}

void ParseBuffer::fail(const char* file, int line, const Data& detail) const {
  throw ParseException(detail.empty() ? Data("parse error") : detail, errorContext(), file, line,
                       static_cast<long>(pos_ - start_));
}

char ParseBuffer::current() const {
  if (pos_ >= end_) fail(__FILE__, __LINE__, "unexpected eof");
  return *pos_;
}

unsigned char ParseBuffer::octet() {
  const char c = current();
  ++pos_;
  return static_cast<unsigned char>(c);
}

void ParseBuffer::failResetOutOfRange() const { fail(__FILE__, __LINE__, "reset out of range"); }

void ParseBuffer::failSkippedOverEof() const { fail(__FILE__, __LINE__, "skipped over eof"); }

void ParseBuffer::failExpected(char c) const { fail(__FILE__, __LINE__, Data("expected '") + Data(c) + "'"); }

const char* ParseBuffer::skipChars(const char* cs) {
  for (const char* p = cs; *p; ++p) {
    if (pos_ >= end_) fail(__FILE__, __LINE__, "unexpected eof");
    if (*pos_ != *p) fail(__FILE__, __LINE__, Data("expected \"") + cs + "\"");
    ++pos_;
  }
  return pos_;
}

const char* ParseBuffer::skipChars(const Data& cs) {
  if (remaining() < cs.size()) fail(__FILE__, __LINE__, "unexpected eof");
  if (std::memcmp(pos_, cs.data(), cs.size()) != 0) fail(__FILE__, __LINE__, Data("expected \"") + cs + "\"");
  pos_ += cs.size();
  return pos_;
}

const char* ParseBuffer::skipN(size_t n) {
  if (n > remaining()) fail(__FILE__, __LINE__, "skipped eof");
  pos_ += n;
  return pos_;
}

const char* ParseBuffer::skipLWS() {
  for (;;) {
    skipWhitespace();
    if (pos_ >= end_) return pos_;
    const char* p = pos_;
    if (*p == '\r') ++p;
    if (p < end_ && *p == '\n') ++p;
    if (p == pos_ || p >= end_ || (*p != ' ' && *p != '\t')) return pos_;
    pos_ = p;
  }
}

const char* ParseBuffer::skipNonWhitespace() {
  // Octets above the space are never white space: one compare for nearly every octet.
  const char* p = pos_;
  while (p < end_ && (static_cast<unsigned char>(*p) > ' ' ||
                      (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n'))) {
    ++p;
  }
  pos_ = p;
  return pos_;
}

const char* ParseBuffer::skipToChar(char c) {
  const void* hit = std::memchr(pos_, c, remaining());
  pos_ = hit ? static_cast<const char*>(hit) : end_;
  return pos_;
}

const char* ParseBuffer::skipToChars(const char* cs) {
  const size_t n = std::strlen(cs);
  if (n == 0) return pos_;
  while (pos_ < end_) {
    if (static_cast<size_t>(end_ - pos_) < n) {
      pos_ = end_;
      break;
    }
    if (std::memcmp(pos_, cs, n) == 0) return pos_;
    ++pos_;
  }
  return pos_;
}

const char* ParseBuffer::skipToChars(const Data& cs) { return skipToChars(cs.c_str()); }

namespace {
// Octet set of a NUL-terminated list; a NUL octet in the text is never a member.
struct OctetSet {
  uint64_t bits[4] = {0, 0, 0, 0};
  void add(const char* cs) {
    for (; *cs; ++cs) {
      const auto c = static_cast<unsigned char>(*cs);
      bits[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  bool has(char ch) const {
    const auto c = static_cast<unsigned char>(ch);
    return (bits[c >> 6] >> (c & 63)) & 1;
  }
};
}  // namespace

const char* ParseBuffer::skipToOneOf(const char* cs) {
  OctetSet set;
  set.add(cs);
  while (pos_ < end_ && !set.has(*pos_)) ++pos_;
  return pos_;
}

const char* ParseBuffer::skipToOneOf(const char* cs1, const char* cs2) {
  OctetSet set;
  set.add(cs1);
  set.add(cs2);
  while (pos_ < end_ && !set.has(*pos_)) ++pos_;
  return pos_;
}

const char* ParseBuffer::skipToEndQuote(char quote) {
  while (pos_ < end_) {
    if (*pos_ == '\\') {
      pos_ += (end_ - pos_ >= 2) ? 2 : 1;
      continue;
    }
    if (*pos_ == quote) return pos_;
    ++pos_;
  }
  fail(__FILE__, __LINE__, "missing closing quote");
}

const char* ParseBuffer::skipBackChar() {
  if (pos_ <= start_) fail(__FILE__, __LINE__, "backed over beginning");
  return --pos_;
}

const char* ParseBuffer::skipBackChar(char c) {
  if (pos_ <= start_) fail(__FILE__, __LINE__, "backed over beginning");
  if (*(pos_ - 1) != c) fail(__FILE__, __LINE__, Data("expected '") + Data(c) + "'");
  return --pos_;
}

const char* ParseBuffer::skipBackWhitespace() {
  while (pos_ > start_ && (*(pos_ - 1) == ' ' || *(pos_ - 1) == '\t' || *(pos_ - 1) == '\r' || *(pos_ - 1) == '\n')) --pos_;
  return pos_;
}

const char* ParseBuffer::skipBackToChar(char c) {
  while (pos_ > start_ && *(pos_ - 1) != c) --pos_;
  return pos_;
}

Data ParseBuffer::data(const char* from) const {
  Data out;
  data(out, from);
  return out;
}

void ParseBuffer::data(Data& out, const char* from) const {
  if (from < start_ || from > pos_) fail(__FILE__, __LINE__, "bad data range");
  out.assign(from, static_cast<size_t>(pos_ - from));
}

Data ParseBuffer::dataUnescaped(const char* from) const {
  if (from < start_ || from > pos_) fail(__FILE__, __LINE__, "bad data range");
  std::string out;
  out.reserve(static_cast<size_t>(pos_ - from));
  for (const char* p = from; p < pos_; ++p) {
    if (*p == '%' && pos_ - p >= 3 && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
      out += static_cast<char>((hexValue(p[1]) << 4) | hexValue(p[2]));
      p += 2;
    } else {
      out += *p;
    }
  }
  return Data(std::move(out));
}

int ParseBuffer::integer() {
  if (eof()) fail(__FILE__, __LINE__, "unexpected eof");
  bool negative = false;
  if (*pos_ == '-' || *pos_ == '+') {
    negative = *pos_ == '-';
    ++pos_;
  }
  if (eof() || !isDigit(*pos_)) fail(__FILE__, __LINE__, "expected a digit");
  int64_t v = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int>::min())
                                 : std::numeric_limits<int>::max();
  while (pos_ < end_ && isDigit(*pos_)) {
    v = v * 10 + (*pos_ - '0');
    if (v > limit) fail(__FILE__, __LINE__, "overflow");
    ++pos_;
  }
  return static_cast<int>(negative ? -v : v);
}

uint64_t ParseBuffer::uInt64() {
  if (eof()) fail(__FILE__, __LINE__, "unexpected eof");
  if (!isDigit(*pos_)) fail(__FILE__, __LINE__, "expected a digit");
  uint64_t v = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  while (pos_ < end_ && isDigit(*pos_)) {
    const uint64_t d = static_cast<uint64_t>(*pos_ - '0');
    if (v > (kMax - d) / 10) fail(__FILE__, __LINE__, "overflow");
    v = v * 10 + d;
    ++pos_;
  }
  return v;
}

uint32_t ParseBuffer::uInt32() {
  const char* before = pos_;
  const uint64_t v = uInt64();
  if (v > std::numeric_limits<uint32_t>::max()) {
    pos_ = before;
    fail(__FILE__, __LINE__, "overflow");
  }
  return static_cast<uint32_t>(v);
}

uint16_t ParseBuffer::uInt16() {
  const char* before = pos_;
  const uint64_t v = uInt64();
  if (v > 0xffff) {
    pos_ = before;
    fail(__FILE__, __LINE__, "overflow");
  }
  return static_cast<uint16_t>(v);
}

uint8_t ParseBuffer::uInt8() {
  const char* before = pos_;
  const uint64_t v = uInt64();
  if (v > 0xff) {
    pos_ = before;
    fail(__FILE__, __LINE__, "overflow");
  }
  return static_cast<uint8_t>(v);
}

float ParseBuffer::floatVal() {
  bool negative = false;
  if (!eof() && (*pos_ == '-' || *pos_ == '+')) {
    negative = *pos_ == '-';
    ++pos_;
  }
  if (eof() || !isDigit(*pos_)) fail(__FILE__, __LINE__, "expected a digit");
  double v = 0;
  int digits = 0;
  while (pos_ < end_ && isDigit(*pos_)) {
    if (++digits > 38) fail(__FILE__, __LINE__, "overflow");
    v = v * 10 + (*pos_++ - '0');
  }
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    double scale = 0.1;
    while (pos_ < end_ && isDigit(*pos_)) {
      v += (*pos_++ - '0') * scale;
      scale /= 10;
    }
  }
  return static_cast<float>(negative ? -v : v);
}

int ParseBuffer::qVal() {
  if (eof()) fail(__FILE__, __LINE__, "unexpected eof");
  if (*pos_ != '0' && *pos_ != '1') fail(__FILE__, __LINE__, "expected q-value");
  const bool one = *pos_ == '1';
  ++pos_;
  int v = one ? 1000 : 0;
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    int scale = 100;
    for (int i = 0; i < 3 && pos_ < end_ && isDigit(*pos_); ++i, scale /= 10) {
      if (one && *pos_ != '0') fail(__FILE__, __LINE__, "q-value above 1");
      v += (*pos_++ - '0') * scale;
    }
  }
  return v;
}

void ParseBuffer::assertEof() const {
  if (!eof()) fail(__FILE__, __LINE__, "expected eof");
}

void ParseBuffer::assertNotEof() const {
  if (eof()) fail(__FILE__, __LINE__, "unexpected eof");
}

}  // namespace sip
