// The error record of a SIP failure response, for the failure events of the objects that
// meet one (messages and chats of MSRP calls, and any other SIP usage). Any thread.
#pragma once

#include <cstdint>

namespace sip {
class SipMessage;
}

namespace qtx {

// ErrorMsg::ReportSipResponse with what the response carries: whether it came from the
// network, its status, reason, Q.850 cause and Warning headers. A request (no status) counts
// as an unspecified failure. The code to put in the event.
int ReportSipFailure(const sip::SipMessage& response, int ownerKind, std::intptr_t owner, const char* file, int line,
                     const char* function);

}  // namespace qtx
