// Creation and destruction of the SIP call manager at engine start and stop
// (sip_call_manager_component.h). Start and Stop run under the lifecycle mutex.
#include "engine/sip/sip_call_manager_component.h"

#include <atomic>
#include <exception>

#include "engine/core/proto_type.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"

namespace qtx {
namespace {

std::atomic<SipCallManager*> g_manager{nullptr};

class SipCallManagerComponent : public EngineComponent {
 public:
  ~SipCallManagerComponent() override { Stop(); }

  int Start(const EngineStartParams& params) override {
    try {
      manager_ = std::make_unique<SipCallManager>(nullptr, nullptr, params.sipUdpPort, params.settings.sipTcpPort,
                                                  params.settings.sipTlsPort, true);
    } catch (const std::exception& e) {
      SCM_LOG(kError, "SipCallManager: " << e.what());
      return -2;
    }
    g_manager.store(manager_.get());
    return 0;
  }

  void Stop() override {
    g_manager.store(nullptr);
    manager_.reset();
  }

  int ProtocolPort(int protocol, int* port) override {
    if (protocol != PROTO_SIP) return kComponentNotMine;
    if (manager_ == nullptr || !manager_->IsInitialized()) return -7;
    if (port != nullptr) *port = manager_->GetUdpPort();
    return 0;
  }

 private:
  std::unique_ptr<SipCallManager> manager_;
};

}  // namespace

std::unique_ptr<EngineComponent> CreateSipCallManagerComponent() {
  return std::make_unique<SipCallManagerComponent>();
}

SipCallManager* GetSipCallManager() {
  return g_manager.load();
}

}  // namespace qtx
