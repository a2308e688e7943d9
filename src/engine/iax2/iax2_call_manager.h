// The call manager of an engine that speaks IAX2: it creates and starts the IAX2 manager
// when the protocol is added (RTSP stays without a manager). Engine start-up makes it
// through the call manager component's factory.
#pragma once

#include <memory>

#include "engine/call/call_manager.h"
#include "engine/core/engine_components.h"

namespace qtx {

class Iax2CallManager : public CallManager {
 protected:
  std::shared_ptr<ProtocolManager> CreateProtocolManager(ProtoType_tag type) override;
  int InitProtocolManager(ProtoType_tag type, ProtocolManager& manager, int port) override;
};

std::unique_ptr<CallManager> MakeIax2CallManager();
// The call manager component with this call manager (stage kStageCallManager).
std::unique_ptr<EngineComponent> CreateIax2CallManagerComponent();

}  // namespace qtx
