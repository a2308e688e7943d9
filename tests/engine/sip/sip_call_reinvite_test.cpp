// The call's own re-INVITEs against sipp callees that refuse them, over UDP and TCP: a hold, a
// resume and a media refresh met by 491 Request Pending for ever go again after their waits
// three times and then fail, the call as it was; a hold met by 491 once is taken on its retry;
// the media stop only once the hold is taken. A resume answered 481 by a callee whose BYE
// follows at once (a scripted peer on UDP) ends the call as that callee's hang-up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/core/result_codes.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_calls_fixture.h"

namespace {

using namespace sipcallstest;
using State = qtx::SipCall::State;

constexpr int kSlotRefreshCompleted = 100;

// The result of the call's first completion in slot, or 1 while none came.
int64_t Completion(qtx_id call, int slot) {
  for (const auto& e : Events(call))
    if (e.slot == slot) return e.a;
  return 1;
}

class Reinvites : public Calls, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Calls::SetUp();
    callbacks_[kSlotRefreshCompleted] = reinterpret_cast<qtx_slot>(+[](qtx_id call, qtx_result result) {
      Record({kSlotRefreshCompleted, call, static_cast<int64_t>(result), 0, ""});
    });
  }
  bool Tcp() const { return GetParam(); }
  // What the call's state and audio stream read now.
  struct CallNow {
    State state = State::Hangup;
    bool streamHeld = false;
  };
  static CallNow Now(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    if (!c) return {};
    return {c->GetState(), c->GetAudioStream() != nullptr && c->GetAudioStream()->IsHeld()};
  }
  // The accepted call to sipp playing scenario over the row's transport; 0 when it was not.
  qtx_id CallWith(sip::test::SippUas& sipp) {
    if (!sipp.started()) return 0;
    qtx_id call = 0;
    const std::string target =
        "sip:service@127.0.0.1:" + std::to_string(sipp.port()) + (Tcp() ? ";transport=tcp" : "");
    if (qtxCallCreate(user_, target.c_str(), &call) != 0) return 0;
    return PumpUntil([&] { return Has(call, 8); }) ? call : 0;
  }
  sip::test::SippUas Sipp(const char* scenario) { return sip::test::SippUas(Scenario(scenario), {}, Tcp()); }
  qtx_id user_ = 0;
};

// Each re-INVITE the callee answers 491 for ever: four in all (the scenario fails on a fifth),
// three waits of 2.1 to 4 s (we own the Call-ID), then the operation fails. The media flow
// while it waits (a hold's stop only once it is taken, a resume's flow at once); a hold
// refused leaves them flowing, a resume refused leaves the call held.
TEST_P(Reinvites, MetBy491ForEverTheyFailAfterTheirRetries) {
  struct Row {
    const char* name;
    const char* scenario;
    bool holdFirst;                   // a hold the callee takes before the refused re-INVITE
    qtx_result (*operation)(qtx_id);  // the refused re-INVITE's entry
    int slot;                         // its completion
    State pending;                    // the call's state while it waits
    State after;                      // and once it failed
    bool heldAfter;                   // the audio stream held once it failed
  };
  const Row rows[] = {
      {"hold", "uas_call_reinvite_pending.xml", false, &qtxCallHold, 98, State::Hold, State::Connected, false},
      {"resume", "uas_call_resume_pending.xml", true, &qtxCallUnhold, 99, State::Connected, State::Hold, true},
      {"media refresh", "uas_call_reinvite_pending.xml", false, &qtxCallRefresh, kSlotRefreshCompleted, State::Refresh,
       State::Connected, false},
  };
  Start();
  user_ = AddAccount();
  if (Tcp()) {
    ASSERT_EQ(qtxSetUserTransport(user_, 1), 0);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sip::test::SippUas sipp = Sipp(row.scenario);
    const qtx_id call = CallWith(sipp);
    ASSERT_NE(call, 0u);
    if (row.holdFirst) {
      ASSERT_EQ(qtxCallHold(call), 0);
      ASSERT_TRUE(PumpUntil([&] { return Has(call, 98); }));
      ASSERT_EQ(Completion(call, 98), 0);
      ASSERT_TRUE(Now(call).streamHeld);
    }
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(row.operation(call), 0);
    // While it waits (the first 491 comes at once, its wait is at least 2.1 s).
    PumpUntil([] { return false; }, 1);
    EXPECT_EQ(Now(call).state, row.pending);
    EXPECT_FALSE(Now(call).streamHeld) << "a hold's media flow until it is taken, a resume's at once";
    EXPECT_FALSE(Has(call, row.slot));
    ASSERT_TRUE(PumpUntil([&] { return Has(call, row.slot); }, 20));
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(3 * 2100)) << "three waits";
    EXPECT_EQ(Completion(call, row.slot), static_cast<int64_t>(qtx::ToApiResult(-2)));
    EXPECT_EQ(Now(call).state, row.after);
    EXPECT_EQ(Now(call).streamHeld, row.heldAfter);
    // Nothing more goes out: the scenario would fail on a fifth re-INVITE.
    PumpUntil([] { return false; }, 5);
    ASSERT_EQ(qtxCallHangup(call), 0);
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0) << "four re-INVITEs, then the BYE";
  }
}

// A hold met by 491 once goes again after its wait and is taken: the media stop then, not
// while it waited.
TEST_P(Reinvites, AHoldMetBy491OnceIsTakenOnItsRetry) {
  Start();
  user_ = AddAccount();
  if (Tcp()) {
    ASSERT_EQ(qtxSetUserTransport(user_, 1), 0);
  }
  sip::test::SippUas sipp = Sipp("uas_call_hold_pending_once.xml");
  const qtx_id call = CallWith(sipp);
  ASSERT_NE(call, 0u);
  ASSERT_EQ(qtxCallHold(call), 0);
  PumpUntil([] { return false; }, 1);
  EXPECT_EQ(Now(call).state, State::Hold);
  EXPECT_FALSE(Now(call).streamHeld);
  EXPECT_FALSE(Has(call, 98));
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 98); }, 10));
  EXPECT_EQ(Completion(call, 98), 0);
  EXPECT_EQ(Now(call).state, State::Hold);
  EXPECT_TRUE(Now(call).streamHeld);
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0);
}

// The callee hangs up as our resume comes: it answers the resume 481 and its BYE follows at
// once (an ordering a scenario runner cannot express: sipp sends one message per turn). The
// call ends once, as the callee's hang-up ("Normal remote hang up"), where it failed with the
// 481; without that BYE, our BYE's answer ends it as the dialog lost, with the 481.
TEST_F(Calls, AResumeCrossingTheCalleesByeEndsAsItsHangUp) {
  Start();
  ASSERT_EQ(qtxEnableErrorMap(1), 0);
  const qtx_id user = AddAccount();
  using P = sipenginetest::ScriptedPeer;
  for (const bool byeFollows : {true, false}) {
    SCOPED_TRACE(byeFollows ? "its BYE follows" : "no BYE");
    ClearEvents();
    P peer;
    qtx_id call = 0;
    ASSERT_EQ(qtxCallCreate(user, ("sip:service@127.0.0.1:" + std::to_string(peer.port())).c_str(), &call), 0);
    const std::string invite = peer.AwaitRequest("INVITE");
    ASSERT_FALSE(invite.empty());
    peer.Reply(invite, 200, "", "application/sdp", peer.Sdp("sendrecv", 1));
    ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
    ASSERT_EQ(qtxCallHold(call), 0);
    const std::string hold = peer.AwaitRequest("INVITE");
    ASSERT_NE(P::Body(hold).find("a=inactive"), std::string::npos) << hold;
    peer.Reply(hold, 200, "", "application/sdp", peer.Sdp("inactive", 2));
    ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 98); }));
    ASSERT_EQ(qtxCallUnhold(call), 0);
    const std::string resume = peer.AwaitRequest("INVITE");
    ASSERT_NE(P::Body(resume).find("a=sendrecv"), std::string::npos) << resume;
    peer.Reply(resume, 481);
    if (byeFollows) {
      const int sent = peer.Request("BYE", "");
      EXPECT_EQ(P::Status(peer.AwaitFinal(sent, "BYE")), 200);
    }
    const std::string ours = peer.AwaitRequest("BYE");
    ASSERT_FALSE(ours.empty()) << "the dialog gone: our BYE all the same";
    peer.Reply(ours, 481);
    // The call leaves the manager before its end reaches the host's queue: wait for the end
    // itself, then a moment more, so that a second end would be counted too.
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0 && (Has(call, 15) || Has(call, 22)); }));
    for (int i = 0; i < 30; ++i) {
      qtxPollEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int ends = 0;
    for (const auto& e : Events(call)) {
      if (e.slot != 15 && e.slot != 22) continue;
      ++ends;
      const ErrorInfo info = ErrorRecord(e.a);
      if (byeFollows) {
        EXPECT_EQ(e.slot, 15) << "a hang-up, not a failure";
        EXPECT_EQ(info.text, "Normal remote hang up");
        EXPECT_NE(info.layerCode, 481);
      } else {
        EXPECT_EQ(e.slot, 22);
        EXPECT_EQ(info.layerCode, 481);
      }
    }
    EXPECT_EQ(ends, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, Reinvites, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "tcp" : "udp"); });

}  // namespace
