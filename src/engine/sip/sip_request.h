// qtx::SipRequest: a SIP request whose start is deferred to the SIP call manager's pacing
// queue (sip_request_queue.h), such as the SUBSCRIBE of a subscription handler. The queue
// groups requests by the account they belong to and runs Execute on the SIP thread.
#pragma once

#include <cstdint>

namespace qtx {

class SipRequest {
 public:
  virtual ~SipRequest() = default;
  // Starts the request (SIP thread, the SIP call manager's mutex held).
  virtual void Execute() = 0;
  // The engine id of the account the request belongs to: the queue's grouping key.
  virtual uint64_t GetUserId() const = 0;
};

}  // namespace qtx
