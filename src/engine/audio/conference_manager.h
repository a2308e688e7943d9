// audio::ConferenceManager: the face of the engine's conference manager that the call
// managers see (the manager itself, above them, is AudioConferenceManager in
// engine/audio/conference). The call managers hold a weak reference to it and report every
// call they delete, so that the conference that held the call drops it. Reports arrive on
// whichever engine thread deletes the call; the manager then takes only its own lock.
#pragma once

#include "engine/core/api_types.h"

namespace qtx::audio {

class ConferenceManager {
 public:
  virtual ~ConferenceManager() = default;
  // The call is gone: the conference that holds it drops it without posting an event.
  virtual void HandleCallRemoved(qtx_id callId) = 0;
};

}  // namespace qtx::audio
