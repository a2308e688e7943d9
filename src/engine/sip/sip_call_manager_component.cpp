// Creation and destruction of the SIP call manager at engine start and stop
// (sip_call_manager_component.h). Start and Stop run under the lifecycle mutex.
#include "engine/sip/sip_call_manager_component.h"

#include <atomic>
#include <exception>

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/user_default.h"
#include "engine/core/proto_type.h"
#include "engine/sip/contents/engine_bodies.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/video_entries.h"

namespace qtx {
namespace {

std::atomic<SipCallManager*> g_manager{nullptr};

class SipCallManagerComponent : public EngineComponent {
 public:
  ~SipCallManagerComponent() override { Stop(); }

  int Start(const EngineStartParams& params) override {
    StartEngineBodies({params.settings.kpmlMaxRepetition, params.settings.kpmlMaxDigitMapLength});
    callManager_ = GetCallManager();
    std::shared_ptr<UserDefault> userDefault = callManager_ != nullptr ? callManager_->GetDefaultUser() : nullptr;
    try {
      manager_ = std::make_unique<SipCallManager>(callManager_, std::move(userDefault), params.sipUdpPort,
                                                  params.settings.sipTcpPort, params.settings.sipTlsPort, true);
    } catch (const std::exception& e) {
      SCM_LOG(kError, "SipCallManager: " << e.what());
      return -2;
    }
    // The video defaults the host stored before start-up.
    manager_->SetVideoCallback(params.settings.videoFrameCallback);
    manager_->SetVideoResolution(VideoResolutionFromSettings(params.settings));
    manager_->SetVideoBitrate(params.settings.videoBitrate);
    if (callManager_ != nullptr) callManager_->SetSipCallManager(manager_.get());
    g_manager.store(manager_.get());
    return 0;
  }

  void Stop() override {
    g_manager.store(nullptr);
    // Detached first: a network-change step still running finishes with it, none starts after.
    if (callManager_ != nullptr && manager_ != nullptr) callManager_->SetSipCallManager(nullptr);
    manager_.reset();
    callManager_ = nullptr;
  }

  int ProtocolPort(int protocol, int* port) override {
    if (protocol != PROTO_SIP) return kComponentNotMine;
    if (manager_ == nullptr || !manager_->IsInitialized()) return -7;
    if (port != nullptr) *port = manager_->GetUdpPort();
    return 0;
  }

 private:
  std::unique_ptr<SipCallManager> manager_;
  CallManager* callManager_ = nullptr;  // the engine's, created before this one; not owned
};

}  // namespace

std::unique_ptr<EngineComponent> CreateSipCallManagerComponent() {
  return std::make_unique<SipCallManagerComponent>();
}

SipCallManager* GetSipCallManager() {
  return g_manager.load();
}

}  // namespace qtx
