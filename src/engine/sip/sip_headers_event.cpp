// SipHeadersEvent (sip_headers_event.h): built on the SIP thread from a received message,
// invoked on the host's polling thread.
#include "engine/sip/sip_headers_event.h"

#include <cstring>

#include "sip/message/HeaderTypes.h"
#include "sip/message/SipMessage.h"

namespace qtx {

SipHeadersEvent::SipHeadersEvent(qtx_id handle, const sip::SipMessage& message, bool callEvent)
    : handle_(handle), callEvent_(callEvent) {
  for (int type = 0; type < sip::Headers::MAX_HEADERS; ++type) {
    const std::vector<sip::Data> values = message.getRawValues(static_cast<sip::Headers::Type>(type));
    if (!values.empty()) AddPair(sip::Headers::getHeaderName(type), values);
  }
  for (const auto& [name, values] : message.getExtensionHeaders()) {
    if (!values.empty()) AddPair(name, values);
  }
  pairs_.push_back({nullptr, nullptr});
}

SipHeadersEvent::~SipHeadersEvent() = default;

char* SipHeadersEvent::Copy(const sip::Data& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  texts_.push_back(std::move(copy));
  return texts_.back().get();
}

void SipHeadersEvent::AddPair(const sip::Data& name, const std::vector<sip::Data>& values) {
  auto list = std::make_unique<const char*[]>(values.size() + 1);
  for (size_t i = 0; i < values.size(); ++i) list[i] = Copy(values[i]);
  list[values.size()] = nullptr;
  const char* copiedName = Copy(name);
  valueLists_.push_back(std::move(list));
  pairs_.push_back({copiedName, valueLists_.back().get()});
}

void SipHeadersEvent::Invoke(const qtx_slot* table) {
  const int slot = callEvent_ ? kSlotCallSipHeaders : kSlotUserSipHeaders;
  RaiseSlotLike<kSlotCallSipHeaders>(table, slot, handle_, GetHeaders());
}

}  // namespace qtx
