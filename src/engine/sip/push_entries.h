// Engine entries of the push registration and provider tokens, and the reg-event choice of an
// account (SIP call manager, sip_push_handler.h). Host's threads. Results: 0; -1 unknown
// account or bad argument; -2 refused; -7 not started.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
// format 0 WPN, 1 APN (token as base64 text), 2 GCM; tokenLength 0: a NUL-terminated token.
qtx_result qtxPublishPushToken(qtx_id user, const char* deviceId, int format, const uint8_t* token, int tokenLength,
                               int expirySeconds);
// serviceUser -1: the account of qtxPublishPushToken.
qtx_result qtxRequestProviderToken(qtx_id serviceUser, qtx_id providerUser, const char* providerId,
                                   const char* cachedToken, int expirySeconds);
qtx_result qtxRemoveProviderToken(qtx_id serviceUser, qtx_id providerUser, const char* providerId, const char* token);
qtx_result qtxSetUserRegEvent(qtx_id user, int flag);
}
