// The application thread of rows that run whole jobs: a thread of the test runs the provider
// manager's scheduler, started once per binary; OnAppThread runs work there and waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppThread.h"

namespace app_test {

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
inline const auto* const kSchedulerEnvironment = ::testing::AddGlobalTestEnvironment(new SchedulerEnvironment);

inline void OnAppThread(std::function<void()> work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::atomic<bool> done{false};
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [&] {
        work();
        done.store(true);
      },
      std::chrono::milliseconds(0), 0, u"test");
  ASSERT_TRUE(WaitFor([&] { return done.load(); }, limit));
}

}  // namespace app_test
