// The conference manager's place in engine start-up: created after the call manager and the
// SIP call manager with both, each of which gets a weak reference to it for its reports of
// deleted calls. Stopped before them (reverse start order): the weak references are detached
// first, so a removal report finds no manager, then every driver is shut down.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"

namespace qtx::audio {

class AudioConferenceManager;

std::unique_ptr<EngineComponent> CreateConferenceComponent();

// The manager of the running engine; null while the engine is not started. The entry guard
// keeps it alive while an entry runs.
AudioConferenceManager* GetConferenceManager();

}  // namespace qtx::audio
