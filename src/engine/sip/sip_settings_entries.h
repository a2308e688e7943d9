// Engine entries that store one setting of one SIP account: media and signalling switches,
// file transfer, SMS, RTP profile and RTCP feedback, and the account's own SIP headers (the
// MSRP settings are engine/msrp/msrp_account_entries.h). Each finds the account under the
// SIP call manager's mutex. Host's threads.
// Results: 0; -1 unknown or non-SIP account (or a missing text); -7 not started.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// mode 1: SDES-SRTP for new calls.
qtx_result qtxSetUserSrtp(qtx_id user, int mode);
qtx_result qtxSetUserRportMedia(qtx_id user, int flag);
qtx_result qtxSetUserPresenceWinfo(qtx_id user, int flag);
qtx_result qtxSetUserKpmlEnabled(qtx_id user, int flag);
qtx_result qtxSetUserForceRFC3264(qtx_id user, int flag);
qtx_result qtxSetUserSipInfoSymbolic(qtx_id user, int flag);
qtx_result qtxSipUserHeaderDump(qtx_id user, int flag);
// mask 1 (INVITE and the requests of its dialog). -1 forbidden name, -2 a second value of a
// single-valued header.
qtx_result qtxSipUserAddHeader(qtx_id user, const char* name, const char* value);
// name null: every custom header of the account.
qtx_result qtxSipUserClearHeader(qtx_id user, const char* name);
qtx_result qtxSetUserShortCodecNegotiation(qtx_id user, int on);
qtx_result qtxSetUserConnectionPersistence(qtx_id user, int flag);
// -2 when switching on without reliable provisional responses.
qtx_result qtxSetUserPreconditions(qtx_id user, int flag);
qtx_result qtxSetUserFileTransfer(qtx_id user, int flag);
qtx_result qtxSetUserChatSessionBehavior(qtx_id user, int behaviour);
qtx_result qtxSetUserRegisterForSMS(qtx_id user, int flag);
qtx_result qtxSetUserUseSMSCenter(qtx_id user, int flag);
// A SIP URI, or a number that becomes the user part of the account's address. Null: empty.
qtx_result qtxSetUserSMSCenterUri(qtx_id user, const char* uri);
qtx_result qtxSipUserAddHeaderEx(qtx_id user, const char* name, const char* value, int requestMask);
qtx_result qtxSetRTCPFBPermissions(qtx_id user, int permissions);
// Bit 1: the basic RTP profile line; bit 2: the feedback (AVPF) line.
qtx_result qtxSetRTPProfileType(qtx_id user, int profileType);
}
