// Registered managers and their start and stop (engine_components.h).
#include "engine/core/engine_components.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/entry_frame.h"

namespace qtx {
namespace {

struct Registration {
  int stage;
  std::string name;
  EngineComponentFactory factory;
};

struct Running {
  std::string name;
  std::unique_ptr<EngineComponent> component;
};

struct Registry {
  std::mutex mutex;                    // registrations and settings
  std::vector<Registration> registered;
  EngineStartSettings settings;
  std::vector<Running> running;        // in start order; touched under the lifecycle mutex
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterEngineComponent(int stage, const char* name, EngineComponentFactory factory) {
  if (factory == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.registered.push_back(Registration{stage, name != nullptr ? name : "", factory});
  std::stable_sort(r.registered.begin(), r.registered.end(),
                   [](const Registration& a, const Registration& b) { return a.stage < b.stage; });
}

void ClearEngineComponents() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.registered.clear();
}

EngineStartSettings GetEngineStartSettings() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.settings;
}

void SetEngineStartSettings(const EngineStartSettings& settings) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.settings = settings;
}

void UpdateEngineStartSettings(const std::function<void(EngineStartSettings&)>& change) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  change(r.settings);
}

namespace detail {

int StartEngineComponents(const EngineStartParams& params) {
  Registry& r = TheRegistry();
  std::vector<Registration> order;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    order = r.registered;
  }
  for (const Registration& reg : order) {
    std::unique_ptr<EngineComponent> component;
    int result = kApiFailure;
    try {
      component = reg.factory();
      if (component) result = component->Start(params);
    } catch (...) {
      result = kApiFailure;
    }
    if (!component || result != 0) {
      QTX_API_LOG(utils::logger::kError, "InitCallManager: " << reg.name << " failed to start, result= " << result);
      StopEngineComponents();
      return kApiFailure;
    }
    r.running.push_back(Running{reg.name, std::move(component)});
  }
  return kApiSuccess;
}

void StopEngineComponents() {
  Registry& r = TheRegistry();
  while (!r.running.empty()) {
    Running last = std::move(r.running.back());
    r.running.pop_back();
    try {
      last.component->Stop();
    } catch (...) {
      QTX_API_LOG(utils::logger::kError, "DestroyCallManager: " << last.name << " failed to stop");
    }
  }
}

void PollEngineComponents() {
  for (auto& running : TheRegistry().running) running.component->OnPoll();
}

int StartProtocolOnComponents(int protocol, int port) {
  for (auto& running : TheRegistry().running) {
    const int result = running.component->StartProtocol(protocol, port);
    if (result != kComponentNotMine) return result;
  }
  return kComponentNotMine;
}

int ProtocolPortOfComponents(int protocol, int* port) {
  for (auto& running : TheRegistry().running) {
    const int result = running.component->ProtocolPort(protocol, port);
    if (result != kComponentNotMine) return result;
  }
  return kComponentNotMine;
}

}  // namespace detail
}  // namespace qtx
