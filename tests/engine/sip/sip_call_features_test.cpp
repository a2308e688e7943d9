// SIP calls through the engine's entries against sipp on 127.0.0.1, for the call features
// beyond set-up and tear-down: the user's keys reaching a KPML subscriber of the call.
#include <gtest/gtest.h>

#include "engine/api/entries.h"
#include "engine/sip/sip_calls_fixture.h"

namespace {

using namespace sipcallstest;

// The keys pressed through qtxCallSendDtmf reach the subscriber that names the call's dialog,
// whether they come before its SUBSCRIBE (kept for it) or after.
TEST_F(Calls, KeysOfAKpmlCallReachItsSubscriber) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserKpmlEnabled(user, 1), 0);
  sip::test::SippUas sipp(Scenario("uac_call_kpml.xml"), Caller("alice", {"-cid_str", "kp%u-%p"}));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "no CCallCreated";
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << "no CCallAccepted";
  EXPECT_EQ(qtxCallSendDtmf(call, 1), 0);
  EXPECT_EQ(qtxCallSendDtmf(call, 2), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "202, the empty NOTIFY, then digits 12 tagged pin";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); })) << "CCallHangup after the peer's BYE";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

}  // namespace
