// The conference entries of the function table: their slots, the answers before start-up,
// and the edge cases of the running engine (unmapped id and membership answers, argument
// order, null count, refused and plain leave actions, the no-op start and stop), with test
// calls in both of the engine's call managers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "conference_test_util.h"
#include "engine/api/entries.h"
#include "engine/api/host_table_fixture.h"
#include "engine/audio/conference/audio_conference_manager.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

using namespace conference_test;

class ConferenceEntries : public enginetest::HostTableTest {};

TEST_F(ConferenceEntries, SlotsHoldTheEntries) {
  const struct {
    int slot;
    void* entry;
  } rows[] = {
      {87, reinterpret_cast<void*>(&qtxCreateConference)},
      {88, reinterpret_cast<void*>(&qtxDestroyConference)},
      {89, reinterpret_cast<void*>(&qtxStartConference)},
      {90, reinterpret_cast<void*>(&qtxStopConference)},
      {91, reinterpret_cast<void*>(&qtxHoldConference)},
      {92, reinterpret_cast<void*>(&qtxUnholdConference)},
      {93, reinterpret_cast<void*>(&qtxJoinCallToConference)},
      {94, reinterpret_cast<void*>(&qtxLeaveCallFromConference)},
      {95, reinterpret_cast<void*>(&qtxMuteConferenceParticipant)},
      {96, reinterpret_cast<void*>(&qtxUnmuteConferenceParticipant)},
      {99, reinterpret_cast<void*>(&qtxIsCallInConference)},
      {100, reinterpret_cast<void*>(&qtxGetNumberOfCallsInConference)},
      {305, reinterpret_cast<void*>(&qtxLeaveCallFromConference2)},
      {403, reinterpret_cast<void*>(&qtxConferenceMuteLocal)},
      {404, reinterpret_cast<void*>(&qtxConferenceMuteRemote)},
  };
  for (const auto& r : rows) EXPECT_EQ(reinterpret_cast<void*>(table_[r.slot]), r.entry) << r.slot;
}

TEST_F(ConferenceEntries, BeforeStartUp) {
  audio_test::LogCapture log;
  EXPECT_EQ(qtxCreateConference(), -1);
  EXPECT_TRUE(log.Contains("CreateConference: Not initialized!"));
  EXPECT_EQ(qtxIsCallInConference(1, 2), 0);
  uint8_t count = 0;
  const qtx_result results[] = {
      qtxDestroyConference(1),          qtxHoldConference(1),           qtxUnholdConference(1),
      qtxJoinCallToConference(1, 2),    qtxLeaveCallFromConference(1, 2), qtxLeaveCallFromConference2(1, 2, 2),
      qtxMuteConferenceParticipant(1, 2), qtxUnmuteConferenceParticipant(1, 2),
      qtxGetNumberOfCallsInConference(1, &count), qtxConferenceMuteLocal(1, 1), qtxConferenceMuteRemote(1, 0),
  };
  for (qtx_result r : results) EXPECT_EQ(r, -7);
  EXPECT_TRUE(log.Contains("LeaveCallFromConference2: Not initialized!"));
  EXPECT_EQ(qtxStartConference(), 0);
  EXPECT_EQ(qtxStopConference(), 0);
}

// A SIP call of the SIP call manager's map whose hold is only counted.
class TestSipCall : public qtx::SipCall {
 public:
  explicit TestSipCall(const std::shared_ptr<qtx::User>& user) : SipCall(user, 1) {}
  int Hold() override {
    ++holds;
    return 0;
  }
  std::atomic<int> holds{0};
};

TEST_F(ConferenceEntries, RunningEngine) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  ASSERT_NE(qtx::audio::GetConferenceManager(), nullptr);
  auto user = std::make_shared<TestUser>();
  auto other = std::make_shared<TestCall>(qtx::PROTO_RTSP, user);
  auto sip = std::make_shared<TestSipCall>(user);
  qtx::GetCallManager()->AddCall(other);
  qtx::GetSipCallManager()->AddCall(sip);

  const qtx_result conf = qtxCreateConference();
  ASSERT_GT(conf, 0);
  EXPECT_NE(static_cast<uint64_t>(conf), other->GetCallId());
  EXPECT_NE(static_cast<uint64_t>(conf), sip->GetCallId());
  const qtx_id c = static_cast<qtx_id>(conf);
  EXPECT_EQ(qtxStartConference(), 0);
  EXPECT_EQ(qtxStopConference(), 0);

  ASSERT_EQ(qtxJoinCallToConference(c, other->GetCallId()), 0);
  ASSERT_EQ(qtxJoinCallToConference(c, sip->GetCallId()), 0);
  EXPECT_EQ(qtxIsCallInConference(other->GetCallId(), c), 1);
  EXPECT_EQ(qtxIsCallInConference(c, other->GetCallId()), 0);
  uint8_t count = 0;
  EXPECT_EQ(qtxGetNumberOfCallsInConference(c, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(qtxGetNumberOfCallsInConference(c, nullptr), -2);
  EXPECT_EQ(qtxGetNumberOfCallsInConference(c + 100000, &count), -1);

  EXPECT_EQ(qtxLeaveCallFromConference2(c, other->GetCallId(), 3), -2);
  EXPECT_EQ(qtxIsCallInConference(other->GetCallId(), c), 1);
  EXPECT_EQ(qtxLeaveCallFromConference2(c, other->GetCallId(), 2), 0);
  EXPECT_EQ(other->holds, 0);
  EXPECT_EQ(qtxIsCallInConference(other->GetCallId(), c), 0);
  EXPECT_EQ(qtxLeaveCallFromConference(c, sip->GetCallId()), 0);
  EXPECT_EQ(sip->holds, 1);  // the SIP side's hold by call id

  EXPECT_EQ(qtxMuteConferenceParticipant(c, other->GetCallId()), -1);
  EXPECT_EQ(qtxConferenceMuteLocal(c + 100000, 1), -1);
  EXPECT_EQ(qtxHoldConference(c), 0);
  EXPECT_EQ(qtxUnholdConference(c), 0);
  EXPECT_EQ(qtxDestroyConference(c), 0);
  EXPECT_EQ(qtxDestroyConference(c), -1);
}

// Joins and leaves of SIP calls through the entries while a thread holding the SIP call
// manager's mutex deletes calls of the same conference: both sides finish (bounded).
TEST_F(ConferenceEntries, JoinsAndLeavesWhileTheSipSideDeletesCalls) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  qtx::SipCallManager* sipManager = qtx::GetSipCallManager();
  auto user = std::make_shared<TestUser>();
  const qtx_id c = static_cast<qtx_id>(qtxCreateConference());
  std::vector<std::shared_ptr<TestSipCall>> doomed;
  for (int i = 0; i < 100; ++i) {
    doomed.push_back(std::make_shared<TestSipCall>(user));
    sipManager->AddCall(doomed.back());
    ASSERT_EQ(qtxJoinCallToConference(c, doomed.back()->GetCallId()), 0);
  }
  std::atomic<bool> done{false};
  std::thread sipThread([&] {
    for (auto& call : doomed) {
      std::lock_guard lock(sipManager->Mutex());
      sipManager->DeleteCallById(call->GetCallId());
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; !done && std::chrono::steady_clock::now() < deadline; ++round) {
    auto call = std::make_shared<TestSipCall>(user);
    sipManager->AddCall(call);
    ASSERT_EQ(qtxJoinCallToConference(c, call->GetCallId()), 0);
    ASSERT_EQ(qtxLeaveCallFromConference2(c, call->GetCallId(), round % 3), 0);
  }
  sipThread.join();
  EXPECT_TRUE(done.load());
  // The removal reports run on the timer queue.
  EXPECT_TRUE(audio_test::WaitUntil([&] {
    uint8_t count = 255;
    return qtxGetNumberOfCallsInConference(c, &count) == 0 && count == 0;
  }));
}

TEST_F(ConferenceEntries, EngineStopWithCallsStillInAConference) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  auto user = std::make_shared<TestUser>();
  auto sip = std::make_shared<TestSipCall>(user);
  qtx::SipCallManager* sipManager = qtx::GetSipCallManager();
  sipManager->AddCall(sip);
  const qtx_id c = static_cast<qtx_id>(qtxCreateConference());
  ASSERT_EQ(qtxJoinCallToConference(c, sip->GetCallId()), 0);
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(qtx::audio::GetConferenceManager(), nullptr);
  EXPECT_EQ(qtxIsCallInConference(sip->GetCallId(), c), 0);
}

}  // namespace
