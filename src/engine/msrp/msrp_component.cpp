// Creation and destruction of the MSRP manager at engine start and stop (msrp_component.h).
#include "engine/msrp/msrp_component.h"

#include <atomic>
#include <mutex>

#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace qtx {
namespace {

std::atomic<MsrpManager*> g_manager{nullptr};

class MsrpComponent : public EngineComponent {
 public:
  ~MsrpComponent() override { Stop(); }

  int Start(const EngineStartParams&) override {
    SipCallManager* sip = GetSipCallManager();
    if (sip == nullptr || !sip->IsInitialized()) {
      // Without SIP there is no way in for MSRP sessions; the MSRP entries answer that the
      // engine is not running.
      MSRPM_LOG(kError, "MsrpComponent: no SIP call manager running; MSRP stays off");
      return 0;
    }
    manager_ = std::make_unique<MsrpManager>(sip);
    if (manager_->AttachToSip() != 0) {
      manager_.reset();
      return -2;
    }
    sip_ = sip;
    g_manager.store(manager_.get());
    return 0;
  }

  void Stop() override {
    g_manager.store(nullptr);
    manager_.reset();
    sip_ = nullptr;
  }

  void OnPoll() override {
    if (manager_ == nullptr) return;
    // Under the SIP call manager's lock, as every MSRP operation (lock order: SIP, MSRP).
    std::lock_guard lock(sip_->Mutex());
    manager_->PollEvents();
  }

 private:
  std::unique_ptr<MsrpManager> manager_;
  SipCallManager* sip_ = nullptr;  // the engine's, started before this one; not owned
};

}  // namespace

std::unique_ptr<EngineComponent> CreateMsrpComponent() {
  return std::make_unique<MsrpComponent>();
}

MsrpManager* GetMsrpManager() {
  return g_manager.load();
}

}  // namespace qtx
