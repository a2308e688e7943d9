// Engine entries that set or read one value of an account of any protocol: the registration
// time, the flag word, the call defaults that new calls copy (mix type, music on hold, IPv4,
// automatic rejection, RTP collision handling, DTMF playback) and the account's codec list.
// The call manager's IAX2 and RTSP accounts are looked up first, then the SIP accounts.
// Host's threads. Results: 0; -1 unknown account (or a missing out pointer); -7 not started.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// Values below 20 s store 20.
qtx_result qtxSetUserRegistrationTime(qtx_id user, int seconds);
// The expiry the registrar granted; 0 before any answer.
qtx_result qtxGetUserRegistrationTime(qtx_id user, int* seconds);
qtx_result qtxSetUserFlags(qtx_id user, int bits);
qtx_result qtxResetUserFlags(qtx_id user, int bits);
// 0 both, 1 left, 2 right; other values are stored as given.
qtx_result qtxSetUserMixType(qtx_id user, int mixType);
// user -1: the default account, the parent of IAX2 and RTSP accounts made later.
qtx_result qtxSetUserMusicService(qtx_id user, int flag);
qtx_result qtxSetUserForceIPv4(qtx_id user, int flag);
// 0: incoming calls are never rejected automatically.
qtx_result qtxSetUserCallAutoRejectTimeout(qtx_id user, unsigned seconds);
qtx_result qtxSetUserRtpCollisionState(qtx_id user, int state);
qtx_result qtxSetUserDtmfAutoplay(qtx_id user, int mode);
// -2 for a codec without a default profile; codec 32 brings codec 44 first.
qtx_result qtxAddUserCodec(qtx_id user, int codecId);
qtx_result qtxClearUserCodecList(qtx_id user);
// -2 for a bit rate out of range or an option the codec lacks; the values before it stay.
qtx_result qtxSetUserCodecParameters(qtx_id user, int codecId, int bitrate, int dtx, int vbr);
qtx_result qtxSetVideoFMTPEnabled(qtx_id user, int enabled);
}
