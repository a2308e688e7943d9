// Both headset plug-in libraries in a real plug-in process: the host's process control spawns
// the helper program, which loads headlink-rest.so and then headlink-ws.so against the hub and
// WebSocket service stand-ins at their fixed places (this program's own network namespace).
// A thread of the test stands in for the application thread.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include "app/framework/SchedulerThread.h"
#include "app/plugins/ExternalPluginProcessControl.h"
#include "plugins/OwnNetwork.h"
#include "plugins/headlink-rest/HubStandIn.h"
#include "plugins/headlink-ws/ServiceStandIn.h"

namespace {

using Lines = std::vector<std::string>;

const std::u16string kRest = u"" VORLAN_HEADLINK_REST_U;
const std::u16string kWs = u"" VORLAN_HEADLINK_WS_U;

class RecordingHandler : public IExternalPluginEventHandler {
 public:
  void OnOffHook() override { Add("offhook"); }
  void OnOnHook() override { Add("onhook"); }
  void OnMute(bool muted) override { Add(muted ? "mute 1" : "mute 0"); }
  void OnHold(bool held) override { Add(held ? "hold 1" : "hold 0"); }
  Lines WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  void Add(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  Lines calls_;
};

class PluginEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_OWN_NETWORK(); }
  void TearDown() override {
    app_test::OnAppThread([this] { control_.reset(); });
    for (std::thread& t : reapers_) t.join();
  }
  void Start(const std::u16string& library, const std::string& id) {
    app_test::OnAppThread([&] {
      control_ =
          std::make_unique<CExternalPluginProcessControl>(&handler_, library, id, &reapers_, [](const std::string&) {});
    });
    ASSERT_NE(control_, nullptr);
  }
  // Sends "stop" and waits for the helper's end without reaping it (the control's reaper does).
  int StopAndWaitForExit() {
    const pid_t child = control_->GetChild();
    app_test::OnAppThread([this] { control_->StopPlugin(); });
    siginfo_t info{};
    if (::waitid(P_PID, child, &info, WEXITED | WNOWAIT) != 0) return -1;
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }

  RecordingHandler handler_;
  std::vector<std::thread> reapers_;
  std::unique_ptr<CExternalPluginProcessControl> control_;
};

TEST_F(PluginEndToEnd, TheHubLibraryInTheHelperServesTheHost) {
  hubtest::HubStandIn hub;
  ASSERT_TRUE(hub.Listening());
  hub.Script("CallServices/CallEvents", hubtest::EventsReply("[{\"Action\":1}]"));
  Start(kRest, "FirstParty:Rest");
  EXPECT_EQ(handler_.WaitForCalls(1), Lines{"offhook"});
  control_->SetRing(true);
  ASSERT_TRUE(hub.WaitFor("CallServices/IncomingCall", 1));
  // Two more polls: the one event was reported once.
  const size_t polls = hub.Requests().size();
  ASSERT_TRUE(hub.WaitFor("CallServices/CallEvents", polls + 2));
  EXPECT_EQ(handler_.WaitForCalls(1), Lines{"offhook"});
  EXPECT_EQ(StopAndWaitForExit(), 0);
  const Lines commands = hub.Commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[commands.size() - 4].rfind("CallServices/IncomingCall", 0), 0u)
      << ::testing::PrintToString(commands);
  // "stop" puts the device on hook before closing it: the mirror call ends, then the library
  // unregisters and releases its session.
  EXPECT_EQ(Lines(commands.end() - 3, commands.end()),
            (Lines{"CallServices/TerminateCall?name=VorlanPlugin&callID=%7B%22Id%22%3A%221%22%7D",
                   "SessionManager/UnRegister?name=VorlanPlugin",
                   "DeviceServices/Release?sess=" + std::string(hubtest::kSessionA)}));
}

TEST_F(PluginEndToEnd, TheWebSocketLibraryInTheHelperServesTheHost) {
  wstest::ServiceStandIn service;
  ASSERT_TRUE(service.Listening());
  Start(kWs, "FirstParty:Ws");
  ASSERT_EQ(service.WaitFor(0, 2).size(), 2u);  // logged in
  ASSERT_TRUE(service.Send(0, wstest::HeadsetEvent("CallHold")));
  EXPECT_EQ(handler_.WaitForCalls(1), Lines{"hold 1"});
  EXPECT_EQ(StopAndWaitForExit(), 0);
  ASSERT_TRUE(service.WaitForEnd(0));
  const Lines sent = service.WaitFor(0, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], "{\"Event\":\"SPLoggedOut\",\"EventType\":\"Request\"}");
  EXPECT_EQ(sent[3], "{\"Event\":\"TerminateConnection\",\"EventType\":\"Request\"}");
}

}  // namespace
