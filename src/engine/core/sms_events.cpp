// Invoke of the SMS events (sms_events.h); host's polling thread.
#include "engine/core/sms_events.h"

namespace qtx {
namespace {
std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
}  // namespace

void CSMSAccepted::Invoke(const qtx_slot* table) { RaiseSlot<kSlotSmsAccepted>(table, message_); }

CSMSDelivered::CSMSDelivered(qtx_id user, qtx_id message, int32_t reference, const char* number)
    : user_(user), message_(message), reference_(reference), number_(TextOf(number)) {}

void CSMSDelivered::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotSmsDelivered>(table, user_, message_, reference_, number_.c_str());
}

void CSMSFailed::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotSmsFailed>(table, user_, message_, reference_, errorCode_);
}

CSMSReceived::CSMSReceived(qtx_id user, int32_t reference, const char* sender, const char* text)
    : user_(user), reference_(reference), sender_(TextOf(sender)), text_(TextOf(text)) {}

void CSMSReceived::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotSmsReceived>(table, user_, reference_, sender_.c_str(), text_.c_str());
}

}  // namespace qtx
