// Byte-string helpers of the utility library: comparison ignoring ASCII case, trimming,
// splitting and wildcard matching. Stateless; any thread.
#pragma once

#include <string>

namespace qtx::utils {

// A copy of the C string; empty for null.
std::string SafeString(const char* text);

// Ignoring case means comparing single bytes upper-cased, where only a-z change.
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix);
std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);

// Key order of the case-insensitive maps (HTTP header names, request fields): upper-cased
// bytes compared as signed bytes; a proper prefix is less.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The part between the first and the last byte that is not in `set`.
std::string Trim(const std::string& text, const std::string& set);

struct SplitAtLastResult {
  bool found = false;
  std::string before;
  std::string after;
};
// Splits around the last occurrence of `separator`; not found (or an empty separator):
// found false and both parts empty.
SplitAtLastResult SplitAtLast(const std::string& text, const std::string& separator);

// Whole-text match: '?' is any one byte, '*' any run of bytes; case matters.
bool WildcardMatch(const std::string& text, const std::string& pattern);

}  // namespace qtx::utils
