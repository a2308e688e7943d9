// What opening a URL with the desktop's handler needs: the URL text checks and the opener
// program (xdg-open, run by argument vector by the caller). No state; any thread.
#pragma once

#include <string>

namespace platform::xdg {

// Strips blanks and tabs from both ends; line breaks stay.
std::string TrimBlanksAndTabs(const std::string& text);
// True for an absolute URI (RFC 3986 §4.3): a scheme, ':' and at least one more character,
// with no control character or blank anywhere.
bool IsAbsoluteUrl(const std::string& text);
// The program that opens a URL with the user's preferred handler.
std::string UrlOpenerProgram();

}  // namespace platform::xdg
