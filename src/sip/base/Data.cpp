// Byte string of the SIP stack; see Data.h.
#include "sip/base/Data.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

namespace sip {

const Data Data::Empty;

namespace {

// Folds only the 26 ASCII letters, whatever the locale. Bytes from 0x80 up, such as the parts of a
// UTF-8 character, pass through unchanged, so case folding never damages multi-byte text.
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives 0 to 15 for a hex digit of either case and -1 for any other character; callers test the
// sign before they combine digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads sign and magnitude leniently; magnitude saturates at UINT64_MAX.
void readDecimal(const std::string& s, bool& negative, uint64_t& magnitude) {
  size_t i = 0;
  negative = false;
  magnitude = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently: magnitude * 10 +
    // digit fits exactly when magnitude <= (kMax - digit) / 10. Once saturated, the test holds for
    // each further digit, so the loop just runs through the rest of the number.
    if (magnitude > (kMax - digit) / 10) {
      magnitude = kMax;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Accepts both alphabets at once, so decoding needs no flag to match the urlSafe choice made when
// encoding. The padding '=' is not a digit and gives -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

Data Data::fromDouble(double value, int precision) {
  if (precision < 0) precision = 0;
  if (precision > 17) precision = 17;
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", precision, value);
  // snprintf returns the length the full text would have had, which can exceed the buffer; the cap
  // keeps the copy to the 63 characters actually written. A negative return, meaning an error,
  // gives an empty result.
  return Data(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

bool Data::isEqualNoCase(const Data& o) const noexcept {
  if (s_.size() != o.s_.size()) return false;
  // Names are nearly always compared with the spelling they were written in.
  if (s_.empty() || std::memcmp(s_.data(), o.s_.data(), s_.size()) == 0) return true;
  for (size_t i = 0; i < s_.size(); ++i) {
    if (lowerAscii(s_[i]) != lowerAscii(o.s_[i])) return false;
  }
  return true;
}

// Compares folded bytes as unsigned, so bytes from 0x80 up sort after ASCII whether or not plain
// char is signed. When one text is the start of the other, the shorter sorts first. Texts that
// isEqualNoCase calls equal are less in neither direction, as an ordered container needs.
bool Data::lessNoCase(const Data& a, const Data& b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(lowerAscii(a.s_[i]));
    const auto cb = static_cast<unsigned char>(lowerAscii(b.s_[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

Data& Data::lowercase() {
  for (auto& c : s_) c = lowerAscii(c);
  return *this;
}

Data& Data::uppercase() {
  for (auto& c : s_) c = upperAscii(c);
  return *this;
}

// Clamps instead of truncating: "99999999999" gives the largest int, not its low bits. Text
// without leading digits gives 0.
int Data::convertInt() const {
  const int64_t v = convertInt64();
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

unsigned long Data::convertUnsignedLong() const {
  const uint64_t v = convertUInt64();
  // Takes effect only where unsigned long is narrower than 64 bits.
  if (v > std::numeric_limits<unsigned long>::max()) return std::numeric_limits<unsigned long>::max();
  return static_cast<unsigned long>(v);
}

int64_t Data::convertInt64() const {
  bool negative = false;
  uint64_t m = 0;
  readDecimal(s_, negative, m);
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The magnitude 2^63 is valid for a negative number but does not fit int64_t before negation,
    // so it is caught here too and gives the minimum, which is its exact value.
    if (m > kMaxPos) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(m);
  }
  return m > kMaxPos ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(m);
}

uint64_t Data::convertUInt64() const {
  bool negative = false;
  uint64_t m = 0;
  readDecimal(s_, negative, m);
  // A negative text has no unsigned value; 0 rather than a wrapped huge number.
  return negative ? 0 : m;
}

// Parses by hand, so the decimal point is '.' in every locale. There is no exponent form: "1e5"
// reads as 1. Either side of the point may be missing, so "-.5" gives -0.5.
double Data::convertDouble() const {
  size_t i = 0;
  while (i < s_.size() && isSpace(s_[i])) ++i;
  bool negative = false;
  if (i < s_.size() && (s_[i] == '-' || s_[i] == '+')) negative = s_[i++] == '-';
  double v = 0;
  for (; i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; ++i) v = v * 10 + (s_[i] - '0');
  if (i < s_.size() && s_[i] == '.') {
    double scale = 0.1;
    for (++i; i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; ++i, scale /= 10) v += (s_[i] - '0') * scale;
  }
  return negative ? -v : v;
}

Data Data::hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s_.size() * 2);
  for (unsigned char c : s_) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return Data(std::move(out));
}

// Decodes pairs up to the first one that is not hex and keeps what came before. An unpaired last
// digit is ignored: "4a6" gives the single byte 0x4a.
Data Data::fromHex() const {
  std::string out;
  for (size_t i = 0; i + 1 < s_.size(); i += 2) {
    const int hi = hexValue(s_[i]);
    const int lo = hexValue(s_[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>((hi << 4) | lo);
  }
  return Data(std::move(out));
}

Data Data::base64encode(bool urlSafe) const {
  const char* table = urlSafe ? kBase64Url : kBase64;
  std::string out;
  out.reserve((s_.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
  for (; i + 2 < s_.size(); i += 3) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  const size_t rest = s_.size() - i;
  if (rest > 0) {
    // One or two bytes are left over; they are placed at the top of the 24-bit group and the
    // missing ones count as zero. "A" (0x41) becomes 0x410000, whose first two sextets are both
    // 16, giving "QQ==".
    uint32_t v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += rest == 2 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return Data(std::move(out));
}

Data Data::base64decode() const {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s_) {
    if (isSpace(c)) continue;
    const int v = base64Value(c);
    if (v < 0) break;
    // Old bits are shifted out of the top of acc harmlessly, since at most the lowest 12 are still
    // wanted. For "QQ==", two sextets of 16 make 1040 with 12 bits; 1040 >> 4 is 65, 'A'. The '='
    // then ends the loop and the 4 spare bits are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return Data(std::move(out));
}

Data Data::xmlCharDataEncode() const {
  std::string out;
  out.reserve(s_.size());
  for (char c : s_) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return Data(std::move(out));
}

// Works in one pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". Entity
// names must match in exact case; an '&' that starts nothing known is copied as it stands.
Data Data::xmlCharDataDecode() const {
  static const struct { const char* entity; char c; } kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(s_.size());
  for (size_t i = 0; i < s_.size();) {
    if (s_[i] != '&') {
      out += s_[i++];
      continue;
    }
    bool done = false;
    for (const auto& e : kEntities) {
      const size_t n = std::char_traits<char>::length(e.entity);
      if (s_.compare(i, n, e.entity) == 0) {
        out += e.c;
        i += n;
        done = true;
        break;
      }
    }
    if (!done && i + 2 < s_.size() && s_[i + 1] == '#') {
      const size_t semi = s_.find(';', i);
      // The limit leaves at most 8 decimal or 7 hex digits, so v cannot overflow 32 bits. "&#x41;"
      // has its semicolon at distance 5 and gives 0x41, 'A'.
      if (semi != npos && semi - i <= 10) {
        const bool isHex = s_[i + 2] == 'x' || s_[i + 2] == 'X';
        uint32_t v = 0;
        bool ok = semi > i + (isHex ? 3 : 2);
        for (size_t k = i + (isHex ? 3 : 2); ok && k < semi; ++k) {
          const int d = isHex ? hexValue(s_[k]) : (s_[k] >= '0' && s_[k] <= '9' ? s_[k] - '0' : -1);
          if (d < 0) ok = false;
          else v = v * (isHex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        // Only single bytes are decoded here; wider code points stay as written.
        if (ok && v < 256) {
          out += static_cast<char>(v);
          i = semi + 1;
          done = true;
        }
      }
    }
    if (!done) out += s_[i++];
  }
  return Data(std::move(out));
}

// Escapes each byte outside the unreserved set and keep, which may be null. '%' is itself escaped
// unless keep lists it, so encoding a text twice turns "%20" into "%2520".
Data Data::charEncoded(const char* keep) const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s_.size());
  for (unsigned char c : s_) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                            c == '\'' || c == '(' || c == ')';
    const bool kept = keep && c != 0 && std::char_traits<char>::find(keep, std::char_traits<char>::length(keep),
                                                                     static_cast<char>(c));
    if (unreserved || kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return Data(std::move(out));
}

Data Data::charUnencoded() const {
  std::string out;
  out.reserve(s_.size());
  for (size_t i = 0; i < s_.size(); ++i) {
    // A '%' without two hex digits after it is copied literally, so malformed input never fails or
    // loses characters.
    if (s_[i] == '%' && i + 2 < s_.size() && hexValue(s_[i + 1]) >= 0 && hexValue(s_[i + 2]) >= 0) {
      out += static_cast<char>((hexValue(s_[i + 1]) << 4) | hexValue(s_[i + 2]));
      i += 2;
    } else {
      out += s_[i];
    }
  }
  return Data(std::move(out));
}

bool Data::prefix(const Data& pre) const noexcept {
  return pre.size() <= s_.size() && s_.compare(0, pre.size(), pre.s_) == 0;
}

bool Data::postfix(const Data& post) const noexcept {
  // The size test must come first: with a longer post the subtraction would wrap around.
  return post.size() <= s_.size() && s_.compare(s_.size() - post.size(), post.size(), post.s_) == 0;
}

Data Data::substr(size_type start, size_type count) const {
  // std::string::substr throws when start is past the end; this returns an empty Data instead. A
  // count that is too large is cut at the end of the text.
  if (start >= s_.size()) return Data();
  return Data(s_.substr(start, count));
}

Data Data::trimmed() const {
  size_t b = 0;
  size_t e = s_.size();
  while (b < e && isSpace(s_[b])) ++b;
  while (e > b && isSpace(s_[e - 1])) --e;
  return Data(s_.data() + b, e - b);
}

size_t Data::caseInsensitiveHash() const noexcept {
  size_t h = 1469598103934665603ull;
  for (char c : s_) {
    // Folds with the same function as isEqualNoCase, so texts equal under that comparison hash
    // alike, which a hash table using both depends on.
    h ^= static_cast<unsigned char>(lowerAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

// Writes by length, so embedded zero bytes are output too, and a field width set on the stream has
// no effect.
std::ostream& operator<<(std::ostream& os, const Data& d) { return os.write(d.data(), static_cast<std::streamsize>(d.size())); }

}  // namespace sip
