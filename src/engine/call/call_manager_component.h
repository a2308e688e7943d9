// The call manager's place in engine start-up: qtxInitCallManager creates it first of the
// protocol managers (the SIP call manager is created with it and its default user) and adds
// the IAX2 protocol once the SIP call manager runs; qtxDestroyCallManager shuts it down with
// a 2000 ms grace period before the SIP call manager goes and destroys it last. Start and
// stop run under the lifecycle mutex.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"

namespace qtx {

class CallManager;

// Grace period of the call manager's shutdown when the engine stops.
constexpr int kCallManagerShutdownMs = 2000;

// Makes the call manager that the component runs: a host embedding protocol managers of its
// own hands a factory of its CallManager subclass.
using CallManagerFactory = std::unique_ptr<CallManager> (*)();

// Creates and destroys the call manager (stage kStageCallManager).
std::unique_ptr<EngineComponent> CreateCallManagerComponent();
// The same with the call manager that factory makes.
std::unique_ptr<EngineComponent> CreateCallManagerComponentWith(CallManagerFactory factory);
// Adds PROTO_IAX with the start-up's IAX2 port and shuts the call manager down before the
// SIP call manager is destroyed (stage kStageIax, stopped before the SIP call manager).
std::unique_ptr<EngineComponent> CreateCallManagerProtocolsComponent();

// The call manager of the running engine; null while the engine is not started. The entry
// guard keeps it alive while an entry runs.
CallManager* GetCallManager();

}  // namespace qtx
