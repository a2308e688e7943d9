// The call manager of the whole engine: the IAX2 call manager that also makes the RTSP
// manager when PROTO_RTSP is added. It lives here because it makes the managers of two
// protocol libraries that never link each other. Engine start-up makes it through the call
// manager component's factory.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"
#include "engine/iax2/iax2_call_manager.h"

namespace qtx::api {

class EngineCallManager : public Iax2CallManager {
 protected:
  // RTSP needs no start-up step: InitProtocolManager is not called for it.
  std::shared_ptr<ProtocolManager> CreateProtocolManager(ProtoType_tag type) override;
};

// The call manager component with this call manager (stage kStageCallManager).
std::unique_ptr<EngineComponent> CreateEngineCallManagerComponent();

}  // namespace qtx::api
