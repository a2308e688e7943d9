// Small text helpers of the HTTP layer: line-break stripping for header text and the
// printed form of ids. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "utils/base/strings.h"

namespace qtx::utils {

// Header names compare ignoring letter case.
using HeaderNameLess = CaseInsensitiveLess;

// The text without its CR and LF bytes (header values must stay on their line).
std::string StripLineBreaks(const std::string& text);

// A fetch id or other engine handle as log lines print it: "0x" and lower-case hex.
std::string IdText(uint64_t id);

}  // namespace qtx::utils
