// The account's registration handler on the recording function table: each engine report
// for the account's user (raised through the callback table as the engine raises it) against
// the state before, the state after, the account events in order, the error record and the
// engine requests the handler makes.
#include <gtest/gtest.h>

#include <functional>

#include "AccountEngineFixture.h"

namespace accounttest {
namespace {

class UserTest : public AccountEngineTest {};

struct UserRow {
  const char* name;
  std::function<void(UserTest&)> raise;
  eAccountState_tag before;
  bool errorBefore;  // a 403 in the error record before the report
  eAccountState_tag after;
  std::vector<std::string> events;
  bool errorAfter;
  std::string requests;  // the engine entries the handler reached ("135(7,60)" ...)
  const char* logLine;
};

TEST_F(UserTest, ReportsOfTheEngine) {
  const auto N = EACCOUNT_STATE_NOT_REGISTERED;
  const auto G = EACCOUNT_STATE_REGISTERING;
  const auto D = EACCOUNT_STATE_REGISTERED;
  const auto X = EACCOUNT_STATE_UNREGISTERING;
  const auto K = EACCOUNT_STATE_CANCELING;
  auto starting = [](int32_t registering, int32_t kind) {
    return [=](UserTest& t) { t.Raise<131>(qtx_id{7}, registering, kind); };
  };
  auto failure = [](int32_t registering) {
    return [=](UserTest& t) { t.Raise<3>(qtx_id{7}, registering, kForbiddenCode); };
  };
  auto registered = [](UserTest& t) { t.Raise<1>(qtx_id{7}, "sip:alice@example.org", 0, 0); };
  auto unregistered = [](UserTest& t) { t.Raise<2>(qtx_id{7}); };
  const std::vector<UserRow> rows = {
      {"registration starts", starting(1, 0), N, true, G, {"reg_state:2"}, false, "", ""},
      {"unregistration starts", starting(0, 0), D, false, X, {"reg_state:5"}, false, "150(7,0,\"Offline\",600)", ""},
      {"network change publishes offline first", starting(1, 2), D, false, G, {"reg_state:2"}, false, "150(7,0,\"Offline\",600)", ""},
      {"rport correction clears the error", starting(1, 3), N, true, G, {"reg_state:2"}, false, "", ""},
      {"local retry keeps the error", starting(1, 4), N, true, G, {"reg_state:2:403"}, true, "", ""},
      {"local retry of an unregistration", starting(0, 4), D, false, X, {"reg_state:5"}, false, "", ""},
      {"restart of a registration", starting(1, 5), X, false, G, {"reg_state:1", "reg_state:2"}, false, "", ""},
      {"restart of an unregistration is silent", starting(0, 5), X, false, K, {}, false, "", ""},
      {"kind 1 is ignored", starting(1, 1), N, false, N, {}, false, "", ""},
      {"kind 6 is ignored", starting(1, 6), N, false, N, {}, false, "", ""},
      // A success makes the account's new history read: its count becomes 0 ("updated").
      // The profile, still offline when the registration published it, moves online and
      // the account publishes that: watchers never keep the user offline while registered.
      {"registered", registered, G, true, D, {"updated:3", "reg_state:3"}, false,
       "150(7,0,\"Offline\",600) 135(7,60) 150(7,1,\"Online\",600)",
       "Account (office) - registered : SIP:alice@example.org"},
      {"registered out of order still applies", registered, D, false, D, {"updated:3", "reg_state:3"}, false,
       "150(7,0,\"Offline\",600) 135(7,60) 150(7,1,\"Online\",600)",
       "Account (office) - registered while the state is not registering : SIP:alice@example.org"},
      {"unregistered", unregistered, X, false, N, {"reg_state:1"}, false, "",
       "Account (office) - unregistered : SIP:alice@example.org"},
      {"canceled", unregistered, K, false, N, {"reg_state:1"}, false, "",
       "Account (office) - registration canceled : SIP:alice@example.org"},
      {"registration refused", failure(1), G, false, N, {"updated:1:403", "reg_state:1:403"}, true, "",
       "Account (office) - register failed (Forbidden) : SIP:alice"},
      // A registered account's refresh the server refused is told as a first refusal is.
      {"refresh refused", failure(1), D, false, N, {"updated:1:403", "reg_state:1:403"}, true, "",
       "Account (office) - register failed (Forbidden) : SIP:alice"},
      {"late registration failure is dropped", failure(1), N, false, N, {}, false, "",
       "Account (office) - register failed while the state is not registering () : SIP:alice"},
      {"unregistration refused", failure(0), X, false, N, {"reg_state:1:403"}, true, "",
       "Account (office) - unregister failed (Forbidden) : SIP:alice"},
      {"late unregistration failure is dropped", failure(0), D, false, D, {}, false, "",
       "unregister failed while the state is not unregistering"},
      {"retrying", [](UserTest& t) { t.Raise<4>(qtx_id{7}, 1, 30); }, G, false, G, {}, false, "",
       "Account (office) - retry registration in 30seconds : SIP:alice"},
      {"presence request without a subscription of the account is rejected",
       [](UserTest& t) { t.Raise<51>(qtx_id{7}, qtx_id{55}, "bob", "Bob", "example.org"); }, D, false, D, {}, false,
       "145(55,1,0)", ""},
      {"publication finished after unregistration is withdrawn", [](UserTest& t) { t.Raise<56>(qtx_id{7}); }, N,
       false, N, {}, false, "151(7)", ""},
      {"failed publication after unregistration is withdrawn", [](UserTest& t) { t.Raise<58>(qtx_id{7}); }, N,
       false, N, {}, false, "151(7)", ""},
      {"publication while registered stays", [](UserTest& t) { t.Raise<56>(qtx_id{7}); }, D, false, D, {}, false,
       "", ""},
      {"server forwarding off", [](UserTest& t) { t.Raise<69>(qtx_id{7}, 0, "", 0); }, D, false, D, {}, false, "",
       "Serverside forwarding disabled for account office"},
  };
  for (const UserRow& row : rows) {
    SCOPED_TRACE(row.name);
    CAccount* a = AppliedAccount();
    a->SetState(row.before);
    if (row.errorBefore) a->detailedError->Set(403, u"Forbidden", EERROR_LAYER_SIP, 403, 0);
    Clear();
    row.raise(*this);
    EXPECT_EQ(a->state.GetValue(), row.after);
    EXPECT_EQ(TakeAccountEvents(), row.events);
    EXPECT_EQ(a->detailedError->IsError(), row.errorAfter);
    std::string requests;
    for (const gluetest::Recorded& r : Recorder::Log())
      if (r.slot == 135 || r.slot == 145 || r.slot == 150 || r.slot == 151 || r.slot == 13 || r.slot == 14)
        requests += (requests.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    EXPECT_EQ(requests, row.requests);
    if (*row.logLine) {
      EXPECT_TRUE(log_.Contains(row.logLine)) << row.logLine;
    }
    phone->RemoveAccount(a);
    Clear();
  }
}

// A registration's event goes out before the requests its registration starts (presence
// publication, mailbox subscription), which then follow in their usual order; the
// "updated" of a count that the success sets to 0 still comes before it.
TEST_F(UserTest, TheRegisteredEventPrecedesTheRequestsItStarts) {
  struct Row {
    const char* name;
    int32_t countBefore;  // -1: not counted yet
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      {"count already 0", 0, {"reg_state:3"}},
      {"count not known yet", -1, {"updated:3", "reg_state:3"}},
      {"new rows counted", 2, {"updated:3", "reg_state:3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CAccount* a = AppliedAccount();
    if (row.countBefore >= 0) a->SetNewCount(row.countBefore);
    a->SetState(EACCOUNT_STATE_REGISTERING);
    Clear();
    std::string requestsAtEvent = "-";
    OnAccountEvent([&](const std::string& line) {
      if (line.rfind("reg_state:", 0) != 0) return;
      requestsAtEvent.clear();
      for (const gluetest::Recorded& r : Recorder::Log())
        if (r.slot == 135 || r.slot == 150) requestsAtEvent += std::to_string(r.slot) + " ";
    });
    Raise<1>(qtx_id{7}, "sip:alice@example.org", 0, 0);
    OnAccountEvent(nullptr);
    EXPECT_EQ(TakeAccountEvents(), row.events);
    EXPECT_EQ(requestsAtEvent, "");
    std::string requests;
    for (const gluetest::Recorded& r : Recorder::Log())
      if (r.slot == 135 || r.slot == 150) requests += (requests.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    EXPECT_EQ(requests, "150(7,0,\"Offline\",600) 135(7,60) 150(7,1,\"Online\",600)");
    EXPECT_EQ(a->GetHistoryNewCount(), 0);
    phone->RemoveAccount(a);
    Clear();
  }
}

TEST_F(UserTest, FailureFillsTheErrorAndKeepsThePreviousOne) {
  CAccount* a = AppliedAccount();
  a->SetState(EACCOUNT_STATE_REGISTERING);
  a->detailedError->Set(408, u"Request Timeout", EERROR_LAYER_SIP, 408, 0);
  Raise<3>(qtx_id{7}, 1, kForbiddenCode);
  EXPECT_EQ(a->detailedError->cause.GetValue(), 403);
  EXPECT_EQ(a->detailedError->text.GetValue(), u"Forbidden");
  EXPECT_EQ(a->previousError->cause.GetValue(), 408);
}

// Each failed registration attempt is new history of the account, announced before the
// state; a failed unregistration leaves the count alone, and a success makes every new row
// of the account read.
TEST_F(UserTest, FailedRegistrationsCountAsNewHistory) {
  CAccount* a = AppliedAccount();
  EXPECT_EQ(a->GetHistoryNewCount(), -1);
  for (int32_t expected : {1, 2}) {
    a->SetState(EACCOUNT_STATE_REGISTERING);
    Clear();
    Raise<3>(qtx_id{7}, 1, kForbiddenCode);
    EXPECT_EQ(a->GetHistoryNewCount(), expected);
    EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"updated:1:403", "reg_state:1:403"}));
    EXPECT_TRUE(
        log_.Contains("History filter refresh request because of an account succesful registeration grouped by (3)."));
  }
  a->SetState(EACCOUNT_STATE_UNREGISTERING);
  Raise<3>(qtx_id{7}, 0, kForbiddenCode);
  EXPECT_EQ(a->GetHistoryNewCount(), 2);
  a->SetState(EACCOUNT_STATE_REGISTERING);
  Raise<131>(qtx_id{7}, 1, 0);
  Raise<1>(qtx_id{7}, "sip:alice@example.org", 0, 0);
  EXPECT_EQ(a->GetHistoryNewCount(), 0);
}

TEST_F(UserTest, MessageSummaryOnlyAnnouncesAChange) {
  CAccount* a = AppliedAccount();
  Raise<5>(qtx_id{7}, 1, -1, 2, 3, -4, "*97");
  EXPECT_TRUE(a->hasMessages.GetValue());
  EXPECT_EQ(a->newMessages.GetValue(), 0);  // not given by the server
  EXPECT_EQ(a->oldMessages.GetValue(), 2);
  EXPECT_EQ(a->newUrgentMessages.GetValue(), 3);
  EXPECT_EQ(a->oldUrgentMessages.GetValue(), 0);
  EXPECT_EQ(a->voicemailCheckExtensionServer.GetValue(), u"*97");
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"voice_message:1"}));
  // The same counts with only a new message account: no announcement.
  Raise<5>(qtx_id{7}, 1, -1, 2, 3, -4, "*98");
  EXPECT_EQ(a->voicemailCheckExtensionServer.GetValue(), u"*98");
  EXPECT_TRUE(TakeAccountEvents().empty());
}

TEST_F(UserTest, NoVoicemailSubscriptionForModesBeforeOrDisabled) {
  for (auto mode : {EACCOUNT_MWI_SUBSCRIPTION_MODE_DISABLED, EACCOUNT_MWI_SUBSCRIPTION_MODE_BEFORE_REGISTRATION}) {
    CAccount* a = AppliedAccount();
    a->MWISubscriptionMode.SetValue(mode);
    a->SetState(EACCOUNT_STATE_REGISTERING);
    Clear();
    Raise<1>(qtx_id{7}, "sip:alice@example.org", 0, 0);
    EXPECT_EQ(Count(135), 0) << mode;
    phone->RemoveAccount(a);
    Clear();
  }
}

TEST_F(UserTest, UnregisteredWhileCustomDiscoveryWaitsAnnouncesTwice) {
  SetFeature(u"user_certificate", false);
  CAccount* a = AddAccount();
  a->optionsSTUN.mode.SetValue(eSTUNModeCustom);
  a->optionsSTUN.host = CPropertyString(u"stun.example.org");
  a->UpdateOptions(false);
  a->SetState(EACCOUNT_STATE_UNREGISTERING);
  Recorder::Answers()[71] = 1;
  Recorder::Answers()[72] = 0;
  Clear();
  Raise<2>(qtx_id{7});
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY);
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"reg_state:1", "reg_state:4"}));
}

// The account's call reaches the phone as a call of that account over the engine call.
TEST_F(UserTest, IncomingCallOfTheAccountReachesThePhone) {
  CAccount* a = AppliedAccount();
  a->SetState(EACCOUNT_STATE_NOT_REGISTERED);  // offered whatever the state
  Raise<7>(qtx_id{7}, qtx_id{41}, "Bob", "bob", "example.org", "alice", 5);
  const TRefCountPtr<CCall> call = phone->GetCalls().FindByCallHandle(41);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->GetAccount(), a);
  EXPECT_EQ(call->number, u"bob");
  EXPECT_EQ(call->dnid, u"alice");
  phone->GetCalls().Clear();
}

TEST_F(UserTest, ChatMessageOfNegativeLengthIsDropped) {
  AppliedAccount();
  const uint8_t body[] = {'h', 'i'};
  Raise<59>(qtx_id{7}, qtx_id{0}, "", "", "text/plain", -1, body);
  EXPECT_TRUE(log_.Contains("Received chat message with negative length!"));
}

}  // namespace
}  // namespace accounttest
