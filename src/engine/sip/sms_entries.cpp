// The SMS entries (sms_entries.h).
#include "engine/sip/sms_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sms/sms_splitter.h"

extern "C" {

qtx_result qtxSendSMS(qtx_id user, const char* number, unsigned reference, const char* text, int flags,
                      qtx_id* message) {
  QTX_ENTRY_REQUIRE_INIT("SendSMS");
  if (number == nullptr || text == nullptr || message == nullptr) return qtx::kApiBadArgument;
  return qtx::api::Guarded("SendSMS", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    uint64_t id = 0;
    const int result = manager->SendSMS(user, number, reference, text, flags, id);
    if (result == 0) *message = static_cast<qtx_id>(id);
    return QTX_ENTRY_RESULT(result);
  });
}

qtx_result qtxSmsGetInfo(const char* text, int flags, int* info1, int* info2, int* info3, int* info4, int* info5,
                         int* info6) {
  return qtx::api::Guarded("SmsGetInfo", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    return QTX_ENTRY_RESULT(qtx::SmsGetInfo(text, flags, info1, info2, info3, info4, info5, info6));
  });
}
}
