// The conference entries (conference_entries.h).
#include "engine/audio/conference/conference_entries.h"

#include "engine/audio/conference/audio_conference_manager.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"

namespace {

using qtx::audio::AudioConferenceManager;

// The frame of every conference entry but the two whose answers are not mapped: the
// initialised check (-7), then the operation's result through ToApiResult.
template <typename Fn>
qtx_result Run(const char* name, Fn&& fn) {
  qtx::EngineEntryGuard guard;
  AudioConferenceManager* manager = guard.Held() ? qtx::audio::GetConferenceManager() : nullptr;
  if (manager == nullptr) {
    qtx::api::LogNotInitialized(name, __LINE__);
    return qtx::kApiNotInitialized;
  }
  return qtx::api::Guarded(name, static_cast<qtx_result>(qtx::kApiFailure),
                           [&]() -> qtx_result { return QTX_ENTRY_RESULT(fn(*manager)); });
}

}  // namespace

extern "C" {

qtx_result qtxCreateConference() {
  qtx::EngineEntryGuard guard;
  AudioConferenceManager* manager = guard.Held() ? qtx::audio::GetConferenceManager() : nullptr;
  if (manager == nullptr) {
    qtx::api::LogNotInitialized("CreateConference", __LINE__);
    return -1;
  }
  // The id itself, not a mapped result.
  return qtx::api::Guarded("CreateConference", static_cast<qtx_result>(-1),
                           [&]() -> qtx_result { return static_cast<qtx_result>(manager->Create()); });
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
  qtx::EngineEntryGuard guard;
  AudioConferenceManager* manager = guard.Held() ? qtx::audio::GetConferenceManager() : nullptr;
  if (manager == nullptr) {
    qtx::api::LogNotInitialized("IsCallInConference", __LINE__);
    return 0;
  }
  return qtx::api::Guarded("IsCallInConference", static_cast<qtx_result>(0), [&]() -> qtx_result {
    return manager->IsCallAdded(conference, call) ? 1 : 0;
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
