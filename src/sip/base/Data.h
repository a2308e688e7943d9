// Byte string of the SIP stack: every text of a SIP message, SDP or body is a Data.
// Used by all sip_base users (SIP, RTP, MSRP, ZRTP, codecs). Not thread-safe per object;
// distinct objects may be used on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace sip {

class Data {
 public:
  using size_type = std::size_t;
  static constexpr size_type npos = std::string::npos;
  static const Data Empty;

  Data() = default;
  Data(const char* text) : s_(text ? text : "") {}  // NOLINT: implicit like a string literal
  Data(const char* buffer, size_type length) : s_(buffer ? std::string(buffer, length) : std::string()) {}
  Data(const std::string& s) : s_(s) {}  // NOLINT
  Data(std::string&& s) : s_(std::move(s)) {}  // NOLINT
  explicit Data(std::string_view s) : s_(s) {}
  explicit Data(int value) : s_(std::to_string(value)) {}
  explicit Data(unsigned int value) : s_(std::to_string(value)) {}
  explicit Data(long value) : s_(std::to_string(value)) {}
  explicit Data(unsigned long value) : s_(std::to_string(value)) {}
  explicit Data(long long value) : s_(std::to_string(value)) {}
  explicit Data(unsigned long long value) : s_(std::to_string(value)) {}
  explicit Data(char c) : s_(1, c) {}
  explicit Data(bool value) : s_(value ? "true" : "false") {}
  // Fixed-point text of a double with the given number of digits after the point.
  static Data fromDouble(double value, int precision = 4);

  size_type size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }
  const char* data() const noexcept { return s_.data(); }
  const char* c_str() const noexcept { return s_.c_str(); }
  const char* begin() const noexcept { return s_.data(); }
  const char* end() const noexcept { return s_.data() + s_.size(); }
  char operator[](size_type i) const { return s_[i]; }
  char& operator[](size_type i) { return s_[i]; }
  const std::string& str() const noexcept { return s_; }
  std::string_view view() const noexcept { return s_; }
  operator std::string_view() const noexcept { return s_; }  // NOLINT

  void clear() noexcept { s_.clear(); }
  void reserve(size_type n) { s_.reserve(n); }
  void truncate(size_type n) { if (n < s_.size()) s_.resize(n); }
  // Replaces the text, reusing the storage already held.
  Data& assign(const char* buffer, size_type length) { if (buffer) s_.assign(buffer, length); else s_.clear(); return *this; }
  Data& append(const char* buffer, size_type length) { if (buffer) s_.append(buffer, length); return *this; }
  Data& operator+=(const Data& d) { s_ += d.s_; return *this; }
  Data& operator+=(const char* text) { if (text) s_ += text; return *this; }
  Data& operator+=(char c) { s_ += c; return *this; }

  bool operator==(const Data& o) const noexcept { return s_ == o.s_; }
  bool operator==(const char* o) const noexcept { return o && std::string_view(s_) == std::string_view(o); }
  bool operator!=(const Data& o) const noexcept { return s_ != o.s_; }
  bool operator!=(const char* o) const noexcept { return !(*this == o); }
  bool operator<(const Data& o) const noexcept { return s_ < o.s_; }
  bool operator<=(const Data& o) const noexcept { return s_ <= o.s_; }
  bool operator>(const Data& o) const noexcept { return s_ > o.s_; }

  // ASCII case-insensitive equality and ordering.
  bool isEqualNoCase(const Data& o) const noexcept;
  static bool lessNoCase(const Data& a, const Data& b) noexcept;
  // In-place ASCII case change; returns *this.
  Data& lowercase();
  Data& uppercase();
  Data lowercased() const { Data d(*this); return d.lowercase(); }

  // Lenient decimal conversions: leading white space and one sign are skipped, digits are
  // read up to the first non-digit; no digits give 0; a value out of range saturates.
  int convertInt() const;
  unsigned long convertUnsignedLong() const;
  int64_t convertInt64() const;
  uint64_t convertUInt64() const;
  double convertDouble() const;

  Data hex() const;                       // lower-case hex of every byte
  Data fromHex() const;                   // inverse of hex(); stops at the first non-hex pair
  Data base64encode(bool urlSafe = false) const;
  Data base64decode() const;              // skips white space and stops at '=' or a foreign byte
  Data xmlCharDataEncode() const;         // escapes & < > " '
  Data xmlCharDataDecode() const;         // the five entities and numeric references
  Data charEncoded(const char* keep = nullptr) const;  // %XX for bytes outside the unreserved set (and keep)
  Data charUnencoded() const;             // %XX to bytes; a broken escape is kept as text

  bool prefix(const Data& pre) const noexcept;
  bool postfix(const Data& post) const noexcept;
  size_type find(const Data& what, size_type start = 0) const noexcept { return s_.find(what.s_, start); }
  size_type find(char c, size_type start = 0) const noexcept { return s_.find(c, start); }
  Data substr(size_type start, size_type count = npos) const;
  Data trimmed() const;                   // without leading/trailing space, tab, CR, LF

  size_t hash() const noexcept { return std::hash<std::string>()(s_); }
  size_t caseInsensitiveHash() const noexcept;

 private:
  std::string s_;
};

inline Data operator+(const Data& a, const Data& b) { Data r(a); r += b; return r; }
inline Data operator+(const Data& a, const char* b) { Data r(a); r += b; return r; }
inline Data operator+(const char* a, const Data& b) { Data r(a); r += b; return r; }
inline bool operator==(const char* a, const Data& b) { return b == a; }
inline bool operator!=(const char* a, const Data& b) { return !(b == a); }
std::ostream& operator<<(std::ostream& os, const Data& d);

// Functor for maps keyed without regard to letter case.
struct DataLessNoCase {
  bool operator()(const Data& a, const Data& b) const noexcept { return Data::lessNoCase(a, b); }
};

}  // namespace sip

template <>
struct std::hash<sip::Data> {
  size_t operator()(const sip::Data& d) const noexcept { return d.hash(); }
};
