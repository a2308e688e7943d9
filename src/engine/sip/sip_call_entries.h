// Engine entries that act on one call: creation, ringing, answering, hold, hang-up, DTMF,
// transfers, mute, mix type, music on hold, refresh and recording. IAX2 and RTSP calls are
// the call manager's, SIP calls the SIP call manager's; each entry finds its call in the
// first, then in the second, and calls a SIP call only under the SIP call manager's mutex.
// Called on the host's threads under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// 0 and the new call's id; for a SIP account also when the call fails at once (its
// creation and failure events follow). -1 null callee, unknown account or empty target.
qtx_result qtxCallCreate(qtx_id user, const char* callee, qtx_id* call);
// As qtxCallCreate for a SIP account, with a video line in the offer (SIP accounts only).
qtx_result qtxCallCreateVideo(qtx_id user, const char* callee, qtx_id* call);
qtx_result qtxCallRinging(qtx_id call);
qtx_result qtxCallAccept(qtx_id call);
// An unanswered incoming SIP call is turned down with 486.
qtx_result qtxCallHangup(qtx_id call);
qtx_result qtxCallHold(qtx_id call);
qtx_result qtxCallUnhold(qtx_id call);
qtx_result qtxUnattendedCallTransfer(qtx_id call, const char* target);
// Both calls of one manager; -2 for one call of each.
qtx_result qtxAttendedCallTransfer(qtx_id call, qtx_id otherCall);
qtx_result qtxCallSendDtmf(qtx_id call, int dtmfCode);
qtx_result qtxCallOpenFile(qtx_id call, const char* fileName, int recording);
qtx_result qtxCallStartRecordInFile(qtx_id call);
qtx_result qtxCallStopRecordInFile(qtx_id call);
qtx_result qtxCallCloseFile(qtx_id call);
qtx_result qtxCallConfigureRecordInFile(qtx_id call, int format);
qtx_result qtxCallRefresh(qtx_id call);
qtx_result qtxCallMuteLocal(qtx_id call, int flag);
qtx_result qtxCallMuteRemote(qtx_id call, int flag);
qtx_result qtxSetCallMixType(qtx_id call, int mixType);
qtx_result qtxSetCallMusicService(qtx_id call, int flag);
// -4: no monitored dialog is known.
qtx_result qtxTakeCall(qtx_id user, qtx_id peerDialog, qtx_id* call);
}
