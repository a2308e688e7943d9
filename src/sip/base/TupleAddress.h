// Comparison of two tuples' addresses without their ports: the stream transport's share of
// connections per peer address and the engine's STUN mapped address use it. Any thread.
#pragma once

#include "sip/base/Tuple.h"

namespace sip {

// Same family and the same IPv4 or IPv6 address; ports, transports and flows are ignored.
bool sameAddress(const Tuple& a, const Tuple& b);

}  // namespace sip
