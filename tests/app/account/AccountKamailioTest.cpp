// Accounts on the real engine against kamailio on 127.0.0.1 (UDP, digest "secret", 401 then
// accepted): an applied account registers and announces each step, a wrong password leaves
// it not registered with the cause in its error record, and it unregisters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../phone/PhoneTestHost.h"
#include "AccountEventProvider.h"
#include "app/glue/GlueFunctions.h"
#include "peer/kamailio.h"

namespace accounttest {
namespace {

// The engine's wake-up alone brings its events: the test host runs what the scheduler posts.
using phonetest::RunUntil;

class AccountKamailioTest : public ::testing::Test, public phonetest::PhoneHostFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kamailio_.ok());
    ASSERT_NE(StartPhone(), nullptr);
    CAPIProviderManager::GetInstance().AddProvider(&events_);
    phone->ApplyOptions();
    ASSERT_TRUE(XWrapperImp::IsEngineRunning());
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&events_);
    provider.fired.clear();
    events_.events.clear();
    StopPhone();
  }
  // A SIP account at kamailio through its address as outbound proxy.
  CAccount* AddAccount(const std::u16string& password, const std::u16string& user = u"alice") {
    auto* account = new CAccount(phone);
    account->AddRef();
    TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
    account->name = CPropertyString(u"office");
    account->username = CPropertyString(user);
    account->password = CPropertyPassword(password);
    account->context = CPropertyString(u"127.0.0.1");
    account->useOutboundProxy = CPropertyBoolean(true);
    account->host = CPropertyString(UTF8ToU16("127.0.0.1:" + std::to_string(kamailio_.port())));
    // No STUN server in the test's network: the registration does not wait for discovery.
    account->optionsSTUN.mode.SetValue(eSTUNModeDisabled);
    phone->AddAccount(account);
    return account;
  }
  // The "reg_state" events since the last take.
  std::vector<std::string> TakeRegStates() {
    std::vector<std::string> out;
    for (const std::string& e : events_.events)
      if (e.rfind("reg_state:", 0) == 0) out.push_back(e);
    events_.events.clear();
    return out;
  }

  peertest::Kamailio kamailio_;
  AccountEventProvider events_;
  LogCapture log_;
};

TEST_F(AccountKamailioTest, AppliedAccountRegistersAndUnregisters) {
  CAccount* a = AddAccount(u"secret");
  a->UpdateOptions(false);
  ASSERT_TRUE(RunUntil([a] { return a->state.GetValue() == EACCOUNT_STATE_REGISTERED; }))
      << "state " << a->state.GetValue();
  EXPECT_FALSE(a->detailedError->IsError());
  // Made (not registered), then the engine's start and its success.
  EXPECT_EQ(TakeRegStates(), (std::vector<std::string>{"reg_state:1", "reg_state:2", "reg_state:3"}));

  ASSERT_TRUE(a->Unregister());
  ASSERT_TRUE(RunUntil([a] { return a->state.GetValue() == EACCOUNT_STATE_NOT_REGISTERED; }))
      << ::testing::PrintToString(events_.events) << " state " << a->state.GetValue();
  EXPECT_FALSE(a->detailedError->IsError());
  const std::vector<std::string> states = TakeRegStates();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "reg_state:1");
  EXPECT_NE(std::find(states.begin(), states.end(), "reg_state:5"), states.end());
}

TEST_F(AccountKamailioTest, WrongPasswordLeavesTheAccountNotRegisteredWithTheCause) {
  CAccount* a = AddAccount(u"wrong");
  a->UpdateOptions(false);
  ASSERT_TRUE(RunUntil([this] {
    const auto& e = events_.events;
    return std::find(e.begin(), e.end(), "reg_state:2") != e.end() && !e.empty() &&
           e.back().rfind("reg_state:1:", 0) == 0;
  })) << ::testing::PrintToString(events_.events);
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  EXPECT_TRUE(a->detailedError->IsError());
  EXPECT_NE(a->detailedError->cause.GetValue(), 0);
  // The failed attempt is new history, announced before the state.
  EXPECT_EQ(a->GetHistoryNewCount(), 1);
  const auto& e = events_.events;
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2].rfind("updated:1:", 0), 0u) << e[e.size() - 2];
  EXPECT_TRUE(log_.Contains("Account (office) - register failed ("));
}

TEST_F(AccountKamailioTest, ForbiddenLeavesTheAccountNotRegisteredWith403) {
  CAccount* a = AddAccount(u"secret", u"blocked");
  a->UpdateOptions(false);
  ASSERT_TRUE(RunUntil([this] {
    const auto& e = events_.events;
    return !e.empty() && e.back().rfind("reg_state:1:", 0) == 0;
  })) << ::testing::PrintToString(events_.events);
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  // The registrar's status is the error's SIP-layer code (the cause is the engine's Q.931
  // mapping of it).
  EXPECT_EQ(a->detailedError->layer.GetValue(), EERROR_LAYER_SIP);
  EXPECT_EQ(a->detailedError->layerCode.GetValue(), 403);
  EXPECT_TRUE(log_.Contains("Account (office) - register failed ("));
}

}  // namespace
}  // namespace accounttest
