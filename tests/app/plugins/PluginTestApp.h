// The application thread of the plug-in rows: a thread of the test runs the provider
// manager's scheduler, started once per binary; OnAppThread runs work there and waits.
#pragma once

#include <atomic>
#include <functional>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppThread.h"
#include "app/plugins/process/TestPluginHost.h"

namespace plugin_test {

inline AppThread* gApp = nullptr;

class SchedulerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto& scheduler = CAPIProviderManager::GetInstance().GetScheduler();
    gApp = new AppThread(scheduler);
    scheduler.Start([] { return gApp->Poke(); });
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().GetScheduler().Stop();
    delete gApp;
  }
};
inline const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SchedulerEnvironment);

inline void OnAppThread(std::function<void()> work) {
  std::atomic<bool> done{false};
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [&] {
        work();
        done.store(true);
      },
      std::chrono::milliseconds(0), 0, u"test");
  ASSERT_TRUE(WaitFor([&] { return done.load(); }, kWait));
}

}  // namespace plugin_test
