// Header-name order and trimming; see http_text.h.
#include "utils/http/http_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qtx::utils {

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<signed char>(std::toupper(static_cast<unsigned char>(a[i])));
    const auto y = static_cast<signed char>(std::toupper(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::string TrimSet(const std::string& text, const char* set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string StripLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string IdText(uint64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

void AppendUrlParameter(std::string& url, const std::string& name, const std::string& value) {
  if (url.find('?') == std::string::npos) {
    url += '?';
  } else if (url.back() != '?' && url.back() != '&') {
    url += '&';
  }
  url += name;
  url += '=';
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : value) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letterOrDigit || (c != 0 && std::strchr("!$'()*,-./:;=?@_~", c) != nullptr)) {
      url += static_cast<char>(c);
    } else if (c == ' ') {
      url += '+';
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0f];
    }
  }
}

}  // namespace qtx::utils
