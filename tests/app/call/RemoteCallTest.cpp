// The remote call in the phone on the recording function table, under a test subscription
// and a test contact library: dialog reports applied (states, parties, the interim contact
// and its lookup), finished lookups, "canTakeCall" per pickup mode, "takeCall" through the
// phone's pick-up, the "remote-call" events, and a subscription that is gone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../account/AccountEngineFixture.h"
#include "app/call/Call.h"
#include "app/call/RemoteCall.h"
#include "TestCallContact.h"
#include "app/glue/Controls.h"

namespace {

using accounttest::AccountEngineTest;
using gluetest::Recorder;
using gluetest::Script;

// A lookup that reports when the test says so.
class TestSearch : public ICallContactSearch {
 public:
  explicit TestSearch(ICallContact* owner, bool starts) : owner_(owner), starts_(starts) {}
  bool Start(const std::u16string& number) override {
    number_ = number;
    return starts_;
  }
  void Cancel() override {
    cancelled_ = true;
    owner_.Reset();
  }
  void Report(ICallContactObject* contact) {
    const TRefCountPtr<TestSearch> keep(this);
    const TRefCountPtr<ICallContact> owner = std::move(owner_);
    if (owner) owner->OnContactFound(contact);
  }
  // A lookup the test left running lets its owner go.
  void Drop() { owner_.Reset(); }
  const std::u16string& Number() const { return number_; }
  std::u16string GetNumber() const override { return number_; }
  bool Cancelled() const { return cancelled_; }

 private:
  TRefCountPtr<ICallContact> owner_;  // held while the lookup runs
  bool starts_;
  bool cancelled_ = false;
  std::u16string number_;
};

// The contact library as the remote call sees it: every contact made and every lookup
// started is kept for the test to read.
class TestContacts : public ICallContacts {
 public:
  TRefCountPtr<ICallContactSearch> CreateContactSearch(ICallContact* owner) override {
    searches.push_back(MakeCounted<TestSearch>(owner, searchesStart));
    return TRefCountPtr<ICallContactSearch>(searches.back().Get());
  }
  TRefCountPtr<ICallContactSearch> CreateChangeContactSearch(ICallContact* owner, const std::u16string&) override {
    return CreateContactSearch(owner);
  }
  CCallContactRef CreateInterimContact(const CCallContactEntry& entry) override {
    return CCallContactRef(Make(entry, false).Get());
  }
  CCallContactRef CreateHiddenContact(const CCallContactEntry& entry) override {
    if (!serviceCreates) return {};
    TRefCountPtr<calltest::TestCallContact> contact = Make(entry, true);
    contact->SetHidden(true);
    return CCallContactRef(contact.Get());
  }
  CVariant GetContactValue(ICallContactObject* contact) override {
    return CVariant::ScriptHandle(reinterpret_cast<uintptr_t>(contact));
  }
  TRefCountPtr<calltest::TestCallContact> Make(const CCallContactEntry& entry, bool saved) {
    TRefCountPtr<calltest::TestCallContact> contact = calltest::MakeTestCallContact();
    contact->SetNameParts(entry.firstName, u"", u"");
    entries[contact.Get()] = {entry, saved};
    made.push_back(contact);
    return contact;
  }
  struct Made {
    CCallContactEntry entry;
    bool saved = false;
  };
  std::map<ICallContactObject*, Made> entries;
  std::vector<TRefCountPtr<calltest::TestCallContact>> made;  // keeps every address distinct
  std::vector<TRefCountPtr<TestSearch>> searches;
  bool searchesStart = true;
  bool serviceCreates = true;
};

// A subscription of one account watching "1001" with two contact phones.
class TestSubscription : public IRemoteCallSubscription {
 public:
  TestSubscription(CPhone* phone, CAccount* account) : phone_(phone), account_(account) {}
  CAccount* GetAccount() const override { return account_.Get(); }
  const std::u16string& GetNumber() const override { return number_; }
  void NotifyRemoteCall(RemoteCallNotifier notifier, CRemoteCall* remoteCall) override {
    ICallPhone* phone = GetCallPhone(phone_);
    for (int index : {1, 2}) (phone->*notifier)(CVariant(u"contact"), CVariant(index), remoteCall);
  }

 private:
  CPhone* phone_;
  TRefCountPtr<CAccount> account_;
  std::u16string number_ = u"1001";
};

struct Status {
  int32_t state = 0;
  int32_t direction = 1;
  int32_t takeOver = 0;
  const char* localName = "Alice";
  const char* localNumber = "1001";
  const char* remoteName = "Bob";
  const char* remoteNumber = "1002";
  qtx_peer_dialog_status Record() const {
    return {state, direction, takeOver, localName, localNumber, remoteName, remoteNumber};
  }
};

class RemoteCallTest : public AccountEngineTest {
 protected:
  void SetUp() override {
    AccountEngineTest::SetUp();
    SetFeature(u"blf", true);
    SetFeature(u"remote_calls", true);
    phone->SetCallContacts(&contacts_);
    account_ = AppliedAccount();
    subscription_ = MakeCounted<TestSubscription>(phone, account_);
    Script<19>() = [](qtx_id, const char*, qtx_id* call) {
      *call = 301;
      return qtx_result{0};
    };
  }
  void TearDown() override {
    phone->SetActiveCall(nullptr);
    phone->GetCalls().Clear();
    provider.executed.clear();
    provider.fired.clear();
    subscription_.Reset();
    for (const TRefCountPtr<TestSearch>& search : contacts_.searches) search->Drop();
    contacts_.searches.clear();
    phone->SetCallContacts(nullptr);
    AccountEngineTest::TearDown();
  }
  // A remote call of the subscription over engine dialog id, with its first status applied.
  TRefCountPtr<CRemoteCall> Make(const Status& first = {}, uint64_t dialog = 55) {
    auto* control = new XWrapperImp::CRemoteCall(dialog, first.remoteNumber);
    TRefCountPtr<CRemoteCall> call = MakeCounted<CRemoteCall>(phone, subscription_.Get(), control);
    call->Update(first.Record());
    return call;
  }
  // The "remote-call" events since the last clear, as "phone:event".
  std::vector<std::string> RemoteCallEvents() const {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired)
      if (kind == eAPICallbackRemoteCall && args.size() == 4)
        out.push_back(std::to_string(args[1].GetNumber()) + ":" + U16ToUTF8(args[3].GetText()));
    return out;
  }
  int ErrorLines() {
    int n = 0;
    for (const auto& line : log_.Lines())
      if (line.level == eLogLevelError && line.text.find("Remote call with an empty peer number") != std::string::npos)
        ++n;
    return n;
  }
  std::string Text(CAPIObject& object, const char16_t* name) {
    return U16ToUTF8(provider.Get(object, name).second.GetText());
  }
  int64_t Number(CAPIObject& object, const char16_t* name) {
    return static_cast<int64_t>(provider.Get(object, name).second.GetNumber());
  }

  TestContacts contacts_;
  CAccount* account_ = nullptr;
  TRefCountPtr<TestSubscription> subscription_;
};

// Each status in turn: the state mapping (a value outside 0..5 leaves the state), direction
// and take-over flag as given, the watched party's texts kept from their first non-empty
// value, the far party's name following every status.
TEST_F(RemoteCallTest, StatusesApplied) {
  struct Row {
    Status status;
    int state, direction;
    bool takeOver;
    const char* localName;
    const char* remoteName;
  };
  Status trying;
  trying.localName = "";
  Status confirmed;
  confirmed.state = 3;
  confirmed.direction = 0;
  confirmed.takeOver = 1;
  confirmed.localName = "Alice Two";
  Status strange;
  strange.state = 9;
  strange.direction = 2;
  strange.remoteName = "Bobby";
  strange.localNumber = "9999";
  Status other;
  other.state = 5;
  other.remoteName = nullptr;
  Status early;
  early.state = 2;
  early.remoteName = "\xC3\x28";  // ill-formed: empty
  Status overlong = early;
  overlong.remoteName = "\xC0\xAF";  // an over-long '/': empty too
  const Row rows[] = {
      {trying, 2, 1, false, "", "Bob"},
      {confirmed, 1, 0, true, "Alice Two", "Bob"},
      {strange, 1, 2, false, "Alice Two", "Bobby"},
      {other, 0, 1, false, "Alice Two", ""},
      {early, 2, 1, false, "Alice Two", ""},
      {overlong, 2, 1, false, "Alice Two", ""},
  };
  const TRefCountPtr<CRemoteCall> call = Make(rows[0].status);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status.state);
    call->Update(row.status.Record());
    EXPECT_EQ(Number(*call, u"state"), row.state);
    EXPECT_EQ(Number(*call, u"direction"), row.direction);
    EXPECT_EQ(call->IsTakeOverPossible(), row.takeOver);
    EXPECT_EQ(Text(*call, u"localParticipantPeerName"), row.localName);
    EXPECT_EQ(Text(*call, u"localParticipantPeerNumber"), "1001");
    EXPECT_EQ(Text(*call, u"remoteParticipantPeerName"), row.remoteName);
    EXPECT_EQ(Text(*call, u"remoteParticipantPeerNumber"), "1002");
  }
  // Read-only: the set reports false and changes nothing.
  for (const char16_t* name : {u"state", u"direction", u"canTakeCall", u"remoteParticipantPeerNumber", u"account"})
    EXPECT_FALSE(provider.Set(*call, name, CVariant(0))) << U16ToUTF8(name);
  EXPECT_EQ(Number(*call, u"state"), 2);
}

// The far party's number: a first one makes an interim contact and starts one lookup; the same
// number again changes nothing; a new number cancels the pending lookup (which then never
// reports) and starts another with a new interim contact.
TEST_F(RemoteCallTest, InterimContactAndLookups) {
  const TRefCountPtr<CRemoteCall> call = Make();
  ASSERT_EQ(contacts_.searches.size(), 1u);
  EXPECT_EQ(U16ToUTF8(contacts_.searches[0]->Number()), "1002");
  ICallContactObject* interim = call->GetContact();
  ASSERT_NE(interim, nullptr);
  EXPECT_EQ(U16ToUTF8(interim->GetFirstName()), "Bob");
  const TestContacts::Made& made = contacts_.entries[interim];
  EXPECT_EQ(U16ToUTF8(made.entry.number), "1002");
  EXPECT_EQ(made.entry.accountIdent, account_->ident.GetValue());
  EXPECT_FALSE(made.saved);
  EXPECT_FALSE(interim->IsHidden());
  EXPECT_EQ(provider.Get(*call, u"contact").second.GetNumber(), reinterpret_cast<uintptr_t>(interim));

  Status again;
  again.state = 3;
  call->Update(again.Record());
  EXPECT_EQ(contacts_.searches.size(), 1u);
  EXPECT_EQ(call->GetContact(), interim);

  Status changed;
  changed.remoteNumber = "1003";
  changed.remoteName = "Carol";
  call->Update(changed.Record());
  ASSERT_EQ(contacts_.searches.size(), 2u);
  EXPECT_TRUE(contacts_.searches[0]->Cancelled());
  EXPECT_EQ(U16ToUTF8(contacts_.searches[1]->Number()), "1003");
  EXPECT_NE(call->GetContact(), interim);
  EXPECT_EQ(U16ToUTF8(call->GetContact()->GetFirstName()), "Carol");
  provider.fired.clear();
  contacts_.searches[0]->Report(nullptr);  // cancelled: nothing
  EXPECT_TRUE(RemoteCallEvents().empty());
  EXPECT_TRUE(call->HasPendingSearch());
  EXPECT_EQ(ErrorLines(), 0);
}

// An empty far-party number from the start: logged once, an interim contact with the empty
// number and no lookup; the same empty number later logs nothing. A lookup that cannot start
// leaves the interim contact and nothing pending.
TEST_F(RemoteCallTest, EmptyNumberAndLookupThatCannotStart) {
  Status empty;
  empty.remoteNumber = nullptr;
  const TRefCountPtr<CRemoteCall> call = Make(empty);
  EXPECT_EQ(ErrorLines(), 1);
  EXPECT_TRUE(contacts_.searches.empty());
  ASSERT_NE(call->GetContact(), nullptr);
  EXPECT_TRUE(contacts_.entries[call->GetContact()].entry.number.empty());
  call->Update(empty.Record());
  EXPECT_EQ(ErrorLines(), 1);

  contacts_.searchesStart = false;
  const TRefCountPtr<CRemoteCall> second = Make({}, 56);
  ASSERT_EQ(contacts_.searches.size(), 1u);
  EXPECT_FALSE(second->HasPendingSearch());
  ASSERT_NE(second->GetContact(), nullptr);
  EXPECT_EQ(U16ToUTF8(second->GetContact()->GetFirstName()), "Bob");
}

// A finished lookup: a contact found becomes the remote call's; none found leaves a hidden,
// saved contact of the local service (or none when the service makes none, after which the
// next status logs the empty-contact error); each announces "replaced_contact" for every
// phone of the subscription, also after the remote call left its subscription's list.
TEST_F(RemoteCallTest, FinishedLookups) {
  struct Row {
    const char* name;
    bool found;
    bool serviceCreates;
    bool hidden;  // the contact afterwards is hidden and saved
    bool none;    // no contact afterwards
  };
  const Row rows[] = {
      {"found", true, true, false, false},
      {"made by the service", false, true, true, false},
      {"the service makes none", false, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const TRefCountPtr<TestSearch>& search : contacts_.searches) search->Drop();
    contacts_.searches.clear();
    contacts_.serviceCreates = row.serviceCreates;
    const TRefCountPtr<CRemoteCall> call = Make();
    Status terminated;
    terminated.state = 4;
    call->Update(terminated.Record());  // removed from the list: the lookup still reports
    provider.fired.clear();
    const TRefCountPtr<calltest::TestCallContact> stored = calltest::MakeTestCallContact();
    ASSERT_EQ(contacts_.searches.size(), 1u);
    contacts_.searches[0]->Report(row.found ? stored.Get() : nullptr);
    EXPECT_EQ(RemoteCallEvents(), (std::vector<std::string>{"1:replaced_contact", "2:replaced_contact"}));
    EXPECT_FALSE(call->HasPendingSearch());
    if (row.found) {
      EXPECT_EQ(call->GetContact(), stored.Get());
    }
    if (row.none) {
      EXPECT_EQ(call->GetContact(), nullptr);
      EXPECT_EQ(Number(*call, u"contact"), 0);
      const int before = ErrorLines();
      call->Update(terminated.Record());
      EXPECT_EQ(ErrorLines(), before + 1);
      EXPECT_NE(call->GetContact(), nullptr);
    }
    if (row.hidden) {
      ASSERT_NE(call->GetContact(), nullptr);
      EXPECT_TRUE(call->GetContact()->IsHidden());
      EXPECT_TRUE(contacts_.entries[call->GetContact()].saved);
      EXPECT_EQ(U16ToUTF8(contacts_.entries[call->GetContact()].entry.number), "1002");
      EXPECT_EQ(U16ToUTF8(call->GetContact()->GetFirstName()), "Bob");
    }
  }
}

// The phone's "remote-call" events: [contact, contact phone, remote call, name] for each
// phone the subscription names, and nothing while "remote_calls" is disabled.
TEST_F(RemoteCallTest, PhoneEvents) {
  const TRefCountPtr<CRemoteCall> call = Make();
  const RemoteCallNotifier notifiers[] = {&ICallPhone::OnRemoteCallCreated, &ICallPhone::OnRemoteCallStateChanged,
                                          &ICallPhone::OnRemoteCallRemoved};
  provider.fired.clear();
  for (RemoteCallNotifier notifier : notifiers) subscription_->NotifyRemoteCall(notifier, call.Get());
  EXPECT_EQ(RemoteCallEvents(),
            (std::vector<std::string>{"1:created", "2:created", "1:state", "2:state", "1:removed", "2:removed"}));
  ASSERT_FALSE(provider.fired.empty());
  EXPECT_EQ(provider.fired[0].second[0].GetText(), u"contact");
  EXPECT_EQ(RemoteCallOfVariant(provider.fired[0].second[2]), call.Get());
  provider.fired.clear();
  SetFeature(u"remote_calls", false);
  subscription_->NotifyRemoteCall(&ICallPhone::OnRemoteCallCreated, call.Get());
  EXPECT_TRUE(RemoteCallEvents().empty());
}

// "canTakeCall" by the account's pickup mode and the last status's take-over flag; state and
// direction do not count.
TEST_F(RemoteCallTest, CanTakeCallPerPickupMode) {
  struct Row {
    int mode;
    int takeOver;
    int state;
    bool can;
  };
  const Row rows[] = {
      {EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT, 0, 3, true},
      {EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT, 1, 4, true},
      {EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO, 0, 2, false},
      {EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO, 1, 3, true},
      {EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DISABLED, 1, 2, false},
      {7, 1, 2, false},
  };
  const TRefCountPtr<CRemoteCall> call = Make();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode * 10 + row.takeOver);
    account_->remoteCallsPickupMode =
        TPropertyRemoteCallsPickupMode(static_cast<eAccountRemoteCallsPickupMode_tag>(row.mode));
    Status status;
    status.takeOver = row.takeOver;
    status.state = row.state;
    call->Update(status.Record());
    EXPECT_EQ(provider.Get(*call, u"canTakeCall").second, CVariant::FromBool(row.can));
  }
}

// "takeCall": the argument refusals run no callback; DISABLED and an engine that refuses the
// dialog answer (1, empty); DIALOG_INFO takes the dialog over through the remote call's control
// with the account's engine user, DIRECT dials the prefix and the watched address; both give
// a listed call with the user data, reported as (0, call).
TEST_F(RemoteCallTest, TakeCall) {
  struct Row {
    const char* name;
    std::vector<CVariant> args;
    int mode;
    int engine;  // slot 377's answer
    int result;
    bool callback;
    const char* calledSlot;  // "377", "19" or "" for no engine call made
    const char* number;      // the new call's
    bool contacts = true;    // the phone has its contact library: the remote call has a contact
  };
  const CVariant callback = CVariant::ScriptHandle(9);
  const Row rows[] = {
      {"one argument", {CVariant(u"data")}, EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT, 0, 2, false, "", ""},
      {"a number as callback",
       {CVariant(u"data"), CVariant(4)},
       EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT,
       0,
       3,
       false,
       "",
       ""},
      {"disabled", {CVariant(u"data"), callback}, EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DISABLED, 0, 1, true, "", ""},
      {"dialog refused",
       {CVariant(u"data"), callback},
       EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO,
       -2,
       1,
       true,
       "377",
       ""},
      {"dialog taken",
       {CVariant(u"data"), callback},
       EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO,
       0,
       0,
       true,
       "377",
       "1002"},
      {"direct", {CVariant(u"data"), callback}, EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT, 0, 0, true, "19", "*81001"},
      {"dialog taken by a remote call without a contact",
       {CVariant(u"data"), callback},
       EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO,
       0,
       0,
       true,
       "377",
       "1002",
       false},
  };
  account_->remoteCallsPickupDirectPrefix = CPropertyString(u"*8");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    phone->SetCallContacts(row.contacts ? &contacts_ : nullptr);
    const TRefCountPtr<CRemoteCall> call = Make();
    phone->SetCallContacts(&contacts_);
    account_->remoteCallsPickupMode =
        TPropertyRemoteCallsPickupMode(static_cast<eAccountRemoteCallsPickupMode_tag>(row.mode));
    Script<377>() = [&row](qtx_id, qtx_id, qtx_id* id) {
      if (row.engine == 0) *id = 302;
      return qtx_result{row.engine};
    };
    Clear();
    provider.executed.clear();
    EXPECT_EQ(provider.Call(*call, u"takeCall", row.args), CVariant(row.result));
    ASSERT_EQ(provider.executed.size(), row.callback ? 1u : 0u);
    EXPECT_EQ(ArgsOf(377), std::string(row.calledSlot) == "377" ? "7,55,ptr" : "-");
    if (std::string(row.calledSlot) == "19") {
      EXPECT_EQ(ArgsOf(19), "7,\"*81001\",ptr");
    }
    if (!row.callback) continue;
    const std::vector<CVariant>& answer = provider.executed[0].second;
    EXPECT_EQ(answer[0], CVariant(row.result));
    CCall* made = CallOfVariant(answer[1]);
    EXPECT_EQ(made != nullptr, row.result == 0);
    if (made == nullptr) {
      EXPECT_EQ(answer[1].GetType(), CVariant::EMPTY);
      EXPECT_EQ(phone->GetCalls().GetCount(), 0u);
      continue;
    }
    EXPECT_EQ(U16ToUTF8(made->GetNumber()), row.number);
    EXPECT_EQ(made->GetUserData(), CVariant(u"data"));
    EXPECT_EQ(made->GetAccount(), account_);
    EXPECT_TRUE(phone->GetCalls().Contains(made));
    // The pick-up's contact is the remote call's; without one the call has none, and nothing
    // is looked up.
    if (row.mode == EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIALOG_INFO) {
      EXPECT_EQ(made->GetContact(), call->GetContact());
    }
    if (!row.contacts) {
      EXPECT_EQ(made->GetContact(), nullptr);
    }
    phone->SetActiveCall(nullptr);
    phone->GetCalls().Clear();
  }
}

// The subscription gone while a client and a lookup still hold the remote call: "account"
// is empty, "canTakeCall" false, "takeCall" reports (1, empty) without asking the engine, and
// the lookup's report announces nothing (under ASan: the gone subscription is never touched).
TEST_F(RemoteCallTest, SubscriptionGone) {
  account_->remoteCallsPickupMode = TPropertyRemoteCallsPickupMode(EACCOUNT_REMOTE_CALLS_PICKUP_MODE_DIRECT);
  const TRefCountPtr<CRemoteCall> call = Make();
  EXPECT_EQ(provider.Get(*call, u"canTakeCall").second, CVariant::FromBool(true));
  subscription_.Reset();
  EXPECT_EQ(provider.Get(*call, u"account").second.GetType(), CVariant::EMPTY);
  EXPECT_EQ(provider.Get(*call, u"canTakeCall").second, CVariant::FromBool(false));
  Clear();
  provider.executed.clear();
  EXPECT_EQ(provider.Call(*call, u"takeCall", {CVariant(), CVariant::ScriptHandle(9)}), CVariant(1));
  ASSERT_EQ(provider.executed.size(), 1u);
  EXPECT_EQ(provider.executed[0].second[0], CVariant(1));
  EXPECT_EQ(ArgsOf(19), "-");
  ASSERT_EQ(contacts_.searches.size(), 1u);
  contacts_.searches[0]->Report(nullptr);
  EXPECT_TRUE(RemoteCallEvents().empty());
  EXPECT_NE(call->GetContact(), nullptr);
}

}  // namespace
