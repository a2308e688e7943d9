// Engine entries of SIP video calls: the per-call frame callbacks a call's video stream
// hands decoded pictures to (a video call is made by qtxCallCreateVideo, sip_call_entries.h).
// SIP calls only, under the SIP call manager's mutex. Host threads, under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// The callback (null removes it) and its user data kept on the call and handed to its video
// stream now and to every later one. 0; -1 unknown call; -7 not running.
qtx_result qtxCallSetVideoFrameIYUVCbk(qtx_id call, qtx_slot frameCallback, void* userData);
qtx_result qtxCallSetVideoFrameRAWCbk(qtx_id call, qtx_slot frameCallback, void* userData);
}
