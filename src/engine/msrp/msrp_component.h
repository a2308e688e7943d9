// The MSRP side's place in engine start-up: started after the SIP call manager, it builds
// the MSRP manager over it and attaches it there (msrp_manager.h); stopped before the SIP
// call manager, it detaches and destroys the manager. After every qtxPollEvents drain it lets
// the file transfers move their data. Start and Stop run under the lifecycle mutex.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"

namespace qtx {

class MsrpManager;

// After the SIP call manager, before the IAX2 manager.
constexpr int kStageMsrp = kStageSipCallManager + 5;

std::unique_ptr<EngineComponent> CreateMsrpComponent();

// The manager of the running engine; null while the engine is not started. The start-up
// entries keep it alive while any entry runs, so the pointer is good for one entry's work.
MsrpManager* GetMsrpManager();

}  // namespace qtx
