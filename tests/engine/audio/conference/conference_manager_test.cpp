// The conference manager with test calls in both call managers: joining, moving, leaving
// with each action, destroying, holding, the queries, removal reports from each manager, and
// under ThreadSanitizer the lock order against a SIP thread that holds its mutex while it
// deletes a call of the same conference.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "conference_test_util.h"
#include "engine/audio/conference/audio_conference_manager.h"
#include "engine/call/call_manager.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call_manager.h"

namespace {

using namespace conference_test;
using audio_test::WaitUntil;
using qtx::CallManager;
using qtx::SipCallManager;

// The joined and left events as the host receives them: "joined <conference> <call>".
std::mutex g_eventsMutex;
std::vector<std::string> g_events;

void Record(const char* kind, qtx_id conference, qtx_id call) {
  std::lock_guard<std::mutex> l(g_eventsMutex);
  g_events.push_back(std::string(kind) + " " + std::to_string(conference) + " " + std::to_string(call));
}
void OnLeft(qtx_id conference, qtx_id call) { Record("left", conference, call); }
void OnJoined(qtx_id conference, qtx_id call) { Record("joined", conference, call); }

std::string Ev(const char* kind, uint64_t conference, uint64_t call) {
  return std::string(kind) + " " + std::to_string(conference) + " " + std::to_string(call);
}

class Manager : public ::testing::Test {
 protected:
  Manager() : events_({{28, reinterpret_cast<qtx_slot>(&OnLeft)}, {107, reinterpret_cast<qtx_slot>(&OnJoined)}}) {
    std::lock_guard<std::mutex> l(g_eventsMutex);
    g_events.clear();
  }
  ~Manager() override {
    conferences.reset();
    calls.Shutdown(0);
  }

  // A call of the protocol-independent call manager (an RTSP call) or of the SIP side.
  TestCallRef NewCall(bool sip, bool withAudio = false) {
    if (sip) {
      auto call = std::make_shared<TestSipCall>(user, withAudio);
      sip_.AddCall(call);
      return {call, call.get()};
    }
    auto call = std::make_shared<TestCall>(qtx::PROTO_RTSP, user, withAudio);
    calls.AddCall(call);
    return {call, call.get()};
  }
  std::vector<std::string> Events() {
    qtx::ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> l(g_eventsMutex);
    std::vector<std::string> out;
    out.swap(g_events);
    return out;
  }

  audio_test::CallbackTableScope events_;
  std::shared_ptr<qtx::User> user = std::make_shared<TestUser>();
  CallManager calls;
  SipCallManager sip_{&calls, calls.GetDefaultUser(), -1, -1, -1, false};
  AutoPtr<TestLocalMixer> local{new TestLocalMixer()};
  std::shared_ptr<AudioConferenceManager> conferences =
      std::make_shared<AudioConferenceManager>(&sip_, &calls, AutoPtr<StreamMixer>(local.get()));
};

TEST_F(Manager, ConferencesGetFreshIdsAndTakeTheLocalUser) {
  auto call = NewCall(false);
  const uint64_t a = conferences->Create();
  const uint64_t b = conferences->Create();
  EXPECT_NE(a, b);
  EXPECT_NE(a, call->GetCallId());
  EXPECT_NE(b, call->GetCallId());
  // The local user is filed at once; a second Unhold finds it there.
  EXPECT_EQ(conferences->Unhold(a), -2);
  EXPECT_EQ(conferences->Hold(a), 0);
  EXPECT_EQ(conferences->Unhold(a), 0);
  EXPECT_EQ(conferences->Hold(999999999), -1);
}

TEST_F(Manager, MovingACallLeavesTheOldConferenceWithoutHoldingIt) {
  const uint64_t a = conferences->Create();
  const uint64_t b = conferences->Create();
  for (bool sip : {false, true}) {
    auto call = NewCall(sip);
    const uint64_t id = call->GetCallId();
    ASSERT_EQ(conferences->AddCall(a, id), 0);
    EXPECT_EQ(call->GetConferenceId(), static_cast<int64_t>(a));
    ASSERT_EQ(conferences->AddCall(b, id), 0);
    EXPECT_EQ(call->GetConferenceId(), static_cast<int64_t>(b));
    EXPECT_FALSE(conferences->IsCallAdded(a, id));
    EXPECT_TRUE(conferences->IsCallAdded(b, id));
    EXPECT_EQ(call.probe->holds, 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{Ev("joined", a, id), Ev("left", a, id), Ev("joined", b, id)}));
    // Into the same conference: it leaves and joins again.
    ASSERT_EQ(conferences->AddCall(b, id), 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{Ev("left", b, id), Ev("joined", b, id)}));
    EXPECT_TRUE(conferences->IsCallAdded(b, id));
  }
  EXPECT_EQ(conferences->AddCall(12345678, 1), -1);
}

TEST_F(Manager, RemoveCallWithEachLeaveAction) {
  const uint64_t conf = conferences->Create();
  struct Row {
    uint32_t action;
    bool sip;
    int result;
    int holds;
    bool stays;
    bool localHeld;
  } rows[] = {
      {0, false, 0, 1, false, false}, {0, true, 0, 1, false, false}, {1, false, 0, 0, false, true},
      {2, true, 0, 0, false, false},  {3, false, -2, 0, true, false},
  };
  for (const Row& r : rows) {
    auto call = NewCall(r.sip);
    const uint64_t id = call->GetCallId();
    ASSERT_EQ(conferences->AddCall(conf, id), 0);
    Events();
    EXPECT_EQ(conferences->RemoveCall(conf, id, r.action), r.result) << r.action;
    EXPECT_EQ(call.probe->holds, r.holds) << r.action;
    EXPECT_EQ(conferences->IsCallAdded(conf, id), r.stays) << r.action;
    EXPECT_EQ(call->GetConferenceId(), r.stays ? static_cast<int64_t>(conf) : -1) << r.action;
    EXPECT_EQ(Events(), r.stays ? std::vector<std::string>{} : std::vector<std::string>{Ev("left", conf, id)});
    // Action 1 took the local user out: Unhold files it again.
    EXPECT_EQ(conferences->Unhold(conf), r.localHeld ? 0 : -2) << r.action;
    if (r.stays) {
      EXPECT_EQ(conferences->RemoveCall(conf, id, 2), 0);
    }
    Events();
  }
  auto call = NewCall(false);
  EXPECT_EQ(conferences->RemoveCall(conf, call->GetCallId(), 0), -2);  // not in it
  EXPECT_EQ(conferences->RemoveCall(77777777, call->GetCallId(), 3), -1);
}

TEST_F(Manager, DestroyHoldsEveryCallAndReportsItsLeave) {
  const uint64_t conf = conferences->Create();
  std::vector<TestCallRef> members = {NewCall(false), NewCall(true), NewCall(false)};
  for (auto& c : members) ASSERT_EQ(conferences->AddCall(conf, c->GetCallId()), 0);
  Events();
  ASSERT_EQ(conferences->Destroy(conf), 0);
  std::vector<std::string> left;
  for (auto& c : members) {
    EXPECT_EQ(c.probe->holds, 1);
    EXPECT_EQ(c->GetConferenceId(), -1);
    left.push_back(Ev("left", conf, c->GetCallId()));
  }
  std::vector<std::string> got = Events();
  std::sort(got.begin(), got.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(got, left);
  EXPECT_EQ(conferences->Destroy(conf), -1);
}

TEST_F(Manager, ACallThatEndedMeanwhileReportsItsLeaveOnce) {
  const uint64_t conf = conferences->Create();
  auto call = NewCall(true);
  ASSERT_EQ(conferences->AddCall(conf, call->GetCallId()), 0);
  Events();
  // The call ends while still filed in the conference: its gate reports the leave.
  call->SetEventCallCreatedStatus(qtx::EventCallCreated::Sent);
  call->PostEvent(new qtx::CCallHangup(call->GetCallId(), 0));
  ASSERT_EQ(conferences->Destroy(conf), 0);
  int left = 0;
  for (const std::string& e : Events()) left += e == Ev("left", conf, call->GetCallId()) ? 1 : 0;
  EXPECT_EQ(left, 1);
}

TEST_F(Manager, HoldLeavesTheCallsInTheConferenceUnheld) {
  const uint64_t conf = conferences->Create();
  auto call = NewCall(true);
  ASSERT_EQ(conferences->AddCall(conf, call->GetCallId()), 0);
  EXPECT_EQ(conferences->Hold(conf), 0);
  EXPECT_EQ(call.probe->holds, 0);
  EXPECT_TRUE(conferences->IsCallAdded(conf, call->GetCallId()));
  EXPECT_EQ(conferences->Unhold(conf), 0);
}

TEST_F(Manager, QueriesMutesAndCounts) {
  const uint64_t conf = conferences->Create();
  auto call = NewCall(false);
  const uint64_t id = call->GetCallId();
  ASSERT_EQ(conferences->AddCall(conf, id), 0);
  EXPECT_TRUE(conferences->IsCallAdded(conf, id));
  EXPECT_FALSE(conferences->IsCallAdded(id, conf));
  EXPECT_FALSE(conferences->IsCallAdded(424242, id));
  uint8_t count = 0;
  EXPECT_EQ(conferences->GetCallCount(conf, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(conferences->GetCallCount(conf, nullptr), -2);
  EXPECT_EQ(conferences->GetCallCount(424242, nullptr), -1);
  EXPECT_EQ(conferences->MuteCall(conf, id), 0);
  EXPECT_EQ(conferences->UnmuteCall(conf, id), 0);
  EXPECT_EQ(conferences->MuteCall(conf, id + 1000), -1);
  EXPECT_EQ(conferences->MuteCall(424242, id), -1);
  // The local user has no wrapper while nothing is mixed.
  EXPECT_EQ(conferences->MuteLocal(conf, true), -2);
  EXPECT_EQ(conferences->MuteRemote(424242, true), -1);
}

TEST_F(Manager, RemovalReportsDropTheCallWithoutAnEvent) {
  const uint64_t conf = conferences->Create();
  auto direct = NewCall(true);
  ASSERT_EQ(conferences->AddCall(conf, direct->GetCallId()), 0);
  Events();
  conferences->HandleCallRemoved(direct->GetCallId());
  EXPECT_FALSE(conferences->IsCallAdded(conf, direct->GetCallId()));
  EXPECT_TRUE(Events().empty());

  // Through each call manager's own removal.
  calls.SetConferenceManager(conferences);
  sip_.SetConferenceManager(conferences);
  auto polled = NewCall(false);
  auto deleted = NewCall(true);
  ASSERT_EQ(conferences->AddCall(conf, polled->GetCallId()), 0);
  ASSERT_EQ(conferences->AddCall(conf, deleted->GetCallId()), 0);
  Events();
  calls.RemoveCallLater(polled->GetCallId());
  sip_.DeleteCallById(deleted->GetCallId());
  EXPECT_TRUE(WaitUntil([&] {
    return !conferences->IsCallAdded(conf, polled->GetCallId()) && !conferences->IsCallAdded(conf, deleted->GetCallId());
  }));
  EXPECT_TRUE(Events().empty());
}

TEST_F(Manager, MediaFollowsTheCallInAndOut) {
  const uint64_t conf = conferences->Create();
  auto a = NewCall(false, true);
  auto b = NewCall(true, true);
  ASSERT_EQ(conferences->AddCall(conf, a->GetCallId()), 0);
  ASSERT_EQ(conferences->AddCall(conf, b->GetCallId()), 0);
  AutoPtr<ConferenceDriver> driver = conferences->GetDriver(conf);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->GetStreamCount(), 2);
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Running);
  EXPECT_EQ(local->registrations, 2);  // attached by each rebuild
  ASSERT_EQ(conferences->RemoveCall(conf, a->GetCallId(), 2), 0);
  EXPECT_EQ(driver->GetStreamCount(), 1);
  ASSERT_EQ(conferences->Destroy(conf), 0);
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Destroyed);
}

// The local user through the audio manager's own device path (a virtual endpoint where the
// machine has no sound device), on the real clocks: the call hears the conference and the
// device path stops feeding it once the conference is gone.
TEST(ManagerOnTheDevicePath, TheLocalUserJoinsThroughTheAudioManager) {
  CallManager calls;
  auto conferences = std::make_shared<AudioConferenceManager>(nullptr, &calls);
  auto call = std::make_shared<TestCall>(qtx::PROTO_RTSP, std::make_shared<TestUser>(), true);
  calls.AddCall(call);
  const uint64_t conf = conferences->Create();
  ASSERT_EQ(conferences->AddCall(conf, call->GetCallId()), 0);
  AutoPtr<ConferenceDriver> driver = conferences->GetDriver(conf);
  ASSERT_EQ(driver->GetState(), ConferenceDriver::Running);
  EXPECT_TRUE(WaitUntil([&] { return call->sink->writes.load() > 25; }));
  EXPECT_EQ(conferences->MuteLocal(conf, true), 0);
  EXPECT_EQ(conferences->MuteRemote(conf, true), 0);
  ASSERT_EQ(conferences->Destroy(conf), 0);
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Destroyed);
  conferences.reset();
  calls.Shutdown(0);
}

// The SIP thread holds its mutex while it deletes a call; the host joins and removes calls of
// the same conference at the same time. The conference lock is never held while the SIP
// mutex is taken, so neither side waits for the other for long.
TEST_F(Manager, NoLockOrderDeadlockWithTheSipThread) {
  calls.SetConferenceManager(conferences);
  sip_.SetConferenceManager(conferences);
  const uint64_t conf = conferences->Create();
  constexpr int kRounds = 200;
  std::atomic<bool> done{false};
  std::vector<TestCallRef> doomed;
  for (int i = 0; i < kRounds; ++i) doomed.push_back(NewCall(true));
  for (auto& c : doomed) ASSERT_EQ(conferences->AddCall(conf, c->GetCallId()), 0);
  std::thread sipThread([&] {
    for (auto& c : doomed) {
      std::lock_guard lock(sip_.Mutex());
      sip_.DeleteCallById(c->GetCallId());
      // Reported at once as well, still under the SIP mutex: the worst order for us.
      conferences->HandleCallRemoved(c->GetCallId());
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int rounds = 0;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    auto c = NewCall(true);
    ASSERT_EQ(conferences->AddCall(conf, c->GetCallId()), 0);
    ASSERT_EQ(conferences->RemoveCall(conf, c->GetCallId(), rounds % 3), 0);
    ++rounds;
  }
  sipThread.join();
  EXPECT_TRUE(done.load());
  for (auto& c : doomed) EXPECT_FALSE(conferences->IsCallAdded(conf, c->GetCallId()));
}

}  // namespace
