// Checks of host texts that the accounts write into SIP headers later: a line break or NUL
// would end the header and let the text add headers of its own, and a header or parameter
// name must be an RFC 3261 token.
#pragma once

#include "sip/base/Data.h"
#include "sip/message/TokenChars.h"

namespace qtx {

inline bool IsSipToken(const sip::Data& text) {
  if (text.empty()) return false;
  for (char c : text.view()) {
    if (!sip::isTokenChar(c)) return false;
  }
  return true;
}

inline bool HasLineBreakOrNul(const sip::Data& text) {
  for (char c : text.view()) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

}  // namespace qtx
