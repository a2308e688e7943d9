// The conference component driven alone through the component interface, beside a running
// engine with both call managers (its own binary: the engine's built-in list is not
// registered, so no other conference component runs). While it runs, each manager's removal
// report takes a call out of its conference; after its Stop the manager is gone and a removal
// report from either manager reaches nothing (ASan: no freed manager is touched) and posts
// nothing; a new Start serves the managers again.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "conference_test_util.h"
#include "engine/api/entries.h"
#include "engine/audio/conference/audio_conference_manager.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_components.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_engine_fixture.h"
#include "utils/base/timer_queue.h"

namespace {

using namespace conference_test;
using audio_test::WaitUntil;

std::mutex g_mutex;
std::vector<std::string> g_events;  // "left <conference> <call>", "joined ..."

void Record(const char* kind, qtx_id conference, qtx_id call) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_events.push_back(std::string(kind) + " " + std::to_string(conference) + " " + std::to_string(call));
}
void OnLeft(qtx_id conference, qtx_id call) { Record("left", conference, call); }
void OnJoined(qtx_id conference, qtx_id call) { Record("joined", conference, call); }

class ConferenceComponent : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    SipEngineTest::SetUp();
    callbacks_[28] = reinterpret_cast<qtx_slot>(&OnLeft);
    callbacks_[107] = reinterpret_cast<qtx_slot>(&OnJoined);
    Start();
    ASSERT_NE(qtx::GetCallManager(), nullptr);
    ASSERT_EQ(qtx::audio::GetConferenceManager(), nullptr) << "no conference component of the engine's own";
  }
  void TearDown() override {
    component_.reset();
    SipEngineTest::TearDown();
  }
  // The host's events since the last take.
  std::vector<std::string> Events() {
    qtx::ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> l(g_mutex);
    std::vector<std::string> out;
    out.swap(g_events);
    return out;
  }
  // A new call of each manager, the protocol-independent one's (an RTSP call) first, both
  // joined to the conference; the host's events until then are dropped.
  std::pair<std::shared_ptr<TestCall>, std::shared_ptr<TestSipCall>> JoinNewCalls(
      qtx::audio::AudioConferenceManager& manager, uint64_t conference) {
    auto call = std::make_shared<TestCall>(qtx::PROTO_RTSP, user_);
    qtx::GetCallManager()->AddCall(call);
    auto sipCall = std::make_shared<TestSipCall>(user_);
    Manager().AddCall(sipCall);
    EXPECT_EQ(manager.AddCall(conference, call->GetCallId()), 0);
    EXPECT_EQ(manager.AddCall(conference, sipCall->GetCallId()), 0);
    Events();
    return {call, sipCall};
  }
  // Each manager removes its call and reports it; true once both reports have run: the
  // protocol-independent one when a removal asked after its call was gone is done too (that
  // manager reports a pass's removals after taking them out of its list, and its passes run
  // one after another), the SIP one (a timer-queue task) when a task queued after it has run.
  bool RemoveAndWaitForTheReports(qtx_id call, qtx_id sipCall) {
    qtx::CallManager& calls = *qtx::GetCallManager();
    calls.RemoveCallLater(call);
    Manager().DeleteCallById(sipCall);
    auto after = std::make_shared<std::atomic<bool>>(false);
    qtx::utils::TimerQueue::GetInstance().Schedule([after] { *after = true; }, 0, 0);
    if (!WaitUntil([&] { return calls.GetCall(call) == nullptr; })) return false;
    auto marker = std::make_shared<TestCall>(qtx::PROTO_RTSP, user_);
    calls.AddCall(marker);
    calls.RemoveCallLater(marker->GetCallId());
    return WaitUntil([&] { return calls.GetCall(marker->GetCallId()) == nullptr && after->load(); });
  }

  // The running manager: a call of each manager joined, then removed by its manager; both
  // reports take them out of the conference, without a leave event.
  void ExpectReportsTakeTheirCallsOut(qtx::audio::AudioConferenceManager& manager, uint64_t conference) {
    auto [call, sipCall] = JoinNewCalls(manager, conference);
    ASSERT_TRUE(RemoveAndWaitForTheReports(call->GetCallId(), sipCall->GetCallId()));
    EXPECT_FALSE(manager.IsCallAdded(conference, call->GetCallId()));
    EXPECT_FALSE(manager.IsCallAdded(conference, sipCall->GetCallId()));
    EXPECT_TRUE(Events().empty());
  }

  std::shared_ptr<qtx::User> user_ = std::make_shared<TestUser>();
  std::unique_ptr<qtx::EngineComponent> component_ = qtx::audio::CreateConferenceComponent();
};

TEST_F(ConferenceComponent, AfterItsStopRemovalReportsFromEitherManagerReachNothing) {
  ASSERT_EQ(component_->Start(qtx::EngineStartParams{}), 0);
  qtx::audio::AudioConferenceManager* manager = qtx::audio::GetConferenceManager();
  ASSERT_NE(manager, nullptr);

  const uint64_t conference = manager->Create();
  ExpectReportsTakeTheirCallsOut(*manager, conference);

  // Two calls in the conference when the component stops: the manager goes with the stop,
  // and the managers' later reports of those calls find none.
  auto [late, lateSip] = JoinNewCalls(*manager, conference);
  component_->Stop();
  EXPECT_EQ(qtx::audio::GetConferenceManager(), nullptr);
  manager = nullptr;
  Events();
  ASSERT_TRUE(RemoveAndWaitForTheReports(late->GetCallId(), lateSip->GetCallId()));
  EXPECT_TRUE(Events().empty());

  // Started again, the component serves both managers with a new manager.
  ASSERT_EQ(component_->Start(qtx::EngineStartParams{}), 0);
  manager = qtx::audio::GetConferenceManager();
  ASSERT_NE(manager, nullptr);
  ExpectReportsTakeTheirCallsOut(*manager, manager->Create());
  component_->Stop();
}

}  // namespace
