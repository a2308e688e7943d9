// Engine start-up and shutdown: flags, results and log lines, the registered managers' start
// and stop order, the protocol entries, and entries racing the shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_components.h"
#include "engine/core/engine_lifecycle.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/core/proto_type.h"

namespace {

using qtx::EngineComponent;
using qtx::EngineStartParams;

struct Journal {
  std::mutex mutex;
  std::vector<std::string> steps;
  EngineStartParams lastParams;
  int polls = 0;
  void Add(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(step);
  }
};
Journal* g_journal = nullptr;
int g_failStage = -1;  // stage whose component fails to start

template <int Stage>
class FakeComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams& params) override {
    g_journal->Add("start " + std::to_string(Stage));
    g_journal->lastParams = params;
    return Stage == g_failStage ? -2 : 0;
  }
  void Stop() override { g_journal->Add("stop " + std::to_string(Stage)); }
  void OnPoll() override { ++g_journal->polls; }
  // This fake runs RTSP at port 554 + Stage.
  int StartProtocol(int protocol, int) override {
    return protocol == qtx::PROTO_RTSP ? 0 : qtx::kComponentNotMine;
  }
  int ProtocolPort(int protocol, int* port) override {
    if (protocol != qtx::PROTO_RTSP && protocol != qtx::PROTO_SIP) return qtx::kComponentNotMine;
    *port = 554 + Stage;
    return 0;
  }
};

template <int Stage>
std::unique_ptr<EngineComponent> MakeFake() {
  return std::make_unique<FakeComponent<Stage>>();
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal = &journal_;
    g_failStage = -1;
    qtx::ClearEngineComponents();
    ASSERT_EQ(qtxCreateCallbackTable(44, &table_), 0);
  }
  void TearDown() override {
    if (qtxIsInitialized() == 1) qtxDestroyCallManager();
    qtx::ClearEngineComponents();
    qtxDestroyCallbackTable(table_);
  }

  Journal journal_;
  qtx_slot* table_ = nullptr;
};

TEST_F(LifecycleTest, StartStopResultsAndLines) {
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxIsInitialized(), 0);
  EXPECT_EQ(qtxDestroyCallManager(), -7);
  EXPECT_TRUE(log.Has("DestroyCallManager: Not initialized!"));

  EXPECT_EQ(qtxInitCallManager(nullptr, 5060, 0), -1);
  EXPECT_TRUE(log.Has("InitCallManager: Missing callback table"));
  EXPECT_EQ(qtxIsInitialized(), 0);

  EXPECT_EQ(qtxInitCallManager(table_, 5060, 0), 0);
  EXPECT_TRUE(log.Has("InitCallManager <<<"));
  EXPECT_TRUE(log.Has("InitCallManager: DONE"));
  EXPECT_EQ(qtxIsInitialized(), 1);
  EXPECT_TRUE(qtx::EngineLifecycle::Get().IsDeliveryEnabled());
  EXPECT_EQ(qtxInitCallManager(table_, 5060, 0), -2);
  EXPECT_TRUE(log.Has("InitCallManager: Already initialized!"));

  EXPECT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_TRUE(log.Has("DestroyCallManager: DONE"));
  EXPECT_EQ(qtxIsInitialized(), 0);
  // Shutdown leaves event delivery alone.
  EXPECT_TRUE(qtx::EngineLifecycle::Get().IsDeliveryEnabled());
  EXPECT_EQ(qtxDestroyCallManager(), -7);
}

TEST_F(LifecycleTest, ManagersStartInStageOrderAndStopInReverse) {
  qtx::RegisterEngineComponent(30, "sip", &MakeFake<30>);
  qtx::RegisterEngineComponent(10, "codecs", &MakeFake<10>);
  qtx::RegisterEngineComponent(20, "calls", &MakeFake<20>);
  qtx::EngineStartSettings settings = qtx::GetEngineStartSettings();
  EXPECT_EQ(settings.sipTcpPort, -1);
  EXPECT_EQ(settings.videoBitrate, 256000);
  settings.sipTcpPort = 5061;
  qtx::SetEngineStartSettings(settings);

  ASSERT_EQ(qtxInitCallManager(table_, 5070, 4569), 0);
  EXPECT_EQ(journal_.lastParams.sipUdpPort, 5070);
  EXPECT_EQ(journal_.lastParams.iaxPort, 4569);
  EXPECT_EQ(journal_.lastParams.settings.sipTcpPort, 5061);
  EXPECT_EQ(journal_.lastParams.callbackTable, table_);
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  // A second start creates the managers again.
  ASSERT_EQ(qtxInitCallManager(table_, 5070, 0), 0);
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(journal_.steps, (std::vector<std::string>{"start 10", "start 20", "start 30", "stop 30", "stop 20",
                                                       "stop 10", "start 10", "start 20", "start 30", "stop 30",
                                                       "stop 20", "stop 10"}));
  settings.sipTcpPort = -1;
  qtx::SetEngineStartSettings(settings);
}

TEST_F(LifecycleTest, FailedManagerStartRollsBack) {
  qtx::RegisterEngineComponent(10, "codecs", &MakeFake<10>);
  qtx::RegisterEngineComponent(20, "calls", &MakeFake<20>);
  qtx::RegisterEngineComponent(30, "sip", &MakeFake<30>);
  g_failStage = 20;
  EXPECT_EQ(qtxInitCallManager(table_, 5060, 0), -2);
  EXPECT_EQ(qtxIsInitialized(), 0);
  EXPECT_EQ(journal_.steps, (std::vector<std::string>{"start 10", "start 20", "stop 10"}));
}

TEST_F(LifecycleTest, ProtocolEntries) {
  int port = -1;
  EXPECT_EQ(qtxStartCallManager(qtx::PROTO_SIP, 0), -7);
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_SIP, &port), -7);

  // No manager registered: SIP answers "not available", IAX2 is plainly not running.
  ASSERT_EQ(qtxInitCallManager(table_, 5060, 0), 0);
  EXPECT_EQ(qtxStartCallManager(qtx::PROTO_SIP, 1234), 0);
  EXPECT_EQ(qtxStartCallManager(qtx::PROTO_IAX, 4569), -6);
  EXPECT_EQ(qtxStartCallManager(7, 1), -1);
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_IAX, &port), -2);
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_SIP, &port), -6);
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_NA, &port), -1);
  ASSERT_EQ(qtxDestroyCallManager(), 0);

  qtx::RegisterEngineComponent(24, "rtsp", &MakeFake<24>);
  ASSERT_EQ(qtxInitCallManager(table_, 5060, 0), 0);
  EXPECT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 554), 0);
  EXPECT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 554), 0);
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_RTSP, &port), 0);
  EXPECT_EQ(port, 578);
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_RTSP, nullptr), 0);
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_IAX, &port), -2);

  // The managers are polled after each delivery while the engine runs.
  EXPECT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(journal_.polls, 1);
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(journal_.polls, 1);
}

TEST_F(LifecycleTest, TimedCustomEventsRunOnTheTimerThreadAndGoWithTheEngine) {
  static std::mutex m;
  static std::condition_variable cv;
  static std::thread::id ranOn;
  static int runs = 0;
  runs = 0;
  qtx_custom_fn function = [](void* user) {
    std::lock_guard<std::mutex> lock(m);
    ranOn = std::this_thread::get_id();
    runs += *static_cast<int*>(user);
    cv.notify_all();
  };
  int one = 1;
  EXPECT_EQ(qtxAddTimedCustomEvent(function, &one, 0), -7);

  ASSERT_EQ(qtxInitCallManager(table_, 5060, 0), 0);
  ASSERT_EQ(qtxAddTimedCustomEvent(function, &one, 1), 0);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [] { return runs == 1; }));
    EXPECT_NE(ranOn, std::this_thread::get_id());
  }
  // Pending at shutdown: cancelled with the engine's timers.
  int hundred = 100;
  ASSERT_EQ(qtxAddTimedCustomEvent(function, &hundred, 200), 0);
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(runs, 1);
}

// Entries racing the shutdown: a manager is never stopped or freed while an entry uses it.
std::atomic<bool> g_alive{false};
std::atomic<int> g_usedDead{0};
std::atomic<int> g_calls{0};

class RacyComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams&) override {
    g_alive = true;
    return 0;
  }
  void Stop() override { g_alive = false; }
  int StartProtocol(int protocol, int) override {
    ++g_calls;
    // Stays inside the entry a while, so that a shutdown would catch it midway.
    for (int i = 0; i < 20; ++i) {
      if (!g_alive) ++g_usedDead;
      std::this_thread::yield();
    }
    return state_ == 7 ? 0 : -2;  // a freed component would be read here
  }

 private:
  int state_ = 7;
};

TEST_F(LifecycleTest, EntriesRacingShutdownNeverUseStoppedManagers) {
  qtx::RegisterEngineComponent(20, "racy", [] { return std::unique_ptr<EngineComponent>(new RacyComponent); });
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(qtxInitCallManager(table_, 5060, 0), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
      callers.emplace_back([&stop] {
        while (!stop) {
          const qtx_result r = qtxStartCallManager(qtx::PROTO_RTSP, 554);
          EXPECT_TRUE(r == 0 || r == -7) << r;
        }
      });
    }
    while (g_calls < 3 * (round + 1)) std::this_thread::yield();
    ASSERT_EQ(qtxDestroyCallManager(), 0);
    stop = true;
    for (auto& c : callers) c.join();
  }
  EXPECT_EQ(g_usedDead, 0);
}

// A host callback run from inside an entry cannot shut the engine down under that entry.
class ReentrantComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams&) override { return 0; }
  void Stop() override {}
  int StartProtocol(int, int) override { return static_cast<int>(qtxDestroyCallManager()); }
};

TEST_F(LifecycleTest, ShutdownFromInsideAnEntryIsRefused) {
  qtx::RegisterEngineComponent(20, "reentrant", [] { return std::unique_ptr<EngineComponent>(new ReentrantComponent); });
  ASSERT_EQ(qtxInitCallManager(table_, 5060, 0), 0);
  EXPECT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 554), -2);
  EXPECT_EQ(qtxIsInitialized(), 1);
  EXPECT_EQ(qtxDestroyCallManager(), 0);
}

}  // namespace
