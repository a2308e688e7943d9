// Delivery of the chat-session events to their callback-table slots; runs on the host's
// polling thread, inside the application event queue's Poll.
#include "engine/msrp/msrp_call_events.h"

namespace qtx {

void CChatSessionRequest::Invoke(const qtx_slot* table) {
  CallSlot<void(qtx_id, qtx_id, qtx_id, const char*, const char*, const char*, int32_t)>(
      table, kSlotChatSessionRequest, user_, chat_, contact_, userPart_.c_str(), displayName_.c_str(), uri_.c_str(),
      conference_);
}

void CChatSessionAccepted::Invoke(const qtx_slot* table) {
  CallSlot<void(qtx_id)>(table, kSlotChatSessionAccepted, chat_);
}

void CChatSessionFailure::Invoke(const qtx_slot* table) {
  CallSlot<void(qtx_id, int32_t)>(table, slot_, chat_, code_);
}

void CChatSessionMessageOutcome::Invoke(const qtx_slot* table) {
  const auto size = static_cast<int32_t>(body_.size());
  if (slot_ == kSlotChatSessionMessageFailed) {
    CallSlot<void(qtx_id, qtx_id, qtx_id, uint64_t, const char*, int32_t, const void*, int32_t)>(
        table, slot_, user_, contact_, chat_, message_, contentType_.c_str(), size, body_.data(), code_);
    return;
  }
  CallSlot<void(qtx_id, qtx_id, qtx_id, uint64_t, const char*, int32_t, const void*)>(
      table, slot_, user_, contact_, chat_, message_, contentType_.c_str(), size, body_.data());
}

void CChatSessionEnded::Invoke(const qtx_slot* table) {
  CallSlot<void(qtx_id)>(table, kSlotChatSessionEnded, chat_);
}

}  // namespace qtx
