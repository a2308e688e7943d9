// Checks of host texts that the accounts write into SIP headers later: a line break or NUL
// would end the header and let the text add headers of its own, and a header or parameter
// name must be an RFC 3261 token. And the port a peer writes into a header.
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

// A port as a peer writes it (a Via "rport", say): 1 to 65535 in decimal digits only; 0 for
// anything else (empty, signed, out of range, trailing text).
inline int PortFromText(const sip::Data& text) {
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text.view()) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace qtx
