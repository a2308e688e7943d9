// The text of a received body as UTF-8, which the host reads every text as: a body that names
// another charset (RFC 2046 §4.1.2, "text/plain; charset=ISO-8859-1"), or names none and opens
// with the byte-order mark of UTF-16 or UTF-32, is converted to UTF-8; a UTF-16 or UTF-32 body's
// mark shows its order whatever order its name gives. Any thread.
#pragma once

#include <string>

#include "sip/base/Data.h"
#include "sip/message/Mime.h"

namespace qtx {

// The bytes of body as UTF-8 in out: converted from the charset type declares when it is one
// other than UTF-8 and us-ascii that the system converts, or from the UTF-16 or UTF-32 its
// byte-order mark shows when it declares none; false (out untouched) when there
// is nothing to convert, the charset is unknown here or the bytes are not of it, so that the
// caller keeps them as they came.
bool TextBodyAsUtf8(const sip::Mime& type, const sip::Data& body, std::string& out);

}  // namespace qtx
