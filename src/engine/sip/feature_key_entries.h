// Engine entries of an account's feature-key synchronisation with a BroadSoft server (do not
// disturb, call forwarding; SIP call manager, sip_feature_status_synchronization.h). Host's
// threads. Results: 0; -1 unknown account or bad argument; -2 already on, or not on; -4 a
// value without synchronisation; -7 not started.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxSetUserBroadSoftFeatureKeySynchronization(qtx_id user, int flag);
// The record is copied before the call returns.
qtx_result qtxSetUserBroadSoftFeatureKeyValue(qtx_id user, const qtx_feature_key* featureKeyValue);
}
