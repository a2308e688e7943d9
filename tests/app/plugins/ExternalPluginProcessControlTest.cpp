// The host's end of a plug-in process, against the stand-in helper and the test library as
// real children; a thread of the test stands in for the application thread.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "app/plugins/ExternalPluginProcessControl.h"
#include "app/plugins/PluginTestApp.h"
#include "app/plugins/process/TestPluginHost.h"
#include "peer/peer_port.h"

using namespace plugin_test;

namespace {

const std::u16string kLibrary = u"" VORLAN_TEST_PLUGIN_U;

class RecordingHandler : public IExternalPluginEventHandler {
 public:
  void OnOffHook() override { Add("offhook"); }
  void OnOnHook() override { Add("onhook"); }
  void OnMute(bool muted) override { Add(muted ? "mute 1" : "mute 0"); }
  void OnHold(bool held) override { Add(held ? "hold 1" : "hold 0"); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> WaitForCalls(size_t count) {
    WaitFor([&] { return Calls().size() >= count; }, kWait);
    return Calls();
  }
  std::thread::id LastThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(s);
    thread_ = std::this_thread::get_id();
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::thread::id thread_;
};

class ProcessControl : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Export();
    ::unsetenv("VORLAN_TEST_HELPER_HOLD");
    ::unsetenv("VORLAN_TEST_HELPER_TERM");
  }
  void TearDown() override {
    control_.reset();
    for (std::thread& t : reapers_) t.join();
    ::unsetenv("VORLAN_TEST_HELPER_HOLD");
    ::unsetenv("VORLAN_TEST_HELPER_TERM");
  }
  void Create(int startPort = -1) {
    control_ = std::make_unique<CExternalPluginProcessControl>(
        &handler_, kLibrary, "FirstParty:Test", &reapers_,
        [this](const std::string& id) {
          std::lock_guard<std::mutex> lock(mutex_);
          failures_.push_back(id);
        },
        startPort);
  }
  // Creates the control with its helper held before it connects; Release lets it go on.
  void CreateHeld() {
    hold_ = box_.Fifo() + ".hold";
    ASSERT_EQ(::mkfifo(hold_.c_str(), 0600), 0);
    ::setenv("VORLAN_TEST_HELPER_HOLD", hold_.c_str(), 1);
    Create();
  }
  void Release() {
    int fd = ::open(hold_.c_str(), O_WRONLY | O_CLOEXEC);
    (void)!::write(fd, "x", 1);
    ::close(fd);
    ::unlink(hold_.c_str());
  }
  std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  void DestroyAndReap() {
    control_.reset();
    for (std::thread& t : reapers_) t.join();
    reapers_.clear();
  }

  Sandbox box_;
  RecordingHandler handler_;
  std::vector<std::thread> reapers_;
  std::unique_ptr<CExternalPluginProcessControl> control_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
  std::string hold_;
};

TEST_F(ProcessControl, StartsThePluginAndForwardsCallState) {
  Create();
  EXPECT_GE(control_->GetPort(), CExternalPluginProcessControl::kFirstPortLow);
  EXPECT_LE(control_->GetPort(), CExternalPluginProcessControl::kFirstPortHigh + 36);
  ASSERT_EQ(box_.WaitForCalls(1), std::vector<std::string>{"OpenDevice"});
  control_->SetHook(true);  // off hook goes as "hook" [false]
  control_->SetHook(false);
  control_->SetRing(true);
  control_->SetHold(true);
  EXPECT_EQ(box_.WaitForCalls(5),
            (std::vector<std::string>{"OpenDevice", "SetOnHook 0", "SetOnHook 1", "SetRing 1", "SetHold 1 0"}));
  const pid_t child = control_->GetChild();
  DestroyAndReap();
  // "stop" put the device on hook and closed it; the process was reaped.
  EXPECT_EQ(box_.Calls().back(), "CloseDevice");
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_TRUE(Failures().empty());
}

TEST_F(ProcessControl, SendsNothingBeforeTheConnection) {
  CreateHeld();
  EXPECT_FALSE(control_->SetRing(true));
  EXPECT_FALSE(control_->SetHook(true));
  Release();
  ASSERT_EQ(box_.WaitForCalls(1), std::vector<std::string>{"OpenDevice"});
  control_->SetHold(false);
  EXPECT_EQ(box_.WaitForCalls(2), (std::vector<std::string>{"OpenDevice", "SetHold 0 0"}));
}

TEST_F(ProcessControl, NotificationsReachTheHandlerOnTheApplicationThread) {
  Create();
  ASSERT_EQ(box_.WaitForCalls(1).size(), 1u);
  std::thread::id app;
  OnAppThread([&] { app = std::this_thread::get_id(); });
  for (auto [event, wParam] : std::vector<std::pair<int, unsigned>>{{2, 0}, {3, 0}, {8, 1}, {10, 0}, {10, 2}})
    box_.RaiseEvent(event, wParam);
  EXPECT_EQ(handler_.WaitForCalls(5), (std::vector<std::string>{"offhook", "onhook", "mute 1", "hold 0", "hold 1"}));
  EXPECT_EQ(handler_.LastThread(), app);
}

TEST_F(ProcessControl, AKilledPluginIsReportedOnceAndReaped) {
  Create();
  ASSERT_EQ(box_.WaitForCalls(1).size(), 1u);
  const pid_t child = control_->GetChild();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return !Failures().empty(); }, kWait));
  // A further turn of the control's loop reports nothing more.
  OnAppThread([] {});
  control_->SetRing(true);
  OnAppThread([] {});
  EXPECT_EQ(Failures(), std::vector<std::string>{"FirstParty:Test"});
  OnAppThread([&] { control_.reset(); });
  for (std::thread& t : reapers_) t.join();
  reapers_.clear();
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);  // no zombie left
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessControl, ASecondConnectionAndAStrangersAreClosedAtOnce) {
  CreateHeld();
  // A connection from another user comes first and must not take the plug-in's place.
  if (::geteuid() == 0) {
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const int port = control_->GetPort();
    pid_t stranger = ::fork();
    if (stranger == 0) {
      if (::setuid(nobody->pw_uid) != 0) ::_exit(3);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
      pollfd p{fd, POLLIN, 0};
      char byte;
      // Closed at once: end of stream, and nothing was sent to it.
      if (::poll(&p, 1, 20000) != 1 || ::recv(fd, &byte, 1, 0) != 0) ::_exit(5);
      ::_exit(0);
    }
    ASSERT_GT(stranger, 0);
    EXPECT_EQ(WaitForExit(stranger), 0);
  }
  Release();
  ASSERT_EQ(box_.WaitForCalls(1), std::vector<std::string>{"OpenDevice"});
  // A second connection of this user, once the plug-in's is up.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(control_->GetPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  pollfd p{fd, POLLIN, 0};
  char byte;
  EXPECT_EQ(::poll(&p, 1, 20000), 1);
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
  control_->SetRing(true);
  EXPECT_EQ(box_.WaitForCalls(2), (std::vector<std::string>{"OpenDevice", "SetRing 1"}));
}

TEST_F(ProcessControl, ConnectionsOfAnotherUidNeverCount) {
  CreateHeld();
  control_->SetExpectedPeerUid(::geteuid() + 1);
  Release();
  // The helper's own connection is a stranger's now: closed, so the process ends by itself.
  const pid_t child = control_->GetChild();
  ASSERT_TRUE(WaitFor(
      [&] {
        siginfo_t i{};
        return ::waitid(P_PID, child, &i, WEXITED | WNOHANG | WNOWAIT) == 0 && i.si_pid == child;
      },
      kWait));
  EXPECT_TRUE(box_.Calls().empty());
  EXPECT_FALSE(control_->SetRing(true));
}

TEST_F(ProcessControl, ANotificationRacingDestructionIsDropped) {
  Create();
  ASSERT_EQ(box_.WaitForCalls(1).size(), 1u);
  gApp->RefusePokes(true);
  const int pokes = gApp->Pokes();
  box_.RaiseEvent(2, 0);
  // The notification's job is queued (the scheduler asked for the application thread).
  EXPECT_TRUE(WaitFor([&] { return gApp->Pokes() > pokes; }, kWait));
  control_.reset();  // this thread stands in for the application thread meanwhile
  gApp->RefusePokes(false);
  OnAppThread([] {});
  EXPECT_TRUE(handler_.Calls().empty());
}

// The id a request of the control carries; empty when the text has none.
std::string RequestId(const std::string& message) {
  json_error_t error;
  json_t* root = json_loads(message.c_str(), 0, &error);
  std::string id;
  if (json_t* value = root ? json_object_get(root, "id") : nullptr; json_is_string(value))
    id = json_string_value(value);
  json_decref(root);
  return id;
}

std::string Answer(const std::string& id) { return "{\"jsonrpc\":\"2.0\",\"id\":\"" + id + "\",\"result\":true}"; }

std::string Refusal(const std::string& id) {
  return "{\"jsonrpc\":\"2.0\",\"id\":\"" + id + "\",\"error\":{\"code\":-32000,\"message\":\"busy\"}}";
}

TEST_F(ProcessControl, UnansweredRequestsAreDroppedAfterAMinute) {
  // The helper stays held; the test takes the plug-in process's place on the wire, so it
  // decides which requests are answered and how.
  CreateHeld();
  auto seconds = std::make_shared<std::atomic<int>>(0);
  const auto origin = std::chrono::steady_clock::now();
  control_->SetClock([seconds, origin] { return origin + std::chrono::seconds(seconds->load()); });
  TestHost peer;
  ASSERT_TRUE(peer.Connect(control_->GetPort()));
  auto outstanding = [&] {
    std::vector<std::string> ids;
    for (const CVariant& id : control_->GetOutstandingIds()) ids.push_back(U16ToUTF8(id.GetText()));
    return ids;
  };
  auto isOutstanding = [&](const std::string& id) {
    const std::vector<std::string> ids = outstanding();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // The next request on the wire, once the control has recorded it (the worker records
  // "start" itself, maybe after its write).
  auto next = [&](const std::string& method) {
    std::optional<std::string> message = peer.Receive();
    if (!message) return std::string();
    EXPECT_EQ(Describe(*message).rfind("notify:" + method + ":", 0), 0u) << *message;
    const std::string id = RequestId(*message);
    EXPECT_TRUE(WaitFor([&] { return isOutstanding(id); }, kWait)) << method;
    return id;
  };

  const std::string start = next("start");  // at 0 s, never answered
  ASSERT_FALSE(start.empty());
  ASSERT_TRUE(control_->SetRing(true));
  const std::string refused = next("ring");  // at 0 s, answered with an error
  ASSERT_TRUE(control_->SetHold(true));
  const std::string answered = next("hold");  // at 0 s, answered
  ASSERT_TRUE(peer.Send({Refusal(refused), Answer(answered)}));
  // Read in order: once the answer has cleared its entry, the error was handled too, and kept its.
  ASSERT_TRUE(WaitFor([&] { return !isOutstanding(answered); }, kWait));
  EXPECT_EQ(outstanding(), (std::vector<std::string>{start, refused}));

  seconds->store(1);
  ASSERT_TRUE(control_->SetHook(true));
  const std::string atOne = next("hook");
  seconds->store(30);
  ASSERT_TRUE(control_->SetRing(false));
  const std::string atThirty = next("ring");
  // Recording a request at 61 s drops what is older than 60 s, and only that.
  seconds->store(61);
  ASSERT_TRUE(control_->SetHold(false));
  const std::string atSixtyOne = next("hold");
  EXPECT_EQ(outstanding(), (std::vector<std::string>{atOne, atThirty, atSixtyOne}));

  // Answers to dropped requests find nothing and change nothing; the connection stays up.
  ASSERT_TRUE(peer.Send({Answer(start), Answer(refused), Answer(atThirty)}));
  ASSERT_TRUE(WaitFor([&] { return !isOutstanding(atThirty); }, kWait));
  EXPECT_EQ(outstanding(), (std::vector<std::string>{atOne, atSixtyOne}));
  ASSERT_TRUE(control_->SetRing(true));
  EXPECT_FALSE(next("ring").empty());
  EXPECT_TRUE(Failures().empty());
  EXPECT_TRUE(handler_.Calls().empty());

  Release();  // the helper's own connection is a second one now: closed, and it ends
  DestroyAndReap();
}

TEST_F(ProcessControl, APluginThatNeverStopsIsTerminatedFiveSecondsAfterTheHostsEndAndReaped) {
  const std::string note = box_.Fifo() + ".term";
  ::setenv("VORLAN_TEST_HELPER_TERM", note.c_str(), 1);
  // The helper stays held, so it never reads the "stop"; the test takes its place on the wire.
  CreateHeld();
  TestHost peer;
  ASSERT_TRUE(peer.Connect(control_->GetPort()));
  std::optional<std::string> start = peer.Receive();
  ASSERT_TRUE(start);
  EXPECT_EQ(Describe(*start).rfind("notify:start:", 0), 0u) << *start;
  const pid_t child = control_->GetChild();
  const auto ended = std::chrono::steady_clock::now();
  control_.reset();
  std::optional<std::string> stop = peer.Receive();
  ASSERT_TRUE(stop);
  EXPECT_EQ(Describe(*stop), "notify:stop:-:id");
  for (std::thread& t : reapers_) t.join();
  reapers_.clear();
  EXPECT_GE(std::chrono::steady_clock::now() - ended, std::chrono::seconds(5));
  std::ifstream in(note);
  const std::string how((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(how, "SIGTERM");
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);  // no zombie left
  EXPECT_EQ(errno, ECHILD);
  ::unlink(note.c_str());
  ::unlink(hold_.c_str());
}

// Ports held by the test: the first start, start+1, ...
std::vector<int> HoldPorts(int start, int count) {
  std::vector<int> fds;
  for (int port = start; port < start + count; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      for (int f : fds) ::close(f);
      return {};
    }
    fds.push_back(fd);
  }
  return fds;
}

// A start whose 38 ports are free now (other suites run at once; a port taken meanwhile
// makes the row try another start).
int FreeRun(std::vector<int>& held, int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int start = 20000 + static_cast<int>(::random() % 30000);
    std::vector<int> probe = HoldPorts(start, 38);
    if (probe.empty()) continue;
    for (int f : probe) ::close(f);
    held = HoldPorts(start, count);
    if (!held.empty()) return start;
  }
  return -1;
}

TEST_F(ProcessControl, TakesTheFirstFreeOfThirtySevenPorts) {
  std::vector<int> held;
  const int start = FreeRun(held, 36);
  ASSERT_GT(start, 0);
  Create(start);
  EXPECT_EQ(control_->GetPort(), start + 36);
  for (int f : held) ::close(f);
}

TEST_F(ProcessControl, ThirtySevenPortsTakenStartsNothing) {
  std::vector<int> held;
  const int start = FreeRun(held, 37);
  ASSERT_GT(start, 0);
  const auto before = peertest::ChildrenOf(::getpid());
  try {
    Create(start);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("Could not find open port"), std::string::npos) << e.what();
  }
  EXPECT_EQ(peertest::ChildrenOf(::getpid()), before);
  for (int f : held) ::close(f);
}

}  // namespace
