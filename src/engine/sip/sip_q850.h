// Q.850 cause of a SIP status code, for the error records of SIP failures (registration,
// calls, subscriptions). Pure function; any thread.
#pragma once

namespace qtx {

// 2xx give 16 (normal clearing); the failure codes the engine meets have their own cause;
// every other status gives 127 (interworking, unspecified).
int SipCodeToQ850Cause(int status);

}  // namespace qtx
