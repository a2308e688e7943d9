// The headers the dialog layer reads from a received request, checked before it reads them:
// a request with one that does not parse is answered 400 naming it, instead of failing
// half-way with no answer and leaving its server transaction waiting. SIP thread only.
#pragma once

#include "sip/message/SipMessage.h"

namespace sip {

// The name of the first header the dialog layer reads that does not parse; empty when all do.
Data firstUnreadableHeader(const SipMessage& request);

}  // namespace sip
