// Syntax check of a SIP address for the host: takes a name-address or a bare URI and hands
// out its scheme and user part in caller buffers. Touches no manager state, so it runs on
// the caller's thread without a lock; the SIP call manager and qtxParseSipUri share it.
#pragma once

namespace qtx {

// 0 parsed; -1 no text; -2 neither a name-address nor a URI with a user part.
// Each non-null buffer with a length above 0 receives at most length - 1 bytes and a NUL at
// position length - 1 (the lengths count the terminator).
int ParseSipUri(const char* text, char* scheme, int schemeLength, char* user, int userLength);

}  // namespace qtx
