// The conference entries of the engine function table: thin forwards to the conference
// manager (audio_conference_manager.h) on the caller's thread.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxCreateConference();
qtx_result qtxDestroyConference(qtx_id conference);
qtx_result qtxStartConference();
qtx_result qtxStopConference();
qtx_result qtxHoldConference(qtx_id conference);
qtx_result qtxUnholdConference(qtx_id conference);
qtx_result qtxJoinCallToConference(qtx_id conference, qtx_id call);
qtx_result qtxLeaveCallFromConference(qtx_id conference, qtx_id call);
qtx_result qtxLeaveCallFromConference2(qtx_id conference, qtx_id call, int leaveAction);
qtx_result qtxMuteConferenceParticipant(qtx_id conference, qtx_id call);
qtx_result qtxUnmuteConferenceParticipant(qtx_id conference, qtx_id call);
qtx_result qtxIsCallInConference(qtx_id call, qtx_id conference);
qtx_result qtxGetNumberOfCallsInConference(qtx_id conference, uint8_t* count);
qtx_result qtxConferenceMuteLocal(qtx_id conference, int flag);
qtx_result qtxConferenceMuteRemote(qtx_id conference, int flag);
}
