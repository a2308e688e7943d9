// Creation, protocol start-up, shutdown and destruction of the call manager at engine start
// and stop (call_manager_component.h).
#include "engine/call/call_manager_component.h"

#include <atomic>

#include "engine/call/call_manager.h"
#include "engine/core/proto_type.h"

namespace qtx {
namespace {

// Non-owning link between the two components: CallManagerComponent owns the manager and sets this
// pointer, while CallManagerProtocolsComponent and GetCallManager only load it. The atomic
// protects the pointer value, not the object's lifetime.
std::atomic<CallManager*> g_manager{nullptr};

bool IsOtherProtocol(int protocol) {
  return protocol == PROTO_IAX || protocol == PROTO_RTSP;
}

std::unique_ptr<CallManager> MakeCallManager() {
  return std::make_unique<CallManager>();
}

class CallManagerComponent : public EngineComponent {
 public:
  explicit CallManagerComponent(CallManagerFactory factory) : factory_(factory) {}
  // Stop may already have run; repeating it only clears pointers that are null by then.
  ~CallManagerComponent() override { Stop(); }

  int Start(const EngineStartParams& params) override {
    manager_ = factory_();
    if (!manager_) return -2;
    manager_->SetVideoCallback(params.settings.videoFrameCallback);
    // Published last, so a reader that sees the manager also finds its video callback set.
    g_manager.store(manager_.get());
    return 0;
  }

  void Stop() override {
    // Unpublished before destruction, so a later load gets null instead of a dying object.
    g_manager.store(nullptr);
    manager_.reset();
  }

  int StartProtocol(int protocol, int port) override {
    // The protocol is checked first, so a foreign one gets kComponentNotMine even when no manager
    // exists, where PROTO_IAX gets -7.
    if (!IsOtherProtocol(protocol)) return kComponentNotMine;
    if (!manager_) return -7;
    return manager_->AddProtocol(static_cast<ProtoType_tag>(protocol), port);
  }

  int ProtocolPort(int protocol, int* port) override {
    if (!IsOtherProtocol(protocol)) return kComponentNotMine;
    if (!manager_) return -7;
    std::shared_ptr<ProtocolManager> running;
    if (!manager_->GetProtocolManager(static_cast<ProtoType_tag>(protocol), running)) return -2;
    // A null port turns this into a pure check for whether the protocol is present.
    if (port != nullptr) *port = running->GetPort();
    return 0;
  }

 private:
  CallManagerFactory factory_;
  std::unique_ptr<CallManager> manager_;
};

class CallManagerProtocolsComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams& params) override {
    CallManager* manager = g_manager.load();
    // A failing IAX2 start does not fail the engine's: the host asks whether it runs.
    if (manager != nullptr && params.iaxPort != 0) manager->AddProtocol(PROTO_IAX, params.iaxPort);
    return 0;
  }

  void Stop() override {
    // Must run before CallManagerComponent::Stop, which nulls the pointer; after that the orderly
    // shutdown would be skipped.
    CallManager* manager = g_manager.load();
    if (manager != nullptr) manager->Shutdown(kCallManagerShutdownMs);
  }
};

}  // namespace

std::unique_ptr<EngineComponent> CreateCallManagerComponent() {
  return CreateCallManagerComponentWith(&MakeCallManager);
}

std::unique_ptr<EngineComponent> CreateCallManagerComponentWith(CallManagerFactory factory) {
  // A null factory falls back to the plain CallManager.
  return std::make_unique<CallManagerComponent>(factory != nullptr ? factory : &MakeCallManager);
}

std::unique_ptr<EngineComponent> CreateCallManagerProtocolsComponent() {
  return std::make_unique<CallManagerProtocolsComponent>();
}

CallManager* GetCallManager() {
  return g_manager.load();
}

}  // namespace qtx
