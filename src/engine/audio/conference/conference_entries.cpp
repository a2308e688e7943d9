// The conference entries (conference_entries.h).
#include "engine/audio/conference/conference_entries.h"

#include "engine/audio/conference/audio_conference_manager.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"

namespace {

using qtx::audio::AudioConferenceManager;

// The frame of every conference entry: the initialised check, then the operation guarded,
// `notInitialized` or `failed` standing for an answer it could not give.
template <typename Fn>
qtx_result WithManager(const char* name, qtx_result notInitialized, qtx_result failed, Fn&& fn) {
  qtx::EngineEntryGuard guard;
  AudioConferenceManager* manager = guard.Held() ? qtx::audio::GetConferenceManager() : nullptr;
  if (manager == nullptr) {
    qtx::api::LogNotInitialized(name, __LINE__);
    return notInitialized;
  }
  return qtx::api::Guarded(name, failed, [&]() -> qtx_result { return fn(*manager); });
}

// Every entry but the two whose answers are not mapped: -7 when not initialised, else the
// operation's result through ToApiResult.
template <typename Fn>
qtx_result Run(const char* name, Fn&& fn) {
  return WithManager(name, qtx::kApiNotInitialized, static_cast<qtx_result>(qtx::kApiFailure),
                     [&](AudioConferenceManager& m) -> qtx_result { return QTX_ENTRY_RESULT(fn(m)); });
}

}  // namespace

extern "C" {

qtx_result qtxCreateConference() {
  // The id itself, not a mapped result.
  return WithManager("CreateConference", -1, -1, [](AudioConferenceManager& m) -> qtx_result {
    return static_cast<qtx_result>(m.Create());
  });
}

qtx_result qtxDestroyConference(qtx_id conference) {
  return Run("DestroyConference", [&](AudioConferenceManager& m) { return m.Destroy(conference); });
}

// A conference mixes from its creation until it is destroyed: nothing to start or stop.
qtx_result qtxStartConference() { return 0; }
qtx_result qtxStopConference() { return 0; }

qtx_result qtxHoldConference(qtx_id conference) {
  return Run("HoldConference", [&](AudioConferenceManager& m) { return m.Hold(conference); });
}

qtx_result qtxUnholdConference(qtx_id conference) {
  return Run("UnholdConference", [&](AudioConferenceManager& m) { return m.Unhold(conference); });
}

qtx_result qtxJoinCallToConference(qtx_id conference, qtx_id call) {
  return Run("JoinCallToConference", [&](AudioConferenceManager& m) { return m.AddCall(conference, call); });
}

qtx_result qtxLeaveCallFromConference(qtx_id conference, qtx_id call) {
  return Run("LeaveCallFromConference", [&](AudioConferenceManager& m) {
    return m.RemoveCall(conference, call, AudioConferenceManager::HoldCall);
  });
}

qtx_result qtxLeaveCallFromConference2(qtx_id conference, qtx_id call, int leaveAction) {
  return Run("LeaveCallFromConference2", [&](AudioConferenceManager& m) {
    return m.RemoveCall(conference, call, static_cast<uint32_t>(leaveAction));
  });
}

qtx_result qtxMuteConferenceParticipant(qtx_id conference, qtx_id call) {
  return Run("MuteConferenceParticipant", [&](AudioConferenceManager& m) { return m.MuteCall(conference, call); });
}

qtx_result qtxUnmuteConferenceParticipant(qtx_id conference, qtx_id call) {
  return Run("UnmuteConferenceParticipant",
             [&](AudioConferenceManager& m) { return m.UnmuteCall(conference, call); });
}

qtx_result qtxIsCallInConference(qtx_id call, qtx_id conference) {
  return WithManager("IsCallInConference", 0, 0, [&](AudioConferenceManager& m) -> qtx_result {
    return m.IsCallAdded(conference, call) ? 1 : 0;
  });
}

qtx_result qtxGetNumberOfCallsInConference(qtx_id conference, uint8_t* count) {
  return Run("GetNumberOfCallsInConference",
             [&](AudioConferenceManager& m) { return m.GetCallCount(conference, count); });
}

qtx_result qtxConferenceMuteLocal(qtx_id conference, int flag) {
  return Run("ConferenceMuteLocal", [&](AudioConferenceManager& m) { return m.MuteLocal(conference, flag != 0); });
}

qtx_result qtxConferenceMuteRemote(qtx_id conference, int flag) {
  return Run("ConferenceMuteRemote",
             [&](AudioConferenceManager& m) { return m.MuteRemote(conference, flag != 0); });
}

}  // extern "C"
