// SipHeadersEvent: every header of one received SIP message, copied on the SIP thread and
// handed to the application on its polling thread (callback slot 73 for call messages with
// the call id, slot 75 for registration responses with the user id).
#pragma once

#include <memory>
#include <vector>

#include "engine/core/event.h"
#include "sip/base/Data.h"

namespace sip {
class SipMessage;
}

namespace qtx {

class SipHeadersEvent : public IEvent {
 public:
  // Standard headers first, in the stack's table order under their canonical names, then
  // the extension headers in message order as received; raw value texts.
  SipHeadersEvent(qtx_id handle, const sip::SipMessage& message, bool callEvent);
  ~SipHeadersEvent() override;

  void Invoke(const qtx_slot* table) override;

  qtx_id GetHandle() const { return handle_; }
  bool IsCallEvent() const { return callEvent_; }
  // The first pair; valid as long as the event.
  const qtx_sip_header* GetHeaders() const { return pairs_.data(); }

 private:
  char* Copy(const sip::Data& text);
  void AddPair(const sip::Data& name, const std::vector<sip::Data>& values);

  qtx_id handle_;
  bool callEvent_;
  std::vector<std::unique_ptr<char[]>> texts_;             // every name and value copy
  std::vector<std::unique_ptr<const char*[]>> valueLists_;  // null-ended value arrays
  std::vector<qtx_sip_header> pairs_;                      // ends with {null, null}
};

}  // namespace qtx
