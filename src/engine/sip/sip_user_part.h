// A text placed whole into the user part of a SIP URI. Any thread.
#pragma once

#include "sip/base/Data.h"

namespace qtx {

// RFC 3261 §25.1 user = 1*( unreserved / escaped / user-unreserved ): every other byte is
// written as %HH, so a dialled text cannot break out of the user part ("@", ">", blanks and
// line breaks never reach the request line). "%" itself is escaped too.
sip::Data EscapeUserPart(const sip::Data& text);

}  // namespace qtx
