// Delivery of the chat-session events to their callback-table slots; runs on the host's
// polling thread, inside the application event queue's Poll.
#include "engine/msrp/msrp_call_events.h"

namespace qtx {

void CChatSessionRequest::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotChatSessionRequest>(table, user_, chat_, contact_, userPart_.c_str(), displayName_.c_str(), uri_.c_str(),
      conference_);
}

void CChatSessionAccepted::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotChatSessionAccepted>(table, chat_);
}

void CChatSessionFailure::Invoke(const qtx_slot* table) {
  RaiseSlotLike<kSlotChatSessionRejected>(table, slot_, chat_, code_);
}

void CChatSessionMessageOutcome::Invoke(const qtx_slot* table) {
  const auto size = static_cast<int32_t>(body_.size());
  if (slot_ == kSlotChatSessionMessageFailed) {
    RaiseSlot<kSlotChatSessionMessageFailed>(
        table, user_, contact_, chat_, message_, contentType_.c_str(), size, body_.data(), code_);
    return;
  }
  RaiseSlotLike<kSlotChatSessionMessageSent>(
      table, slot_, user_, contact_, chat_, message_, contentType_.c_str(), size, body_.data());
}

void CChatSessionEnded::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotChatSessionEnded>(table, chat_);
}

}  // namespace qtx
