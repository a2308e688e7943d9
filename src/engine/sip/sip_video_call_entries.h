// Engine entries of SIP video calls: a call offering audio and video, and the per-call
// frame callbacks its video stream hands decoded pictures to. SIP accounts only; each
// entry works under the SIP call manager's mutex. Host threads, under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// As qtxCallCreate for a SIP account, with a video line in the offer. 0 and the call's id
// (also when the call fails at once: its creation and failure events follow); -1 null
// callee, unknown account or empty target; -7 not running.
qtx_result qtxCallCreateVideo(qtx_id user, const char* callee, qtx_id* call);
// The callback (null removes it) and its user data kept on the call and handed to its video
// stream now and to every later one. 0; -1 unknown call; -7 not running.
qtx_result qtxCallSetVideoFrameIYUVCbk(qtx_id call, qtx_slot frameCallback, void* userData);
qtx_result qtxCallSetVideoFrameRAWCbk(qtx_id call, qtx_slot frameCallback, void* userData);
}
