// Small text helpers of the HTTP layer: the header-name order of the header maps and
// trimming of header text. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qtx::utils {

// Header names compare ignoring letter case (upper-cased bytes, as signed bytes).
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The part of text between the first and last byte not in `set`.
std::string TrimSet(const std::string& text, const char* set);

// The text without its CR and LF bytes (header values must stay on their line).
std::string StripLineBreaks(const std::string& text);

// A fetch id or other engine handle as log lines print it: "0x" and lower-case hex.
std::string IdText(uint64_t id);

// Appends "name=value" to the URL's query: '?' when it has none, else '&' unless it ends
// with '?' or '&'; the value form-encoded (space as '+').
void AppendUrlParameter(std::string& url, const std::string& name, const std::string& value);

}  // namespace qtx::utils
