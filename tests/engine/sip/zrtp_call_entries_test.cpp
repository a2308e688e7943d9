// The call entries of ZRTP through the function table: before the engine runs, an unknown
// call, a call whose account is no SIP account, an account with ZRTP switched off (the call
// left untouched), a call it starts ZRTP on (again 0, switching off -2), and confirming the
// SAS of a call that has no completed exchange (-2, no event). The calls send their INVITE
// to a loopback socket that never answers, so they stay while the entries run.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/stub_user.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/sip/fixed_registrar.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/zrtp_entries.h"

namespace {

using sipenginetest::LogContains;
using sipenginetest::PumpUntil;

std::mutex g_Mutex;
std::vector<int> g_Levels;  // security-level events (slot 85), any call

void OnSecurityLevel(qtx_id, int32_t, int32_t level) {
  std::lock_guard lock(g_Mutex);
  g_Levels.push_back(level);
}

class ZrtpCallEntries : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_Mutex);
      g_Levels.clear();
    }
    SipEngineTest::SetUp();
    callbacks_[85] = reinterpret_cast<qtx_slot>(&OnSecurityLevel);
  }
  // An outgoing call of a new account towards the silent socket; its audio stream exists.
  qtx_id NewCall(bool zrtp) {
    const auto user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "", "", "127.0.0.1", "Alice", "100"));
    qtxAddUserCodec(user, 0);
    if (zrtp) {
      EXPECT_EQ(qtxSetUserZrtpEnabled(user, 1), 0);
    }
    qtx_id call = 0;
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(sink_.port());
    EXPECT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
    return call;
  }
  static std::shared_ptr<qtx::SipCall> CallOf(qtx_id id) {
    std::lock_guard lock(Manager().Mutex());
    return Manager().GetSipCall(id);
  }
  static size_t Levels() {
    qtxPollEvents();
    std::lock_guard lock(g_Mutex);
    return g_Levels.size();
  }

  sipenginetest::FixedRegistrar sink_{0};
};

TEST_F(ZrtpCallEntries, BeforeTheEngineRuns) {
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxCallEnableZrtp(1, 1), -7);
  EXPECT_EQ(qtxCallConfirmZrtpSas(1, 1), -7);
  EXPECT_TRUE(LogContains(log, "CallEnableZrtp: Not initialized!"));
  EXPECT_TRUE(LogContains(log, "CallConfirmZrtpSas: Not initialized!"));
}

TEST_F(ZrtpCallEntries, UnknownCall) {
  Start();
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxCallEnableZrtp(424242, 1), -1);
  EXPECT_TRUE(LogContains(log, "CallEnableZrtp: Invalid callId= 424242"));
  EXPECT_EQ(qtxCallConfirmZrtpSas(424242, 1), -1);
  EXPECT_TRUE(LogContains(log, "GetSipCall: Call 424242 does not exist"));
}

// A SIP call whose account is of another protocol (an IAX2-style test account) has no SIP
// account to take a ZRTP configuration from.
TEST_F(ZrtpCallEntries, CallWithoutASipAccount) {
  Start();
  auto other = std::make_shared<qtx::test::StubUser>(qtx::PROTO_IAX, "carol", "", "", "example.com", "", "",
                                                     nullptr, false, 0u);
  auto call = std::make_shared<qtx::SipCall>(other, 1);
  Manager().AddCall(call);
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxCallEnableZrtp(call->GetCallId(), 1), -4);
  EXPECT_TRUE(LogContains(log, "CallEnableZrtp: Stale userId= " + std::to_string(other->GetId()) +
                                   " associated with callId=" + std::to_string(call->GetCallId())));
  EXPECT_FALSE(call->IsZrtpEnabled());
  std::lock_guard lock(Manager().Mutex());
  EXPECT_EQ(Manager().DeleteCallById(call->GetCallId()), 0);
}

TEST_F(ZrtpCallEntries, AccountWithZrtpOffLeavesTheCallAlone) {
  Start();
  const qtx_id call = NewCall(false);
  ASSERT_NE(CallOf(call), nullptr);
  qtx::hooktest::LogCapture log;
  for (int flag : {1, 0}) {
    EXPECT_EQ(qtxCallEnableZrtp(call, flag), -2) << flag;
  }
  EXPECT_TRUE(LogContains(log, "CallEnableZrtp: ZRTP not enabled for userId= "));
  std::lock_guard lock(Manager().Mutex());
  EXPECT_FALSE(CallOf(call)->IsZrtpEnabled());
  EXPECT_EQ(CallOf(call)->GetZrtpEndpoint(false), nullptr);
}

TEST_F(ZrtpCallEntries, StartsZrtpOnACallOnceAndNeverStopsIt) {
  Start();
  const qtx_id call = NewCall(true);
  std::shared_ptr<qtx::SipCall> sip = CallOf(call);
  ASSERT_NE(sip, nullptr);
  EXPECT_EQ(qtxCallEnableZrtp(call, 0), 0);  // off and left off
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_FALSE(sip->IsZrtpEnabled());
  }
  EXPECT_EQ(qtxCallConfirmZrtpSas(call, 1), -2);  // no ZRTP on the call
  ASSERT_EQ(qtxCallEnableZrtp(call, 1), 0);
  const zrtp::ZRTP* endpoint = nullptr;
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_TRUE(sip->IsZrtpEnabled());
    endpoint = sip->GetZrtpEndpoint(false).get();
    EXPECT_NE(endpoint, nullptr) << "the call's audio stream runs an endpoint";
  }
  EXPECT_EQ(qtxCallEnableZrtp(call, 1), 0);
  EXPECT_EQ(qtxCallEnableZrtp(call, 0), -2);
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(sip->GetZrtpEndpoint(false).get(), endpoint) << "no second endpoint";
  }
  // The peer never answers: no exchange completes, so there is no SAS to confirm or reject,
  // and the refusal posts no security level.
  PumpUntil([] { return false; }, 1);
  const size_t before = Levels();
  for (int flag : {1, 0}) EXPECT_EQ(qtxCallConfirmZrtpSas(call, flag), -2) << flag;
  EXPECT_FALSE(PumpUntil([&] { return Levels() > before; }, 1));
}

}  // namespace
