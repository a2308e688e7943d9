// Invoke of the contact presence notices (contact_presence_events.h); host's polling thread.
#include "engine/core/contact_presence_events.h"

namespace qtx {
namespace {
std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
}  // namespace

CContactStatus::CContactStatus(qtx_id userId, qtx_id contactId, int32_t status, const char* note)
    : userId_(userId), contactId_(contactId), status_(status), note_(TextOf(note)) {}

void CContactStatus::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotContactStatus>(table, userId_, contactId_, status_, note_.c_str());
}

CContactTerminated::CContactTerminated(qtx_id userId, qtx_id contactId, int32_t code, const char* text)
    : userId_(userId), contactId_(contactId), code_(code), text_(TextOf(text)) {}

void CContactTerminated::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotContactTerminated>(table, userId_, contactId_, code_, text_.c_str());
}

void CContactRetrying::Invoke(const qtx_slot* table) { RaiseSlot<kSlotContactRetrying>(table, userId_, contactId_); }

}  // namespace qtx
