// Byte-string comparison, trimming, splitting and wildcard matching.
#include "utils/base/strings.h"

namespace qtx::utils {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string SafeString(const char* text) { return text ? std::string(text) : std::string(); }

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  const size_t offset = text.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (Upper(text[offset + i]) != Upper(suffix[i])) return false;
  }
  return true;
}

std::string ToLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string ToUpper(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<signed char>(Upper(a[i]));
    const auto y = static_cast<signed char>(Upper(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::string Trim(const std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

SplitAtLastResult SplitAtLast(const std::string& text, const std::string& separator) {
  SplitAtLastResult result;
  if (separator.empty() || separator.size() > text.size()) return result;
  const size_t at = text.rfind(separator);
  if (at == std::string::npos) return result;
  result.found = true;
  result.before = text.substr(0, at);
  result.after = text.substr(at + separator.size());
  return result;
}

bool WildcardMatch(const std::string& text, const std::string& pattern) {
  size_t t = 0, p = 0;
  size_t star = std::string::npos;  // pattern position of the last '*'
  size_t star_text = 0;             // text position that '*' matched up to
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace qtx::utils
