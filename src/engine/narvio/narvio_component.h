// The transcription client's engine component: it starts with nothing, and the engine's
// shutdown destroys the client's session before the callback table goes, so no request or
// timer task of it outlives the table. A later initialisation works again.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"

namespace qtx::narvio {

// After the call managers and the conference manager: stopped before them.
constexpr int kStageNarvio = 60;

std::unique_ptr<EngineComponent> CreateNarvioComponent();

}  // namespace qtx::narvio
