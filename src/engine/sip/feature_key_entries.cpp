// The entries of feature_key_entries.h: the SIP call manager's operations under its mutex.
#include "engine/sip/feature_key_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_account_lookup.h"

using qtx::api::OnSipCallManager;

extern "C" {

qtx_result qtxSetUserBroadSoftFeatureKeySynchronization(qtx_id user, int flag) {
  QTX_ENTRY_REQUIRE_INIT("SetUserBroadSoftFeatureKeySynchronization");
  return OnSipCallManager("SetUserBroadSoftFeatureKeySynchronization", [&](qtx::SipCallManager& m) {
    return m.SetUserBroadSoftFeatureKeySynchronization(user, flag != 0);
  });
}

qtx_result qtxSetUserBroadSoftFeatureKeyValue(qtx_id user, const qtx_feature_key* featureKeyValue) {
  QTX_ENTRY_REQUIRE_INIT("SetUserBroadSoftFeatureKeyValue");
  QTX_ENTRY_REQUIRE_ARG(featureKeyValue);
  return OnSipCallManager("SetUserBroadSoftFeatureKeyValue", [&](qtx::SipCallManager& m) {
    return m.SetUserBroadSoftFeatureKeyValue(user, *featureKeyValue);
  });
}
}
