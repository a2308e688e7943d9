// The account's registration control on the recording function table: what Register,
// Unregister and Cancel send for each wish and state, what they answer and log, and the
// registration expiry handed to the engine.
#include <gtest/gtest.h>

#include <functional>

#include "AccountEngineFixture.h"

namespace accounttest {
namespace {

class AccountRegistrationTest : public AccountEngineTest {};

enum class Op { kRegister, kUnregister, kCancel };

struct RegistrationRow {
  const char* name;
  Op op;
  bool explicitRequest;
  int32_t wish;
  eAccountState_tag state;
  bool stunWaiting;      // the account's own STUN server is enabled but not resolved yet
  int64_t engineAnswer;  // of the register (13) or unregister (14) entry
  bool result;
  eAccountState_tag stateAfter;
  int sentSlot;  // 13, 14 or 0 for none
  int32_t wishAfter;
  const char* logLine;
  std::vector<std::string> events;
};

TEST_F(AccountRegistrationTest, RegisterUnregisterAndCancel) {
  constexpr auto R = Op::kRegister;
  constexpr auto U = Op::kUnregister;
  constexpr auto C = Op::kCancel;
  const auto N = EACCOUNT_STATE_NOT_REGISTERED;
  const auto G = EACCOUNT_STATE_REGISTERING;
  const auto D = EACCOUNT_STATE_REGISTERED;
  const auto W = EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY;
  const auto X = EACCOUNT_STATE_UNREGISTERING;
  const auto K = EACCOUNT_STATE_CANCELING;
  const std::vector<RegistrationRow> rows = {
      {"automatic registration", R, false, 0, N, false, 0, true, N, 13, 0,
       "Account (office) register request : SIP:alice@example.org", {}},
      {"explicit, never wanted", R, true, 1, N, false, 0, false, N, 0, 1,
       "Account registering. Account doesn't want to register at all. Account = office", {}},
      {"automatic, taken offline by the profile", R, false, 2, N, false, 0, false, N, 0, 2,
       "Account registering. Account doesn't want to register automatically. Account = office", {}},
      {"explicit, taken offline by the profile", R, true, 2, N, false, 0, true, N, 13, 2, "register request", {}},
      {"while registering", R, true, 0, G, false, 0, false, G, 0, 0,
       "Account registering. Account already in registering state. Account = office", {}},
      {"while registered", R, true, 0, D, false, 0, false, D, 0, 0,
       "Account registering. Account already registered. Account = office", {}},
      {"while canceling", R, true, 0, K, false, 0, false, K, 0, 0,
       "Account registering. Account already in canceling registration state. Account = office", {}},
      {"while unregistering", R, true, 0, X, false, 0, true, X, 13, 0, "register request", {}},
      {"while waiting for discovery", R, true, 0, W, false, 0, true, W, 13, 0, "register request", {}},
      {"STUN discovery pending", R, true, 0, N, true, 0, true, W, 13, 0,
       "Account waiting for custom STUN discovery. Account = office", {"reg_state:4"}},
      {"engine refuses the register request", R, true, 0, N, false, -1, false, N, 13, 0,
       "Account (office) failed to start registering: SIP:alice@example.org", {}},
      {"unregister while registered", U, true, 0, D, false, 0, true, D, 14, 0,
       "Account unregistering. Account (office) unregistering : SIP:alice@example.org", {}},  // the engine tells it
      {"unregister while registering", U, true, 0, G, false, 0, false, G, 0, 0,
       "Account unregistering. Account (office) cannot unregister because it was not registered : "
       "SIP:alice@example.org",
       {}},
      {"engine refuses the unregister request", U, true, 0, D, false, -1, false, D, 14, 0,
       "Account unregistering. Account (office) failed to start unregistering : SIP:alice@example.org",
       {"reg_state:3:127"}},
      {"cancel a registration", C, true, 0, G, false, 0, true, G, 14, 1,
       "Account (office) canceling registration : SIP:alice@example.org", {}},
      {"cancel a registration automatically keeps the wish", C, false, 0, G, false, 0, true, G, 14, 0,
       "canceling registration", {}},
      {"cancel an unregistration", C, true, 1, X, false, 0, true, X, 14, 0,
       "Account (office) canceling unregistration : SIP:alice@example.org", {}},
      {"cancel while waiting for discovery", C, true, 0, W, false, 0, false, W, 0, 0,
       "cannot cancel because the state is not registering or unregistering", {}},
      {"engine refuses the cancel", C, true, 0, G, false, -1, false, G, 14, 1,
       "Account (office) canceling registration failed : SIP:alice@example.org", {}},
  };
  for (const RegistrationRow& row : rows) {
    SCOPED_TRACE(row.name);
    CAccount* a = nullptr;
    if (row.stunWaiting) {
      SetFeature(u"user_certificate", false);
      a = AddAccount();
      a->optionsSTUN.mode.SetValue(eSTUNModeCustom);
      a->optionsSTUN.host = CPropertyString(u"stun.example.org");
      a->UpdateOptions(false);
      ASSERT_NE(a->optionsSTUN.GetSTUNControl(), nullptr);
      Recorder::Answers()[71] = 1;  // enabled
      Recorder::Answers()[72] = 0;  // not resolved
      Clear();
    } else {
      a = AppliedAccount();
    }
    a->SetState(row.state);
    a->registrationWish = row.wish;
    Clear();
    a->detailedError->Clear();
    const int slot = row.op == U || row.op == C ? 14 : 13;
    Recorder::Answers()[slot] = row.engineAnswer;
    bool result = false;
    switch (row.op) {
      case Op::kRegister: result = a->Register(row.explicitRequest); break;
      case Op::kUnregister: result = a->Unregister(); break;
      case Op::kCancel: result = a->Cancel(row.explicitRequest); break;
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(a->state.GetValue(), row.stateAfter);
    EXPECT_EQ(Count(13), row.sentSlot == 13 ? 1 : 0);
    EXPECT_EQ(Count(14), row.sentSlot == 14 ? 1 : 0);
    EXPECT_EQ(a->registrationWish, row.wishAfter);
    EXPECT_TRUE(log_.Contains(row.logLine)) << row.logLine;
    EXPECT_EQ(TakeAccountEvents(), row.events);
    const bool refusedByEngine = row.engineAnswer != 0 && row.op != C;
    EXPECT_EQ(a->detailedError->IsError(), refusedByEngine);
    if (refusedByEngine) {
      EXPECT_EQ(a->detailedError->cause.GetValue(), 127);
      EXPECT_EQ(a->detailedError->layer.GetValue(), EERROR_LAYER_WRAPPER);
      EXPECT_EQ(a->detailedError->layerCode.GetValue(), 127);
      EXPECT_EQ(a->detailedError->text.GetValue(),
                row.op == R ? u"Failed to start registering" : u"Failed to start unregistering");
    }
    Recorder::Answers().clear();
    phone->RemoveAccount(a);
    Clear();
  }
}

// An error moves to the previous record when a new one is set.
TEST_F(AccountRegistrationTest, EngineRefusalKeepsThePreviousError) {
  CAccount* a = AppliedAccount();
  a->detailedError->Set(403, u"Forbidden", EERROR_LAYER_SIP, 403, 0);
  Recorder::Answers()[13] = -1;
  EXPECT_FALSE(a->Register(true));
  EXPECT_EQ(a->previousError->cause.GetValue(), 403);
  EXPECT_EQ(a->detailedError->cause.GetValue(), 127);
}

TEST_F(AccountRegistrationTest, WithoutAnEngineUserEveryRequestIsRefused) {
  CAccount* a = AddAccount();  // never applied
  Clear();
  EXPECT_FALSE(a->Register(true));
  EXPECT_FALSE(a->Unregister());
  EXPECT_FALSE(a->Cancel(true));
  EXPECT_EQ(Count(13) + Count(14), 0);
  for (const char* line : {"Account registering. Account (office) cannot register because it has no user control : "
                           "SIP:alice@example.org",
                           "Account unregistering. Account (office) cannot unregister because it has no user control",
                           "Account canceling. Account (office) cannot cancel because it has no user control"}) {
    bool found = false;
    for (const LogCapture::Line& l : log_.Lines())
      if (l.text.find(line) != std::string::npos) found = l.level == eLogLevelError;
    EXPECT_TRUE(found) << line;
  }
  EXPECT_TRUE(log_.Contains("Account registering. Account (office) is not applied yet: its \"apply\" creates the "
                            "engine user that registers it."));
}

// Applied, but the engine user was refused: the account is not said to wait for an apply.
TEST_F(AccountRegistrationTest, AnAppliedAccountWithoutAnEngineUserIsNotSaidToWaitForApply) {
  SetFeature(u"sip_tcp_tls", false);
  CAccount* a = AddAccount();
  a->transportType.SetValue(ETRANSPORT_TYPE_TLS);
  a->UpdateOptions(false);
  ASSERT_FALSE(a->userControl);
  Clear();
  EXPECT_FALSE(a->Register(true));
  EXPECT_TRUE(log_.Contains("cannot register because it has no user control"));
  EXPECT_FALSE(log_.Contains("is not applied yet"));
}

TEST_F(AccountRegistrationTest, ExpiryFollowsTheTransportUnlessACustomTimeIsSet) {
  struct Row {
    eUserTransport_tag transport;
    ePropertyMode_tag mode;
    int time;
    int expiry;
  };
  const Row rows[] = {
      {ETRANSPORT_TYPE_UDP, EEXPIRY_MODE_DEFAULT, 300, 60},  {ETRANSPORT_TYPE_TCP, EEXPIRY_MODE_DEFAULT, 300, 600},
      {ETRANSPORT_TYPE_TLS, EEXPIRY_MODE_DEFAULT, 0, 600},   {ETRANSPORT_TYPE_UDP, EEXPIRY_MODE_CUSTOM, 0, 60},
      {ETRANSPORT_TYPE_TLS, EEXPIRY_MODE_CUSTOM, 0, 600},    {ETRANSPORT_TYPE_UDP, EEXPIRY_MODE_CUSTOM, 300, 300},
      {ETRANSPORT_TYPE_TCP, EEXPIRY_MODE_CUSTOM, -5, 600},
  };
  CAccount* a = AppliedAccount();
  for (const Row& row : rows) {
    a->transportType.SetValue(row.transport);
    a->registrationExpiryMode.SetValue(row.mode);
    a->registrationExpiryTime = CPropertyIntegerBase<int>(row.time);
    EXPECT_EQ(a->GetRegistrationExpiry(), row.expiry) << row.transport << " " << row.mode << " " << row.time;
    a->SetState(EACCOUNT_STATE_NOT_REGISTERED);
    Clear();
    ASSERT_TRUE(a->Register(true));
    EXPECT_EQ(ArgsOf(134), "7," + std::to_string(row.expiry));
  }
}

}  // namespace
}  // namespace accounttest
