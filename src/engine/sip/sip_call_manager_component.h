// The SIP call manager's place in engine start-up: qtxInitCallManager creates it with the
// SIP UDP port and the stored TCP/TLS ports, qtxDestroyCallManager destroys it. The entries
// reach the running manager through GetSipCallManager.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"

namespace qtx {

class SipCallManager;

std::unique_ptr<EngineComponent> CreateSipCallManagerComponent();

// The manager of the running engine; null while the engine is not started. The start-up
// entries keep it alive while any entry runs, so the pointer is good for one entry's work.
SipCallManager* GetSipCallManager();

}  // namespace qtx
