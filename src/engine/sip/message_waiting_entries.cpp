// The mailbox entries (message_waiting_entries.h).
#include "engine/sip/message_waiting_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

template <class Op>
qtx_result OnSip(const char* name, const Op& operation) {
  return qtx::api::Guarded(name, static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    return QTX_ENTRY_RESULT(operation(*manager));
  });
}

}  // namespace

extern "C" {

qtx_result qtxRequestMessagesWaiting(qtx_id user, int expirySeconds) {
  QTX_ENTRY_REQUIRE_INIT("RequestMessagesWaiting");
  return OnSip("RequestMessagesWaiting",
               [&](qtx::SipCallManager& m) { return m.RequestMessagesWaiting(user, expirySeconds); });
}

qtx_result qtxCancelMessagesWaiting(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("CancelMessagesWaiting");
  return OnSip("CancelMessagesWaiting", [&](qtx::SipCallManager& m) { return m.CancelMessagesWaiting(user); });
}
}
