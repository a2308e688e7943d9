// Start-up component of the audio manager: installs device change handling (the process-wide
// handler and the device change detector) while the engine runs, and returns the audio
// manager to its quiet state at engine shutdown. Host's thread, under the lifecycle mutex.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"

namespace qtx::audio {

// Start order: after the codecs, before the call managers that use the audio manager.
inline constexpr int kStageAudioManager = kStageCodecs + 5;

std::unique_ptr<EngineComponent> CreateAudioComponent();

}  // namespace qtx::audio
