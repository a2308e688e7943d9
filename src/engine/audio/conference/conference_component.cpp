// Creation and destruction of the conference manager at engine start and stop
// (conference_component.h). Start and Stop run under the lifecycle mutex.
#include "engine/audio/conference/conference_component.h"

#include <atomic>

#include "engine/audio/audio_log.h"
#include "engine/audio/conference/audio_conference_manager.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace qtx::audio {
namespace {

std::atomic<AudioConferenceManager*> g_manager{nullptr};

class ConferenceComponent : public EngineComponent {
 public:
  ~ConferenceComponent() override { Stop(); }

  int Start(const EngineStartParams&) override {
    callManager_ = GetCallManager();
    sipCallManager_ = GetSipCallManager();
    manager_ = std::make_shared<AudioConferenceManager>(sipCallManager_, callManager_);
    if (callManager_ != nullptr) callManager_->SetConferenceManager(manager_);
    if (sipCallManager_ != nullptr) sipCallManager_->SetConferenceManager(manager_);
    g_manager.store(manager_.get());
    return 0;
  }

  void Stop() override {
    g_manager.store(nullptr);
    if (!manager_) return;
    // Detached first: a removal report from either call manager then reaches nothing.
    if (callManager_ != nullptr) callManager_->SetConferenceManager(nullptr);
    if (sipCallManager_ != nullptr) sipCallManager_->SetConferenceManager(std::weak_ptr<ConferenceManager>());
    manager_.reset();  // shuts every driver down
    callManager_ = nullptr;
    sipCallManager_ = nullptr;
  }

 private:
  std::shared_ptr<AudioConferenceManager> manager_;
  CallManager* callManager_ = nullptr;        // not owned
  SipCallManager* sipCallManager_ = nullptr;  // not owned
};

}  // namespace

std::unique_ptr<EngineComponent> CreateConferenceComponent() { return std::make_unique<ConferenceComponent>(); }

AudioConferenceManager* GetConferenceManager() { return g_manager.load(); }

}  // namespace qtx::audio
