// The codec registry's place in engine start-up: makes sure the codec implementations are
// registered before the call managers start, and empties the default user's codec list when
// the engine stops so a later start begins from the host's new list.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"

namespace qtx {

std::unique_ptr<EngineComponent> CreateCodecComponent();

}  // namespace qtx
