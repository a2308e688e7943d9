// The IAX2-speaking call manager (iax2_call_manager.h); runs on the thread that adds the
// protocol, under the call manager's protocol lock.
#include "engine/iax2/iax2_call_manager.h"

#include "engine/call/call_manager_component.h"
#include "engine/call/user_default.h"
#include "engine/iax2/iax2_manager.h"

namespace qtx {

std::shared_ptr<ProtocolManager> Iax2CallManager::CreateProtocolManager(ProtoType_tag type) {
  if (type != PROTO_IAX) return CallManager::CreateProtocolManager(type);
  return std::make_shared<Iax2Manager>(this, GetDefaultUser());
}

int Iax2CallManager::InitProtocolManager(ProtoType_tag type, ProtocolManager& manager, int port) {
  auto* iax = dynamic_cast<Iax2Manager*>(&manager);
  if (type != PROTO_IAX || iax == nullptr) return CallManager::InitProtocolManager(type, manager, port);
  if (port < 0 || port > 65535) return -2;
  return iax->Init(static_cast<uint16_t>(port));
}

std::unique_ptr<CallManager> MakeIax2CallManager() { return std::make_unique<Iax2CallManager>(); }

std::unique_ptr<EngineComponent> CreateIax2CallManagerComponent() {
  return CreateCallManagerComponentWith(&MakeIax2CallManager);
}

}  // namespace qtx
