// Checks a received request must pass before a transaction is made for it (RFC 3261 §8.2.1
// and §18.2.1): a SIP version other than 2.0 is answered 505, a top Via that does not parse
// 400. The answer goes back statelessly to where the request came from (the connection, for
// a stream), since a broken Via names no usable destination. Stack thread only.
#pragma once

#include <memory>

#include "sip/message/SipMessage.h"

namespace sip {

class Transport;

struct RequestRefusal {
  int code = 0;  // 0: the request passes
  Data reason;
};

// What is wrong with the request, if anything.
RequestRefusal screenRequest(const SipMessage& request);

// The stateless answer: the request's Via (as received), From, To (with a tag), Call-ID and CSeq.
std::unique_ptr<SipMessage> makeRefusal(const SipMessage& request, const RequestRefusal& refusal);

// Answers a request that fails screenRequest over the transport it came by (an ACK is dropped,
// since it takes no answer); false when the request passes.
bool refuseUnreadableRequest(Transport& transport, const SipMessage& request);

}  // namespace sip
