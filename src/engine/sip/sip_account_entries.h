// Engine entries of SIP accounts that shape what the account sends: its credentials, its
// outbound proxies, the transport, Contact and profile settings of its REGISTERs, the SIP
// instance, media security, and replacing its registration or closing its connection.
// Host's threads. Results: 0; -1 unknown or non-SIP account, missing text or bad value;
// -7 not started.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// Empty: the account's user name. Null: -1.
qtx_result qtxSetAuthUsername(qtx_id user, const char* authName);
// An empty URL is ignored.
qtx_result qtxAddUserOutboundProxyUrl(qtx_id user, const char* url);
qtx_result qtxClearUserOutboundProxyUrls(qtx_id user);
// mode 1 orders the proxies by measured latency; the values take effect at the next selection.
qtx_result qtxConfigureUserOutboundProxy(qtx_id user, int mode, int attemptsPerProxy, int selectionRetries,
                                         int latencyTimeout);
// 0 UDP, 1 TCP, 2 TLS; above 2: -1.
qtx_result qtxSetUserTransport(qtx_id user, int transport);
qtx_result qtxSetUserRport(qtx_id user, int flag);
// Negative: the stack's keep-alive defaults.
qtx_result qtxSetUserKeepAliveTime(qtx_id user, int seconds);
qtx_result qtxSetUserCiscoDevice(qtx_id user, int model, const char* deviceName);
qtx_result qtxSetUserSipOutbound(qtx_id user, int flag);
qtx_result qtxSetUserPrivacy(qtx_id user, int flag);
// mode 4: off; otherwise an expiry below 90 s is -1.
qtx_result qtxSetUserSessionTimers(qtx_id user, int mode, int expirySeconds);
// flag on: a parameter of the Contact URI; off: of the Contact header.
qtx_result qtxAddUserBindingParam(qtx_id user, int flag, const char* name, const char* value);
qtx_result qtxClearUserBindingParams(qtx_id user);
// user -1: every account now and later. Null: -1.
qtx_result qtxSetUserSipInstance(qtx_id user, const char* urn);
qtx_result qtxReplaceUserRegistration(qtx_id user);
qtx_result qtxTerminateUserConnection(qtx_id user);
// -2 switching on for an account without SDES-SRTP.
qtx_result qtxSetUserForceMediasec(qtx_id user, int flag);
}
