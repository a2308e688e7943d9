// A password left out of an address however it is written: "sip:zed:pw@host", "SIPS:...",
// "Zed <sip:zed:pw@host;transport=tcp>", "zed:pw@host" (no scheme), "iax2:zed:pw@host/100".
// Every reader of an address a person or a directory wrote (a contact's phone, a dial
// string, a watch's target) passes it through here before it is stored, sent or logged:
// RFC 3261 §19.1.1 advises against a password in a URI, and each request, row and log line
// naming the address would carry it in clear. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qtx::utils {

// The text (UTF-8) as written but for the ":password" of its address's userinfo (the text
// between the first ':' after the scheme and the last '@' before the host; an empty one
// too); anything without one, or of a scheme that carries none ("tel:"), as written.
std::string AddressWithoutPassword(std::string_view written);

}  // namespace qtx::utils
