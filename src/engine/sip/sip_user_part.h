// A text placed whole into the user part of a SIP URI. Any thread.
#pragma once

#include "sip/base/Data.h"

namespace qtx {

// RFC 3261 §25.1 user = 1*( unreserved / escaped / user-unreserved ): every other byte is
// written as %HH, so a dialled or transfer target cannot break out of the user part ("@",
// ">", blanks and line breaks never reach a request line, Refer-To or a 302 Contact).
// keepEscapes takes "%HH" already in the text as an escape (a user part received in a URI);
// otherwise "%" itself is escaped.
sip::Data EscapeUserPart(const sip::Data& text, bool keepEscapes = false);

}  // namespace qtx
