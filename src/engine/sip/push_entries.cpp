// The entries of push_entries.h: the SIP call manager's operations under its mutex.
#include "engine/sip/push_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_account_lookup.h"

using qtx::api::OnSipCallManager;

extern "C" {

qtx_result qtxPublishPushToken(qtx_id user, const char* deviceId, int format, const uint8_t* token, int tokenLength,
                               int expirySeconds) {
  QTX_ENTRY_REQUIRE_INIT("PublishPushToken");
  return OnSipCallManager("PublishPushToken", [&](qtx::SipCallManager& m) {
    return m.PublishPushId(user, deviceId, format, token, tokenLength, expirySeconds);
  });
}

qtx_result qtxRequestProviderToken(qtx_id serviceUser, qtx_id providerUser, const char* providerId,
                                   const char* cachedToken, int expirySeconds) {
  QTX_ENTRY_REQUIRE_INIT("RequestProviderToken");
  return OnSipCallManager("RequestProviderToken", [&](qtx::SipCallManager& m) {
    return m.RequestProviderToken(serviceUser, providerUser, providerId, cachedToken, expirySeconds);
  });
}

qtx_result qtxRemoveProviderToken(qtx_id serviceUser, qtx_id providerUser, const char* providerId, const char* token) {
  QTX_ENTRY_REQUIRE_INIT("RemoveProviderToken");
  return OnSipCallManager("RemoveProviderToken", [&](qtx::SipCallManager& m) {
    return m.RemoveProviderToken(serviceUser, providerUser, providerId, token);
  });
}

qtx_result qtxSetUserRegEvent(qtx_id user, int flag) {
  QTX_ENTRY_REQUIRE_INIT("SetUserRegEvent");
  return OnSipCallManager("SetUserRegEvent", [&](qtx::SipCallManager& m) { return m.SetUserRegEvent(user, flag != 0); });
}
}
