// The entries of push_entries.h: the SIP call manager's operations under its mutex.
#include "engine/sip/push_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

template <typename Operation>
qtx_result ManagerOperation(const char* name, Operation operation) {
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  return QTX_ENTRY_RESULT(qtx::api::Guarded(name, -2, [&]() -> int { return operation(*manager); }));
}

}  // namespace

extern "C" {

qtx_result qtxPublishPushToken(qtx_id user, const char* deviceId, int format, const uint8_t* token, int tokenLength,
                               int expirySeconds) {
  QTX_ENTRY_REQUIRE_INIT("PublishPushToken");
  return ManagerOperation("PublishPushToken", [&](qtx::SipCallManager& m) {
    return m.PublishPushId(user, deviceId, format, token, tokenLength, expirySeconds);
  });
}

qtx_result qtxRequestProviderToken(qtx_id serviceUser, qtx_id providerUser, const char* providerId,
                                   const char* cachedToken, int expirySeconds) {
  QTX_ENTRY_REQUIRE_INIT("RequestProviderToken");
  return ManagerOperation("RequestProviderToken", [&](qtx::SipCallManager& m) {
    return m.RequestProviderToken(serviceUser, providerUser, providerId, cachedToken, expirySeconds);
  });
}

qtx_result qtxRemoveProviderToken(qtx_id serviceUser, qtx_id providerUser, const char* providerId, const char* token) {
  QTX_ENTRY_REQUIRE_INIT("RemoveProviderToken");
  return ManagerOperation("RemoveProviderToken", [&](qtx::SipCallManager& m) {
    return m.RemoveProviderToken(serviceUser, providerUser, providerId, token);
  });
}

qtx_result qtxSetUserRegEvent(qtx_id user, int flag) {
  QTX_ENTRY_REQUIRE_INIT("SetUserRegEvent");
  return ManagerOperation("SetUserRegEvent", [&](qtx::SipCallManager& m) { return m.SetUserRegEvent(user, flag != 0); });
}
}
