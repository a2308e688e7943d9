// The transfer-request, call video, DTMF band and presence-subscription entries
// (sip_extension_entries.h).
#include "engine/sip/sip_extension_entries.h"

#include <functional>
#include <memory>

#include "engine/call/call.h"
#include "engine/call/call2.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/user.h"
#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

using qtx::SipCallManager;

// The running SIP call manager's `operation`; -7 without one.
qtx_result OnSip(const char* name, const std::function<int(SipCallManager&)>& operation) {
  return qtx::api::Guarded(name, static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr || !manager->IsInitialized()) return qtx::kApiNotInitialized;
    return QTX_ENTRY_RESULT(operation(*manager));
  });
}

std::shared_ptr<qtx::Call> OtherProtocolCall(qtx_id id) {
  qtx::CallManager* manager = qtx::GetCallManager();
  return manager != nullptr ? manager->GetCall(id) : nullptr;
}

// A transfer request of an IAX2 call goes to the call; an RTSP call has none (-2).
qtx_result OtherTransfer(qtx::Call& call, bool accept, qtx_id* newCall) {
  auto* call2 = dynamic_cast<qtx::Call2*>(&call);
  if (call2 == nullptr) return qtx::kApiFailure;
  if (!accept) return QTX_ENTRY_RESULT(call2->TransferReject());
  qtx_id created = 0;
  const int result = call2->TransferAccept(created);
  if (result == 0 && newCall != nullptr) *newCall = created;
  return QTX_ENTRY_RESULT(result);
}

}  // namespace

extern "C" {

qtx_result qtxTransferAccept(qtx_id call, qtx_id* newCall) {
  QTX_ENTRY_REQUIRE_INIT("TransferAccept");
  QTX_ENTRY_REQUIRE_ARG(newCall);
  if (std::shared_ptr<qtx::Call> other = OtherProtocolCall(call)) return OtherTransfer(*other, true, newCall);
  return OnSip("TransferAccept", [&](SipCallManager& m) {
    uint64_t id = 0;
    const int result = m.TransferAccept(call, id);
    if (id != 0) *newCall = id;
    return result;
  });
}

qtx_result qtxTransferReject(qtx_id call, unsigned reasonCode) {
  QTX_ENTRY_REQUIRE_INIT("TransferReject");
  if (std::shared_ptr<qtx::Call> other = OtherProtocolCall(call)) return OtherTransfer(*other, false, nullptr);
  return OnSip("TransferReject", [&](SipCallManager& m) { return m.TransferReject(call, reasonCode); });
}

qtx_result qtxCallEnableVideo(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallEnableVideo");
  return OnSip("CallEnableVideo", [&](SipCallManager& m) { return m.CallEnableVideo(call); });
}

qtx_result qtxCallDisableVideo(qtx_id call) {
  QTX_ENTRY_REQUIRE_INIT("CallDisableVideo");
  return OnSip("CallDisableVideo", [&](SipCallManager& m) { return m.CallDisableVideo(call); });
}

qtx_result qtxSetUserDtmfBand(qtx_id user, int band) {
  QTX_ENTRY_REQUIRE_INIT("SetUserDtmfBand");
  return qtx::api::Guarded("SetUserDtmfBand", static_cast<qtx_result>(qtx::kApiFailure), [&]() -> qtx_result {
    if (qtx::CallManager* calls = qtx::GetCallManager()) {
      if (std::shared_ptr<qtx::User> other = calls->GetUser(user)) return QTX_ENTRY_RESULT(other->SetDtmfBand(band));
    }
    // The SIP half works on whatever the manager still holds, running or not.
    SipCallManager* manager = qtx::GetSipCallManager();
    if (manager == nullptr) return qtx::kApiNotInitialized;
    return QTX_ENTRY_RESULT(manager->SetUserDtmfBand(user, band));
  });
}

qtx_result qtxSubscriptionAccept(qtx_id subscription, int status, const char* note) {
  QTX_ENTRY_REQUIRE_INIT("SubscriptionAccept");
  return OnSip("SubscriptionAccept", [&](SipCallManager& m) {
    return m.SubscriptionAccept(static_cast<int64_t>(subscription), status, note);
  });
}

qtx_result qtxSubscriptionReject(qtx_id subscription, int reason, int) {
  QTX_ENTRY_REQUIRE_INIT("SubscriptionReject");
  return OnSip("SubscriptionReject", [&](SipCallManager& m) {
    return m.SubscriptionReject(static_cast<int64_t>(subscription), reason);
  });
}

}  // extern "C"
