// The engine's call manager (engine_call_manager.h); runs on the thread that adds the
// protocol, under the call manager's protocol lock.
#include "engine/api/engine_call_manager.h"

#include "engine/call/call_manager_component.h"
#include "engine/call/user_default.h"
#include "engine/rtsp/rtsp_manager.h"

namespace qtx::api {
namespace {

std::unique_ptr<CallManager> MakeEngineCallManager() { return std::make_unique<EngineCallManager>(); }

}  // namespace

std::shared_ptr<ProtocolManager> EngineCallManager::CreateProtocolManager(ProtoType_tag type) {
  if (type != PROTO_RTSP) return Iax2CallManager::CreateProtocolManager(type);
  return std::make_shared<RtspManager>(this, GetDefaultUser());
}

std::unique_ptr<EngineComponent> CreateEngineCallManagerComponent() {
  return CreateCallManagerComponentWith(&MakeEngineCallManager);
}

}  // namespace qtx::api
