// Engine entries that store one MSRP setting of one SIP account (msrp_account_settings.h):
// MSRP on or off, MSRP forced for chats, the relay and its credentials, the chat accept
// types. Each checks the account under the SIP call manager's mutex, then stores the value
// in the MSRP manager's record of the account. Host's threads.
// Results: 0; -1 unknown or non-SIP account (or a missing text); -7 not started.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxSetUserMsrp(qtx_id user, int flag);
qtx_result qtxSetUserEnableMsrpRelay(qtx_id user, int flag);
// New MSRP calls of the account run over TLS.
qtx_result qtxSetUserEnableMsrpTls(qtx_id user, int flag);
qtx_result qtxSetUserMsrpRelayUri(qtx_id user, const char* uri);
qtx_result qtxSetUserMsrpRelayAuthUsername(qtx_id user, const char* name);
qtx_result qtxSetUserMsrpRelayPassword(qtx_id user, const char* password);
// The account's chat accept types (defaults text/plain, text/*, composing, message/CPIM).
qtx_result qtxClearUserChatAcceptTypes(qtx_id user);
// Accepted directly, merged by type ignoring case; -1 for an empty type or one holding
// blanks or control characters.
qtx_result qtxAddUserChatAcceptType(qtx_id user, const char* mimeType, int flag);
qtx_result qtxAddUserChatComposingNotifications(qtx_id user, int flag);
qtx_result qtxSetUserForceMsrpForChat(qtx_id user, int flag);
}
