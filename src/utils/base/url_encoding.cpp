// URL escaping tables and the encoders and decoders over them.
#include "utils/base/url_encoding.h"

#include <array>

namespace qtx::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr std::array<bool, 256> MakeSet(const char* extra) {
  std::array<bool, 256> set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  for (const char* p = extra; *p; ++p) set[static_cast<unsigned char>(*p)] = true;
  return set;
}

constexpr std::array<bool, 256> kFormSet = MakeSet("!$'()*,-./:;=?@_~");
constexpr std::array<bool, 256> kPathSet = MakeSet("!$&'()*+-./:[]_~");
constexpr std::array<bool, 256> kUnreservedSet = MakeSet("-._~");

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Encode(const std::string& text, const std::array<bool, 256>& set, bool space_as_plus,
                   const char* hex = kHex) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (set[c]) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
  return out;
}

std::string Decode(const std::string& text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) break;
      out.push_back(HexPairToByte(text[i + 1], text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string UrlEncodeForm(const std::string& text) { return Encode(text, kFormSet, true); }
std::string UrlEncode(const std::string& text) { return Encode(text, kPathSet, false); }
std::string UrlEncodeUnreserved(const std::string& text) { return Encode(text, kUnreservedSet, false, kUpperHex); }
std::string UrlDecodeForm(const std::string& text) { return Decode(text, true); }
std::string UrlDecode(const std::string& text) { return Decode(text, false); }

char HexPairToByte(char high, char low) {
  const int h = HexValue(high);
  const int l = HexValue(low);
  if (h < 0 || l < 0) return '?';
  const int value = (h << 4) | l;
  return value == 0 ? '?' : static_cast<char>(value);
}

void AppendUrlParam(std::string& url, const std::string& name, const std::string& value) {
  if (url.find('?') == std::string::npos) {
    url.push_back('?');
  } else if (!url.empty() && url.back() != '?' && url.back() != '&') {
    url.push_back('&');
  }
  url.append(name);
  url.push_back('=');
  url.append(UrlEncodeForm(value));
}

}  // namespace qtx::utils
