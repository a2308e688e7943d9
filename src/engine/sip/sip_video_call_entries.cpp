// The SIP video call entries (sip_video_call_entries.h).
#include "engine/sip/sip_video_call_entries.h"

#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

// The SIP call with that id, used under its manager's mutex. -1 unknown, -7 not running.
qtx_result WithSipCall(const char* name, qtx_id id, const std::function<int(qtx::SipCall&)>& operation) {
  return qtx::api::Guarded(name, static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    std::lock_guard lock(manager->Mutex());
    std::shared_ptr<qtx::SipCall> call = manager->GetSipCall(id);
    if (!call) return qtx::kApiBadArgument;
    return QTX_ENTRY_RESULT(operation(*call));
  });
}

void* CallbackPointer(qtx_slot callback) { return reinterpret_cast<void*>(callback); }

}  // namespace

extern "C" {

qtx_result qtxCallSetVideoFrameIYUVCbk(qtx_id call, qtx_slot frameCallback, void* userData) {
  QTX_ENTRY_REQUIRE_INIT("CallSetVideoFrameIYUVCbk");
  return WithSipCall("CallSetVideoFrameIYUVCbk", call, [&](qtx::SipCall& c) {
    return c.SetVideoFrameIYUVCallback(CallbackPointer(frameCallback), userData);
  });
}

qtx_result qtxCallSetVideoFrameRAWCbk(qtx_id call, qtx_slot frameCallback, void* userData) {
  QTX_ENTRY_REQUIRE_INIT("CallSetVideoFrameRAWCbk");
  return WithSipCall("CallSetVideoFrameRAWCbk", call, [&](qtx::SipCall& c) {
    return c.SetVideoFrameRawCallback(CallbackPointer(frameCallback), userData);
  });
}

}  // extern "C"
