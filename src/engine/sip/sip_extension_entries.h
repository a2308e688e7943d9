// Engine entries for a REFER received in a call (accept or refuse), video added to or
// removed from a running SIP call, an account's DTMF band, and the host's answer to a
// presence subscription of one of its accounts. Host threads, under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// An IAX2 call takes the request itself; a SIP call's REFER is carried out by a new call,
// whose id is written to newCall. -1 unknown call or no pending REFER.
qtx_result qtxTransferAccept(qtx_id call, qtx_id* newCall);
// A SIP REFER is refused with reasonCode when it is 400..699, else 488.
qtx_result qtxTransferReject(qtx_id call, unsigned reasonCode);
qtx_result qtxCallEnableVideo(qtx_id call);
qtx_result qtxCallDisableVideo(qtx_id call);
// An IAX2 or RTSP account stores the band; a SIP account's calls offer again when it changes.
qtx_result qtxSetUserDtmfBand(qtx_id user, int band);
// status 1 open, 0 closed; -2 for any other status, an unknown or ended subscription.
qtx_result qtxSubscriptionAccept(qtx_id subscription, int status, const char* note);
// reason 0: ended as "rejected", else "deactivated".
qtx_result qtxSubscriptionReject(qtx_id subscription, int reason, int unused);
}
