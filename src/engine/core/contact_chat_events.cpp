// Invoke of the contact chat notices (contact_chat_events.h); host's polling thread.
#include "engine/core/contact_chat_events.h"

namespace qtx {
namespace {
std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
}  // namespace

CContactIsComposing::CContactIsComposing(qtx_id userId, qtx_id contactId, const char* userPart,
                                         const char* displayName, int32_t state, const char* contentType,
                                         const char* lastActive)
    : userId_(userId), contactId_(contactId), userPart_(TextOf(userPart)), displayName_(TextOf(displayName)),
      state_(state), contentType_(TextOf(contentType)), lastActive_(TextOf(lastActive)) {}

void CContactIsComposing::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotContactIsComposing>(table, userId_, contactId_, userPart_.c_str(), displayName_.c_str(), state_, contentType_.c_str(),
      lastActive_.c_str());
}

}  // namespace qtx
