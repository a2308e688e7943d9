// The plug-in process: the library loader in this process, and the stand-in helper as a real
// child serving a test host over the wire.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/plugins/process/PluginDLL.h"
#include "app/plugins/process/TestPluginHost.h"

using namespace plugin_test;

namespace {

const std::string kHelper = VORLAN_PLUGIN_HELPER;
const std::string kLibrary = VORLAN_TEST_PLUGIN;
const std::string kLibraryNoRing = VORLAN_TEST_PLUGIN_NO_RING;
const std::string kLibraryNoOpen = VORLAN_TEST_PLUGIN_NO_OPEN;

class RecordingSink : public hid::IPluginEventHandler {
 public:
  void OnConnect() override { Add("connect"); }
  void OnOffHook() override { Add("offhook"); }
  void OnOnHook() override { Add("onhook"); }
  void OnDial() override { Add("dial"); }
  void OnInputBufChanged() override { Add("inputbuf"); }
  void OnMute(bool muted) override { Add(muted ? "mute 1" : "mute 0"); }
  void OnHold(bool held) override { Add(held ? "hold 1" : "hold 0"); }
  void OnSpeakerPhone(bool on) override { Add(on ? "speaker 1" : "speaker 0"); }
  void OnMicrophoneVolDown() override { Add("micdown"); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(calls_);
  }

 private:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(s);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(PluginDLL, DeviceEventsReachTheirOperation) {
  struct Row {
    int event;
    unsigned wParam;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {1, 0, {"connect"}},  {2, 0, {"offhook"}}, {3, 0, {"onhook"}},
      {4, 0, {"dial"}},     {8, 2, {"mute 1"}},  {8, 0, {"mute 0"}},
      {10, 1, {"hold 1"}},  {10, 0, {"hold 0"}}, {15, 7, {"speaker 1"}},
      {20, 0, {"micdown"}}, {6, 0, {}},          {0, 0, {}},
      {21, 0, {}},          {-1, 0, {}},
  };
  for (const Row& row : rows) {
    RecordingSink sink;
    hid::DispatchDeviceEvent(row.event, row.wParam, 0, &sink);
    EXPECT_EQ(sink.Take(), row.calls) << "event " << row.event << " wParam " << row.wParam;
  }
}

TEST(PluginDLL, BindsExportsAndClosesOnce) {
  Sandbox box;
  box.Export();
  RecordingSink sink;
  {
    hid::CPluginDLL library(kLibrary, &sink);
    EXPECT_EQ(library.SetRing(1), 0);
    EXPECT_EQ(library.SetHold(1, 0), 0);
    // Not exported by the test library: the fallback answers -1 and calls nothing.
    EXPECT_EQ(library.SetWaitforAnswerMsg("x"), -1);
    EXPECT_EQ(library.Dial("1"), -1);
    hid::CPluginDLL moved(std::move(library));
    EXPECT_FALSE(library.HoldsLibrary());
    EXPECT_TRUE(moved.HoldsLibrary());
    box.RaiseEvent(2, 0);
    const auto end = Clock::now() + kWait;
    std::vector<std::string> seen;
    while (seen.empty() && Clock::now() < end) {
      seen = sink.Take();
      if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, std::vector<std::string>{"offhook"});
  }  // the moved-from binding closes nothing; the holder closes the device once
  EXPECT_EQ(box.Calls(), (std::vector<std::string>{"OpenDevice", "SetRing 1", "SetHold 1 0", "CloseDevice"}));
}

TEST(PluginDLL, RefusesWhatCannotBeLoaded) {
  Sandbox box;
  box.Export();
  RecordingSink sink;
  EXPECT_THROW(hid::CPluginDLL(kLibraryNoOpen, &sink), hid::FailedToLoadDLL);
  EXPECT_THROW(hid::CPluginDLL(box.Log() + ".missing.so", &sink), hid::FailedToLoadDLL);
  {
    hid::CPluginDLL library(kLibraryNoRing, &sink);
    EXPECT_EQ(library.SetRing(1), -1);
    EXPECT_EQ(library.SetMute(1), 0);
  }
  EXPECT_EQ(box.Calls(), (std::vector<std::string>{"OpenDevice", "SetMute 1", "CloseDevice"}));
}

// A child serving the test host, connected and ready.
class PluginProcess : public ::testing::Test {
 protected:
  void Start() {
    pid_ = Spawn(
        kHelper,
        {"--start-plugin-process", "--plugin-id=FirstParty:Test", "--plugin-port=" + std::to_string(host_.Port())},
        box_.Environment());
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(host_.Accept());
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitForExit(pid_);
    }
  }
  std::string Ask(const std::string& text) {
    EXPECT_TRUE(host_.Send(text));
    auto answer = host_.Receive();
    return answer ? Describe(*answer) : "nothing";
  }
  int Exit() {
    int status = WaitForExit(pid_);
    pid_ = -1;
    return status;
  }

  Sandbox box_;
  TestHost host_;
  pid_t pid_ = -1;
};

TEST_F(PluginProcess, AnswersRequestsAsTheyAreCarriedOutOrRefused) {
  Start();
  const std::string lib = "\"" + kLibrary + "\"";
  struct Row {
    std::string request;
    std::string answer;
  };
  const Row rows[] = {
      {Request("h1", "hook", "[true]"), "error:h1:0:General error."},  // before any "start"
      {Request("s0", "start"), "error:s0:0:General error."},
      {Request("s2", "start", "[" + lib + "," + lib + "]"), "error:s2:0:General error."},
      {Request("sx", "start", "[\"" + box_.Log() + ".none.so\"]"), "error:sx:0:General error."},
      {Request("s1", "start", "[" + lib + "]"), "result:s1:false"},
      {Request("s3", "start", "[" + lib + "]"), "error:s3:0:General error."},  // one library at a time
      {Request("h2", "hook", "[true]"), "result:h2:false"},
      {Request("h3", "hook", "[]"), "error:h3:0:General error."},
      {Request("d1", "hold", "[1]"), "result:d1:false"},
      {Request("r1", "ring", "[false]"), "result:r1:false"},
      {Request("m1", "mute", "[true]"), "result:m1:false"},  // served though the host never sends it
      {Request("u1", "dance", "[true]"), "error:u1:0:General error."},
  };
  for (const Row& row : rows) EXPECT_EQ(Ask(row.request), row.answer) << row.request;
  EXPECT_EQ(box_.Calls(),
            (std::vector<std::string>{"OpenDevice", "SetOnHook 1", "SetHold 1 0", "SetRing 0", "SetMute 1"}));
}

TEST_F(PluginProcess, LeavesNotificationsResponsesAndNoiseUnanswered) {
  Start();
  // Two texts in one segment are two messages; what needs no answer gets none, so the next
  // answer is the last request's.
  ASSERT_TRUE(
      host_.Send({Request("", "dance"), "not json", "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"result\":false}",
                  Request("", "hook", "[true]"), Request("a", "ring", "[true]"), Request("b", "ring", "[true]")}));
  auto first = host_.Receive();
  auto second = host_.Receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Describe(*first), "error:a:0:General error.");
  EXPECT_EQ(Describe(*second), "error:b:0:General error.");
}

TEST_F(PluginProcess, TurnsDeviceEventsIntoNotifications) {
  Start();
  ASSERT_EQ(Ask(Request("s", "start", "[\"" + kLibrary + "\"]")), "result:s:false");
  ASSERT_EQ(box_.WaitForCalls(1).size(), 1u);  // the device is open
  struct Row {
    int event;
    unsigned wParam;
    std::string notification;  // empty: nothing is sent
  };
  const Row rows[] = {
      {4, 0, ""},
      {6, 0, ""},
      {0, 0, ""},
      {21, 0, ""},
      {2, 0, "notify:offhook:-"},
      {3, 0, "notify:onhook:-"},
      {8, 2, "notify:mute:[true]"},
      {10, 0, "notify:hold:[false]"},
      {10, 1, "notify:hold:[true]"},
  };
  for (const Row& row : rows) {
    box_.RaiseEvent(row.event, row.wParam);
    if (row.notification.empty()) continue;
    auto message = host_.Receive();
    ASSERT_TRUE(message) << "event " << row.event;
    // The events that send nothing came before: each notification is the one its event asked for.
    EXPECT_EQ(Describe(*message), row.notification) << "event " << row.event;
  }
}

TEST_F(PluginProcess, StopAfterStartEndsTheProcessWithoutAnAnswer) {
  Start();
  ASSERT_EQ(Ask(Request("s", "start", "[\"" + kLibrary + "\"]")), "result:s:false");
  ASSERT_TRUE(host_.Send(Request("t", "stop")));
  EXPECT_FALSE(host_.Receive());
  EXPECT_TRUE(host_.PeerClosed());
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(box_.Calls(), (std::vector<std::string>{"OpenDevice", "SetOnHook 1", "CloseDevice"}));
}

TEST_F(PluginProcess, StopBeforeStartIsRefusedAndTheProcessGoesOn) {
  Start();
  EXPECT_EQ(Ask(Request("t", "stop")), "error:t:0:General error.");
  EXPECT_EQ(Ask(Request("h", "hook", "[true]")), "error:h:0:General error.");
  int status = 0;
  EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0);
}

TEST_F(PluginProcess, EndsWithStatusZeroWhenTheHostGoes) {
  Start();
  ASSERT_EQ(Ask(Request("s", "start", "[\"" + kLibrary + "\"]")), "result:s:false");
  host_.CloseConnection();
  EXPECT_EQ(Exit(), 0);
  // The library is unloaded without putting the device on hook.
  EXPECT_EQ(box_.Calls(), (std::vector<std::string>{"OpenDevice", "CloseDevice"}));
}

TEST(PluginProcessMain, ExitStatusesOfABadStart) {
  TestHost host;
  // A port nobody listens on: taken from a socket closed again.
  int closedPort = 0;
  {
    TestHost gone;
    closedPort = gone.Port();
  }
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  const Row rows[] = {
      {{"--start-plugin-process"}, 8},
      {{"--start-plugin-process", "--plugin-id=x"}, 8},
      {{"--start-plugin-process", "--plugin-port=" + std::to_string(host.Port())}, 9},
      {{"--start-plugin-process", "--plugin-id=x", "--plugin-port=abc"}, 6},
      {{"--start-plugin-process", "--plugin-id=x", "--plugin-port=" + std::to_string(closedPort)}, 6},
  };
  for (const Row& row : rows) {
    pid_t pid = Spawn(kHelper, row.args, {});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForExit(pid), row.status) << ::testing::PrintToString(row.args);
  }
}

TEST(PluginProcessMain, PortDigitsBeforeOtherCharactersAreUsed) {
  TestHost host;
  pid_t pid = Spawn(
      kHelper, {"--start-plugin-process", "--plugin-id=x", "--plugin-port=" + std::to_string(host.Port()) + "x"}, {});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(host.Accept());
  host.CloseConnection();
  EXPECT_EQ(WaitForExit(pid), 0);
}

}  // namespace
