// Text helpers over ICU; the converters are opened once per thread and closed at thread exit.
#include "app/framework/TextConvert.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

class ConverterSlot {
 public:
  explicit ConverterSlot(const char* name) : name_(name) {}
  ~ConverterSlot() {
    if (conv_) ucnv_close(conv_);
  }
  UConverter* Get() {
    if (!conv_) {
      UErrorCode status = U_ZERO_ERROR;
      conv_ = ucnv_open(name_, &status);
      if (U_FAILURE(status)) conv_ = nullptr;
    }
    if (conv_) ucnv_reset(conv_);
    return conv_;
  }

 private:
  const char* name_;
  UConverter* conv_ = nullptr;
};

thread_local ConverterSlot g_utf8("UTF8");
thread_local ConverterSlot g_utf32("UTF32LE");

std::u16string ToU16(UConverter* conv, const char* bytes, size_t length, size_t firstGuess) {
  if (!conv) return {};
  if (length == 0) return {};
  std::u16string out(firstGuess + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes,
                            static_cast<int32_t>(length), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
    out.assign(static_cast<size_t>(n) + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_reset(conv);
    n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes,
                      static_cast<int32_t>(length), &status);
  }
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FromU16(UConverter* conv, const std::u16string& text, size_t firstGuess) {
  if (!conv) return {};
  if (text.empty()) return {};
  std::string out(firstGuess + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    status = U_ZERO_ERROR;
    ucnv_reset(conv);
    n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                        static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

char16_t MapUnit(char16_t c, bool lower) {
  if (c < 0x80) {
    if (lower && c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (!lower && c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    return c;
  }
  if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogate halves are left alone
  UChar32 mapped = lower ? u_tolower(c) : u_toupper(c);
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

}  // namespace

std::u16string ConvertUTF8ToU16(std::string_view utf8) {
  return ToU16(g_utf8.Get(), utf8.data(), utf8.size(), utf8.size());
}

std::string ConvertU16ToUTF8(const std::u16string& text) {
  return FromU16(g_utf8.Get(), text, text.size());
}

std::u16string ConvertUTF32ToU16(const std::wstring& utf32) {
  std::string bytes;
  bytes.reserve(utf32.size() * 4);
  for (wchar_t w : utf32) {
    uint32_t v = static_cast<uint32_t>(w);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return ToU16(g_utf32.Get(), bytes.data(), bytes.size(), utf32.size());
}

std::wstring ConvertU16ToUTF32(const std::u16string& text) {
  std::string bytes = FromU16(g_utf32.Get(), text, text.size() * 4);
  std::wstring out;
  out.reserve(bytes.size() / 4);
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    out.push_back(static_cast<wchar_t>(v));
  }
  return out;
}

std::string U16ToUTF8(const std::u16string& text) { return ConvertU16ToUTF8(text); }

std::u16string UTF8ToU16(const char* utf8) {
  if (!utf8) return {};
  return ConvertUTF8ToU16(std::string(utf8));
}

std::u16string UTF8ToU16(const std::string& utf8) { return UTF8ToU16(utf8.c_str()); }

std::u16string Utf32ToUtf16(const wchar_t* utf32) {
  if (!utf32) return {};
  return ConvertUTF32ToU16(std::wstring(utf32));
}

std::u16string UTF32ToU16(const std::wstring& utf32) { return Utf32ToUtf16(utf32.c_str()); }

std::wstring U16ToUTF32(const std::u16string& text) {
  std::wstring w = ConvertU16ToUTF32(text);
  size_t nul = w.find(L'\0');
  if (nul != std::wstring::npos) w.resize(nul);
  return w;
}

bool U16StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::u16string U16ToLower(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) c = MapUnit(c, true);
  return out;
}

std::u16string U16ToUpper(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) c = MapUnit(c, false);
  return out;
}

void U16ReplaceAll(std::u16string& text, const std::u16string& search, const std::u16string& replacement) {
  if (search.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(search, pos)) != std::u16string::npos) {
    text.replace(pos, search.size(), replacement);
    pos += replacement.size();
  }
}

std::u16string U16SlashToUnderscore(const std::u16string& text) {
  std::u16string out(text);
  U16ReplaceAll(out, u"/", u"_");
  return out;
}

ParsedBool U16ParseBool(const std::u16string& text) {
  std::u16string t = U16ToLower(text);
  if (t == u"on" || t == u"yes" || t == u"true" || t == u"1") return {true, true};
  if (t == u"off" || t == u"no" || t == u"false" || t == u"0") return {true, false};
  return {false, false};
}

bool U16ToBool(const std::u16string& text, bool defaultValue) {
  ParsedBool p = U16ParseBool(text);
  return p.recognised ? p.value : defaultValue;
}

ParsedInt64 U16ParseInt64(const std::u16string& text) {
  std::string s = U16ToUTF8(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return {0, false};
  return {static_cast<int64_t>(v), true};
}

ParsedInt64 U16ParseWholeInt64(const std::u16string& text) {
  const std::string s = U16ToUTF8(text);
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {0, false};
  const size_t end = s.find_last_not_of(" \t\r\n") + 1;
  size_t digits = first;
  if (s[digits] == '-' || s[digits] == '+') ++digits;
  if (digits == end) return {0, false};
  for (size_t i = digits; i < end; ++i)
    if (s[i] < '0' || s[i] > '9') return {0, false};
  errno = 0;
  const long long v = std::strtoll(s.c_str() + first, nullptr, 10);
  if (errno == ERANGE) return {0, false};
  return {static_cast<int64_t>(v), true};
}

int32_t U16ToInt(const std::u16string& text, int32_t defaultValue) {
  ParsedInt64 p = U16ParseInt64(text);
  if (!p.ok) return defaultValue;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p.value)));
}

int64_t U16ToInt64(const std::u16string& text, int64_t defaultValue) {
  ParsedInt64 p = U16ParseInt64(text);
  return p.ok ? p.value : defaultValue;
}

std::u16string Int64ToU16(int64_t value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

std::u16string U16ToHex(const std::u16string& text) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::string bytes = U16ToUTF8(text);
  std::u16string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string U16HexToBytes(const std::u16string& text) {
  std::string in = U16ToUTF8(text);
  std::string out;
  for (size_t i = 0; i < in.size(); i += 2) {
    std::string pair = in.substr(i, 2);
    char* end = nullptr;
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (end == pair.c_str()) continue;  // not hexadecimal: no byte
    out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

std::u16string U16FromHex(const std::u16string& text) {
  std::string bytes = U16HexToBytes(text);
  return UTF8ToU16(bytes.c_str());
}

std::u16string U16URLEncode(const std::u16string& text) {
  if (text.empty()) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string bytes = U16ToUTF8(text);
  std::u16string out;
  for (unsigned char b : bytes) {
    if (b == 0) break;
    bool keep = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                b == ',' || b == '-' || b == '.' || b == '/' || b == '_';
    if (keep) {
      out.push_back(static_cast<char16_t>(b));
    } else {
      out.push_back(u'%');
      out.push_back(static_cast<char16_t>(kHex[b >> 4]));
      out.push_back(static_cast<char16_t>(kHex[b & 0xF]));
    }
  }
  return out;
}

std::u16string U16URLEncodeComponent(const std::u16string& text) {
  std::u16string encoded = U16URLEncode(text);
  U16ReplaceAll(encoded, u"/", u"%2F");
  U16ReplaceAll(encoded, u",", u"%2C");
  return encoded;
}

std::u16string U16URLDecode(const std::u16string& text) {
  // Rebuild the byte string first so that multi-byte escapes (%C3%A9) become one character.
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'%') {
      if (i + 2 >= text.size()) break;  // fewer than two units left: the rest is dropped
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      bytes.push_back('%');
      continue;
    }
    // Plain units are re-encoded; a surrogate pair is kept together.
    std::u16string unit(1, c);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      unit.push_back(text[++i]);
    }
    bytes += U16ToUTF8(unit);
  }
  return ConvertUTF8ToU16(bytes);
}

CStringTokenizer::CStringTokenizer(std::u16string text, std::u16string delimiters, int mode)
    : text_(std::move(text)), delimiters_(std::move(delimiters)), mode_(mode) {}

size_t CStringTokenizer::DelimiterLength() const { return mode_ == 1 ? delimiters_.size() : 1; }

size_t CStringTokenizer::FindDelimiter(size_t from) const {
  if (delimiters_.empty()) return text_.size();
  size_t pos = mode_ == 1 ? text_.find(delimiters_, from) : text_.find_first_of(delimiters_, from);
  return pos == std::u16string::npos ? text_.size() : pos;
}

std::u16string CStringTokenizer::NextToken() {
  if (position_ >= text_.size()) return {};
  size_t delim = FindDelimiter(position_);
  std::u16string token = text_.substr(position_, delim - position_);
  position_ = delim;
  if (position_ < text_.size()) position_ = std::min(text_.size(), position_ + DelimiterLength());
  return token;
}

std::u16string CStringTokenizer::GetRemaining() const { return text_.substr(std::min(position_, text_.size())); }

bool CStringTokenizer::HasMoreTokens() const { return position_ < text_.size(); }

size_t CStringTokenizer::CountTokens() const {
  size_t count = 1;
  if (delimiters_.empty()) return count;
  if (mode_ == 1) {
    size_t pos = 0;
    while ((pos = text_.find(delimiters_, pos)) != std::u16string::npos) {
      ++count;
      ++pos;
    }
  } else {
    for (char16_t c : text_)
      if (delimiters_.find(c) != std::u16string::npos) ++count;
  }
  return count;
}

void CStringTokenizer::Skip(size_t count) { position_ = std::min(text_.size(), position_ + count); }
