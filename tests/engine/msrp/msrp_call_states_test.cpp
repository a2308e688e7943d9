// The MSRP call's transition table: every state is reached from idle and can end, no state
// has two ways out on one event, a listed change is logged with its event, and a change the
// table lacks is logged as an error.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "engine/call/user_default.h"
#include "engine/core/hook_log_capture.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/sip/sip_call_manager.h"
#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"

namespace {

using qtx::MsrpCall;
using qtx::hooktest::LogCapture;
using qtx::msrptest::Logged;

constexpr int kStates = MsrpCall::terminated + 1;

TEST(MsrpCallTransitions, EveryStateIsReachedFromIdleAndEnds) {
  std::set<int> reached = {MsrpCall::idle};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& row : MsrpCall::Transitions()) {
      const bool from = row.from == MsrpCall::kAnyState ? !reached.empty() : reached.count(row.from) > 0;
      if (from && reached.insert(row.to).second) grew = true;
    }
  }
  for (int state = 0; state < kStates; ++state) {
    EXPECT_TRUE(reached.count(state)) << MsrpCall::StateName(state) << " is never reached";
    EXPECT_NE(MsrpCall::FindTransition(state, MsrpCall::terminated), nullptr) << MsrpCall::StateName(state);
  }
}

TEST(MsrpCallTransitions, NoStateHasTwoWaysOutOnOneEvent) {
  std::map<std::pair<int, int>, int> seen;
  for (const auto& row : MsrpCall::Transitions()) {
    const auto [it, fresh] = seen.emplace(std::make_pair(row.from, static_cast<int>(row.event)), row.to);
    EXPECT_TRUE(fresh) << MsrpCall::StateName(row.from) << " on " << MsrpCall::EventName(row.event) << " goes to "
                       << MsrpCall::StateName(it->second) << " and " << MsrpCall::StateName(row.to);
    EXPECT_STRNE(MsrpCall::EventName(row.event), "unknown");
  }
}

TEST(MsrpCallTransitions, TransitionLogsItsEventOrAnUnlistedChange) {
  qtx::SipCallManager scm(nullptr, nullptr, -1, -1, -1, false);
  qtx::MsrpManager manager(&scm);
  const auto call = manager.CreateCall(std::make_shared<qtx::UserDefault>(), 1,
                                       sip::NameAddr(sip::Uri(sip::Data("sip:bob@example.test"))));
  std::lock_guard lock(manager.Mutex());
  LogCapture log;
  call->Transition(MsrpCall::outgoing_init);
  EXPECT_TRUE(Logged(log, " idle -> outgoing_init on create_outgoing"));
  call->Transition(MsrpCall::send_report);
  EXPECT_TRUE(Logged(log, " outgoing_init -> send_report: not in the transition table"));
  EXPECT_EQ(call->GetState(), MsrpCall::send_report);  // taken all the same
  call->Transition(MsrpCall::terminated);
  EXPECT_TRUE(Logged(log, " send_report -> terminated on ended"));
}

}  // namespace
