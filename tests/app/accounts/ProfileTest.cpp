// The presence profile in the phone of the test host: the state setter's table over the
// accounts' automatic-registration marks, the state following the accounts' registration,
// the phone-busy rule, the API class and the section "profile".
#include "app/accounts/Profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../call/ListedCall.h"
#include "../phone/PhoneTestHost.h"
#include "app/accounts/Accounts.h"

namespace phonetest {
namespace {

constexpr int kNoAccounts = -1;

// A call of the phone's list, which holds the only reference.
void AddCall(CPhone* phone, int state, int origin) {
  calltest::ListedCallRow row;
  row.state = state;
  row.origin = origin;
  phone->GetCalls().Append(calltest::MakeListedCall(phone, row));
}

class ProfileTest : public ::testing::Test, public PhoneHostFixture {
 protected:
  void SetUp() override { ASSERT_NE(StartPhone(), nullptr); }
  void TearDown() override {
    phone->GetCalls().Clear();
    phone->GetOptions().accounts.Clear();
    StopPhone();
  }
  CProfile& Profile() { return phone->GetOptions().profile; }
  CAccounts& Accounts() { return phone->GetOptions().accounts; }
  void AddAccounts(const std::vector<int>& wishes) {
    for (int wish : wishes) {
      auto* account = new CAccount(phone);
      account->AddRef();
      const TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
      account->name = CPropertyString(u"a" + UTF8ToU16(std::to_string(Accounts().GetCount())));
      account->registrationWish = wish;
      Accounts().Append(held);
    }
  }
  std::vector<int> Wishes() {
    std::vector<int> out;
    for (const TRefCountPtr<CAccount>& a : Accounts()) out.push_back(a->registrationWish);
    return out;
  }
  int ProfileEvents() {
    int n = 0;
    for (const auto& [kind, args] : provider.fired)
      if (kind == eAPICallbackProfile && args.size() == 1 && args[0].GetNumber() == Profile().GetIdentity()) ++n;
    return n;
  }
  // Events since the last take: "profile" callbacks and options saves (made by a job of
  // their own, run here, whose write ends on the options' writer thread).
  std::pair<int, int> TakeEvents() {
    CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
    phone->GetOptions().FinishBackgroundSaves();
    const int profile = ProfileEvents();
    const int saves = static_cast<int>(TakePhoneEvents(u"options_save").size());
    provider.fired.clear();
    return {profile, saves};
  }
  // Fresh accounts with these marks, the profile in state with lastManual, no events and
  // no log lines counted yet.
  void Prepare(const std::vector<int>& wishes, int state, int lastManual) {
    Accounts().Clear();
    AddAccounts(wishes);
    Profile().state.SetValue(static_cast<ePresenceState_tag>(state));
    Profile().lastManualOnlineState.SetValue(static_cast<ePresenceState_tag>(lastManual));
    TakeEvents();
    MarkLog();
  }
  // Whether a line holding text was logged since mark_.
  bool Logged(const std::string& text) {
    const auto lines = log_.Lines();
    for (size_t i = mark_; i < lines.size(); ++i)
      if (lines[i].text == text) return true;
    return false;
  }
  void MarkLog() { mark_ = log_.Lines().size(); }
  LogCapture log_;
  size_t mark_ = 0;
};

TEST_F(ProfileTest, StateSetterOverTheAccountsMarks) {
  struct Row {
    int state;
    int newState;
    bool automatic;
    std::vector<int> wishes;  // {kNoAccounts}: none
    bool result;
    const char* logged;  // "Accounts.Register", "Accounts.Unregister" or ""
    std::vector<int> wishesAfter;
    int stateAfter;
    int lastManualAfter;
    int profileEvents;
    int saves;
  };
  const Row rows[] = {
      // Nothing may register: nothing changes and the setter says so.
      {1, 3, false, {kNoAccounts}, false, "", {}, 1, 3, 0, 0},
      {3, 5, false, {1, 1}, false, "", {1, 1}, 3, 3, 0, 0},
      // Leaving online unregisters every account; the state waits for their reports.
      {3, 1, false, {0, 1, 2}, true, "Accounts.Unregister", {2, 1, 2}, 3, 3, 0, 0},
      {3, 0, false, {0, 2}, true, "Accounts.Unregister", {2, 2}, 3, 3, 0, 0},
      {2, 1, false, {0}, true, "Accounts.Unregister", {2}, 2, 3, 0, 0},
      {3, 9, false, {0}, true, "Accounts.Unregister", {2}, 3, 3, 0, 0},
      // Entering online registers them again and remembers the new online state at once.
      {1, 4, false, {0, 1, 2}, true, "Accounts.Register", {0, 1, 0}, 1, 4, 0, 0},
      {0, 2, true, {2}, true, "Accounts.Register", {0}, 0, 2, 0, 0},
      // The same side: the state changes at once, is published and announced.
      {3, 5, false, {0}, true, "", {0}, 5, 5, 1, 1},
      {2, 3, false, {0}, true, "", {0}, 3, 3, 1, 1},
      {3, 6, true, {0}, true, "", {0}, 6, 3, 1, 0},
      {3, 3, false, {0}, true, "", {0}, 3, 3, 0, 0},
      {1, 0, false, {0}, true, "", {0}, 0, 3, 1, 1},
      {1, 9, false, {0}, true, "", {0}, 9, 3, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(&row - rows));
    const std::vector<int> wishes = row.wishes == std::vector<int>{kNoAccounts} ? std::vector<int>{} : row.wishes;
    const auto value = static_cast<ePresenceState_tag>(row.newState);
    Prepare(wishes, row.state, 3);
    if (row.automatic) {
      // The phone's own changes come through SetState with automatic set.
      EXPECT_EQ(Profile().SetState(value, true), row.result);
    } else {
      EXPECT_EQ(provider.Set(Profile(), u"state", CVariant(row.newState)), row.result);
    }
    EXPECT_EQ(Logged("Accounts.Register"), std::string(row.logged) == "Accounts.Register");
    EXPECT_EQ(Logged("Accounts.Unregister"), std::string(row.logged) == "Accounts.Unregister");
    EXPECT_EQ(Wishes(), row.wishes == std::vector<int>{kNoAccounts} ? std::vector<int>{} : row.wishesAfter);
    EXPECT_EQ(provider.Get(Profile(), u"state").second.GetLong(), row.stateAfter);
    EXPECT_EQ(Profile().GetLastManualOnlineState(), row.lastManualAfter);
    EXPECT_EQ(TakeEvents(), std::make_pair(row.profileEvents, row.saves));
  }
}

TEST_F(ProfileTest, StateFollowsTheAccountsRegistration) {
  struct Row {
    bool registered;
    int state;
    int lastManual;
    bool busy;
    int stateAfter;
    int events;  // "profile" callbacks, each with one save
  };
  const Row rows[] = {
      {true, 1, 4, false, 4, 1},   // the first registration brings the last manual state back
      {true, 1, 4, true, 6, 1},    // during a call: "phone"
      {true, 3, 4, false, 3, 0},   // already online
      {true, 1, 1, false, 1, 0},   // a hand-edited last state of "offline" stays
      {false, 3, 3, false, 1, 1},  // no account registered any more: offline
      {false, 0, 3, false, 0, 0},  // not online: left alone
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(&row - rows));
    phone->GetCalls().Clear();
    Prepare({0, 0}, row.state, row.lastManual);
    if (row.registered) Accounts().GetAt(1)->SetState(EACCOUNT_STATE_REGISTERED);
    if (row.busy) AddCall(phone, ECALL_STATE_ESTABLISHED, EORIGIN_REMOTE);
    Profile().UpdateFromAccounts();
    EXPECT_EQ(Profile().GetState(), row.stateAfter);
    EXPECT_EQ(Profile().GetLastManualOnlineState(), row.lastManual);
    EXPECT_EQ(TakeEvents(), std::make_pair(row.events, row.events));
  }
}

// The save waits for the job in progress to end: its events go first, and the changes made
// meanwhile are saved once, with the state they left.
TEST_F(ProfileTest, ChangesOfOneJobAreSavedOnceAfterTheirEvents) {
  Prepare({0}, PRESENCE_ONLINE, PRESENCE_ONLINE);
  EXPECT_TRUE(provider.Set(Profile(), u"state", CVariant(static_cast<int>(PRESENCE_BUSY))));
  EXPECT_TRUE(provider.Set(Profile(), u"state", CVariant(static_cast<int>(PRESENCE_AWAY))));
  EXPECT_EQ(ProfileEvents(), 2);
  EXPECT_TRUE(TakePhoneEvents(u"options_save").empty());
  EXPECT_EQ(TakeEvents(), std::make_pair(0, 1));
  const std::string text = ReadBytes(DataFolder() + "/Config.xml");
  EXPECT_NE(text.find("<last_online_manual_state>away</last_online_manual_state>"), std::string::npos);
}

TEST_F(ProfileTest, PhoneBusyRule) {
  struct Row {
    int state;
    int origin;
    bool busy;
  };
  const Row rows[] = {
      {ECALL_STATE_ESTABLISHED, EORIGIN_REMOTE, true},
      {ECALL_STATE_RINGING, EORIGIN_LOCAL, true},
      {ECALL_STATE_EARLY_MEDIA, EORIGIN_LOCAL, true},
      {ECALL_STATE_RINGING, EORIGIN_REMOTE, false},  // a ringing incoming call
      {ECALL_STATE_EARLY_MEDIA, EORIGIN_REMOTE, false},
  };
  EXPECT_FALSE(Profile().IsPhoneBusy());
  for (const Row& row : rows) {
    phone->GetCalls().Clear();
    AddCall(phone, row.state, row.origin);
    EXPECT_EQ(Profile().IsPhoneBusy(), row.busy) << row.state << " " << row.origin;
  }
}

TEST_F(ProfileTest, AutoAwayGoesAwayAndBackWithoutSaving) {
  struct Row {
    int state;
    int stateWhileIdle;
    int stateBack;
  };
  const Row rows[] = {
      {5, 4, 5},  // busy set by hand: away while idle, busy again
      {3, 4, 3},
      {6, 6, 6},  // on the phone: left alone
      {2, 2, 2},  // invisible does not count
      {1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(&row - rows));
    Prepare({0}, row.state, row.state == 6 ? 3 : row.state);
    phone->OnApplicationMessage(u"onautoaway", {CVariant::FromBool(true)});
    EXPECT_EQ(Profile().GetState(), row.stateWhileIdle);
    phone->OnApplicationMessage(u"onautoaway", {CVariant::FromBool(true)});  // still idle: nothing more
    phone->OnApplicationMessage(u"onautoaway", {CVariant::FromBool(false)});
    EXPECT_EQ(Profile().GetState(), row.stateBack);
    const int changes = row.stateWhileIdle == row.state ? 0 : 2;
    EXPECT_EQ(TakeEvents(), std::make_pair(changes, 0));
  }
}

TEST_F(ProfileTest, SectionKeepsOnlyTheLastManualState) {
  // The phone's property gives the profile.
  EXPECT_EQ(provider.Get(*phone, u"optionsProfile").second.GetNumber(), Profile().GetIdentity());
  Profile().lastManualOnlineState.SetValue(PRESENCE_BUSY);
  Profile().state.SetValue(PRESENCE_AWAY);
  phone->PersistOptions(true);
  const std::string text = ReadBytes(DataFolder() + "/Config.xml");
  const size_t begin = text.find("<profile>");
  const size_t end = text.find("</profile>");
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << text;
  const std::string section = text.substr(begin, end - begin);
  EXPECT_NE(section.find("<last_online_manual_state>busy</last_online_manual_state>"), std::string::npos) << section;
  EXPECT_EQ(section.find("away"), std::string::npos) << section;
  Profile().Reset();
  phone->PersistOptions(false);
  EXPECT_EQ(Profile().GetLastManualOnlineState(), PRESENCE_BUSY);
  EXPECT_EQ(Profile().GetState(), PRESENCE_OFFLINE);
}

// A change of state runs the phone's URL actions of trigger presence whose state it is, and
// only while the feature "open_url_on_event" is enabled.
TEST_F(ProfileTest, StateChangeRunsPresenceUrlActions) {
  auto* action = new COpenURLOnEventItem(phone);
  EXPECT_TRUE(provider.Set(*action, u"type", CVariant(2)));  // presence
  EXPECT_TRUE(provider.Set(*action, u"presence", CVariant(static_cast<int>(PRESENCE_BUSY))));
  EXPECT_TRUE(provider.Set(*action, u"method", CVariant(1)));  // program
  EXPECT_TRUE(provider.Set(*action, u"URL", CVariant(u"busy-hook {number}")));
  phone->GetOptions().openURLOnEvent.Append(action);
  const auto ran = [&] {
    int n = 0;
    for (const auto& line : log_.Lines()) n += line.text == "OpenURL opening program  : busy-hook {number}";
    return n;
  };
  Prepare({0}, PRESENCE_ONLINE, PRESENCE_ONLINE);
  EXPECT_TRUE(provider.Set(Profile(), u"state", CVariant(static_cast<int>(PRESENCE_AWAY))));
  EXPECT_EQ(ran(), 0);
  EXPECT_TRUE(provider.Set(Profile(), u"state", CVariant(static_cast<int>(PRESENCE_BUSY))));
  EXPECT_EQ(ran(), 1);
  Prepare({0}, PRESENCE_ONLINE, PRESENCE_ONLINE);
  phone->GetPermissionsManager().FindByName(u"open_url_on_event")->enabled = CPropertyBoolean(false);
  EXPECT_TRUE(provider.Set(Profile(), u"state", CVariant(static_cast<int>(PRESENCE_BUSY))));
  EXPECT_EQ(ran(), 1);
  phone->GetOptions().openURLOnEvent.Clear();
}

}  // namespace
}  // namespace phonetest
