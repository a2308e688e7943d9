// Masking of user-part passwords in log text.
#include "utils/base/uri_password_mask.h"

#include <cctype>
#include <vector>

namespace qtx::utils {
namespace {

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || std::string_view("-_.!~*'()%").find(c) != std::string_view::npos;
}
// RFC 3261 section 25.1: user = 1*( unreserved / escaped / user-unreserved ).
bool UserChar(unsigned char c) {
  return Unreserved(c) || std::string_view("&=+$,;?/").find(c) != std::string_view::npos;
}
// password = *( unreserved / escaped / "&" / "=" / "+" / "$" / "," ).
bool PasswordChar(unsigned char c) {
  return Unreserved(c) || std::string_view("&=+$,").find(c) != std::string_view::npos;
}

bool SchemeAt(std::string_view text, size_t at, std::string_view scheme) {
  if (at + scheme.size() > text.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != scheme[i]) return false;
  // Not the tail of a longer word ("xsip:").
  return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
}

// Where the user part's password lies, when a user part with one starts at from.
bool PasswordAt(std::string_view text, size_t from, size_t& begin, size_t& end) {
  size_t i = from;
  while (i < text.size() && text[i] != ':' && UserChar(static_cast<unsigned char>(text[i]))) ++i;
  if (i == from || i >= text.size() || text[i] != ':') return false;
  begin = ++i;
  while (i < text.size() && PasswordChar(static_cast<unsigned char>(text[i]))) ++i;
  end = i;
  return i < text.size() && text[i] == '@' && end > begin;
}

}  // namespace

bool MaskUriPasswords(std::string_view text, std::string& masked) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
    size_t userStart = std::string_view::npos;
    if (text.compare(at, 3, "://") == 0) {
      userStart = at + 3;
    } else if ((at >= 3 && SchemeAt(text, at - 3, "sip")) || (at >= 4 && SchemeAt(text, at - 4, "sips"))) {
      userStart = at + 1;
    }
    size_t begin, end;
    if (userStart == std::string_view::npos || !PasswordAt(text, userStart, begin, end)) continue;
    found.emplace_back(begin, end);
    at = end;
  }
  if (found.empty()) return false;
  masked.clear();
  masked.reserve(text.size());
  size_t copied = 0;
  for (const auto& [begin, end] : found) {
    masked.append(text.substr(copied, begin - copied));
    masked += kPasswordMask;
    copied = end;
  }
  masked.append(text.substr(copied));
  return true;
}

std::string UriPasswordsMasked(std::string_view text) {
  std::string masked;
  return MaskUriPasswords(text, masked) ? masked : std::string(text);
}

}  // namespace qtx::utils
