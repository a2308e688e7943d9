// The account as a provider sees it: its properties written and read by name (conversion,
// modification marks, the change callback, write-only secrets, read-only objects) and its
// methods' argument checks and results, on the recording function table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AccountEngineFixture.h"

namespace accounttest {
namespace {

class AccountAPITest : public AccountEngineTest {
 protected:
  // A change callback of the test's provider on account; its runs are counted.
  void WatchChanges(CAccount& account) {
    provider.Call(account, u"setChangeCallback", {CVariant::ScriptHandle(kChangeCallback)});
    provider.executed.clear();
  }
  int ChangeCallbacks() const {
    int runs = 0;
    for (const auto& [callback, args] : provider.executed)
      if (callback.GetNumber() == kChangeCallback) ++runs;
    return runs;
  }
  static constexpr uint64_t kChangeCallback = 4711;
};

CVariant Text(const std::u16string& text, uint64_t number) {
  CVariant v(text);
  v.SetNumber(number);
  return v;
}

struct PropertyRow {
  const char* property;
  CVariant written;
  CVariant read;                              // what a read gives afterwards
  std::function<CProperty*(CAccount&)> mark;  // the property whose marks are looked at; null: none
  bool notifies;                              // the change callback runs
  bool clearsDisabled;                        // load- and save-disabled end cleared (texts, enums)
};

TEST_F(AccountAPITest, PropertiesConvertMarkAndNotify) {
  const std::vector<PropertyRow> rows = {
      // Text settings take the value's text part whatever its type.
      {"name", CVariant::FromLong(5), CVariant(u""), [](CAccount& a) { return &a.name; }, true, true},
      {"username", CVariant(u"bob"), CVariant(u"bob"), [](CAccount& a) { return &a.username; }, true, true},
      // Yes/no settings are true for any number but 0.
      {"useKPML", CVariant::FromLong(2), CVariant::FromBool(true), [](CAccount& a) { return &a.useKPML; }, true, false},
      {"useBLF", CVariant(u"true"), CVariant::FromBool(false), [](CAccount& a) { return &a.useBLF; }, true, false},
      // Integers take a 32-bit number (one past it is refused: IntegerPastItsTypesRangeIsRefused).
      {"registrationExpiryTime", CVariant::FromLong(-5), CVariant::FromLong(-5),
       [](CAccount& a) { return &a.registrationExpiryTime; }, true, false},
      {"newMessages", CVariant::FromLong(3), CVariant::FromLong(3), [](CAccount& a) { return &a.newMessages; }, true,
       false},
      // Enums take a number of their table (EnumsOutsideTheirTableAreRefused has the rest).
      {"DTMFMode", CVariant::FromLong(1), CVariant::FromLong(1), [](CAccount& a) { return &a.DTMFMode; }, false, true},
      {"rtpCollisionResolution", CVariant::FromLong(2), CVariant::FromLong(2),
       [](CAccount& a) { return &a.rtpCollisionResolution; }, false, true},
      {"protocolType", CVariant::FromLong(4), CVariant::FromLong(4), [](CAccount& a) { return &a.protocolType; },
       false, true},
      // The count itself: nothing is marked, no callback and no "updated".
      {"historyNewCount", CVariant::FromLong(7), CVariant::FromLong(7), nullptr, false, false},

  };
  for (const PropertyRow& row : rows) {
    SCOPED_TRACE(row.property);
    CAccount* account = AddAccount();
    WatchChanges(*account);
    CProperty* marked = row.mark ? row.mark(*account) : nullptr;
    if (marked) {
      marked->ResetModified();
      marked->SetLoadDisabled(true);
      marked->SetSaveDisabled(true);
    }
    TakeAccountEvents();
    const std::u16string name = UTF8ToU16(row.property);
    EXPECT_TRUE(provider.Set(*account, name, row.written));
    const auto [ok, value] = provider.Get(*account, name);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, row.read) << U16ToUTF8(value.ToString());
    if (marked) {
      EXPECT_TRUE(marked->IsModified());
      EXPECT_EQ(marked->IsLoadDisabled(), !row.clearsDisabled);
      EXPECT_EQ(marked->IsSaveDisabled(), !row.clearsDisabled);
    }
    EXPECT_EQ(ChangeCallbacks(), row.notifies ? 1 : 0);
    EXPECT_TRUE(TakeAccountEvents().empty());
    phone->RemoveAccount(account);
  }
}

TEST_F(AccountAPITest, EnumsOutsideTheirTableAreRefusedAndTheProtocolName) {
  CAccount* account = AddAccount();
  struct Row {
    CVariant protocol;
    bool taken;
    std::u16string name;  // "protocolTypeName" afterwards
  };
  for (const Row& row : std::vector<Row>{{CVariant::FromLong(0), true, u"SIP"},
                                         {CVariant::FromLong(1), true, u"IAX"},
                                         {CVariant::FromLong(3), true, u"N/A"},
                                         {CVariant::FromLong(4), true, u"HTTP Phone Control"},
                                         {CVariant::FromLong(99), false, u"HTTP Phone Control"},
                                         {CVariant::FromLong(-1), false, u"HTTP Phone Control"},
                                         {Text(u"0", 0), false, u"HTTP Phone Control"},  // a text is no number
                                         {CVariant(), false, u"HTTP Phone Control"}}) {
    SCOPED_TRACE(U16ToUTF8(row.protocol.ToString()));
    EXPECT_EQ(provider.Set(*account, u"protocolType", row.protocol), row.taken);
    EXPECT_EQ(provider.Get(*account, u"protocolTypeName").second, CVariant(row.name));
  }
  // What was refused left the stored text as the last number taken.
  EXPECT_EQ(account->protocolType.GetText(), u"http_phone_control");
  ASSERT_TRUE(provider.Set(*account, u"rtpCollisionResolution", CVariant::FromLong(1)));
  EXPECT_EQ(account->rtpCollisionResolution.GetText(), u"moderate");
}

TEST_F(AccountAPITest, StateIsStoredAndStartsNoRegistration) {
  CAccount* account = AppliedAccount();
  account->state.ResetModified();
  ASSERT_TRUE(provider.Set(*account, u"state", CVariant::FromLong(EACCOUNT_STATE_REGISTERED)));
  EXPECT_EQ(provider.Get(*account, u"state").second, CVariant::FromLong(EACCOUNT_STATE_REGISTERED));
  EXPECT_TRUE(account->state.IsModified());
  // No range check either.
  ASSERT_TRUE(provider.Set(*account, u"state", CVariant::FromLong(42)));
  EXPECT_EQ(account->state.GetValue(), static_cast<eAccountState_tag>(42));
  EXPECT_EQ(Count(13) + Count(14), 0);
}

// Secrets are written through any provider and never read back.
TEST_F(AccountAPITest, SecretsAreWriteOnly) {
  CAccount* account = AddAccount();
  RecordingProvider other;
  for (const char16_t* property : {u"password", u"customCertificatePass"}) {
    SCOPED_TRACE(U16ToUTF8(property));
    EXPECT_TRUE(other.Set(*account, property, CVariant(u"p@ss/x")));
    EXPECT_FALSE(other.Get(*account, property).first);
    EXPECT_FALSE(provider.Get(*account, property).first);
  }
  EXPECT_EQ(account->password.GetValue(), u"p@ss/x");
  EXPECT_EQ(account->customCertificatePass.GetValue(), u"p@ss/x");
}

TEST_F(AccountAPITest, ReadOnlyPropertiesRefuseWrites) {
  CAccount* account = AddAccount();
  const std::u16string ident = account->ident.GetValue();
  for (const char16_t* property :
       {u"ident", u"protocolTypeName", u"codecs", u"optionsSTUN", u"customRingToneError", u"optionsZRTP"}) {
    EXPECT_FALSE(provider.Set(*account, property, CVariant(u"x"))) << U16ToUTF8(property);
  }
  EXPECT_EQ(account->ident.GetValue(), ident);
  EXPECT_EQ(provider.Get(*account, u"ident").second, CVariant(ident));
  // The account's own objects: the same object at every read.
  const CVariant codecs = provider.Get(*account, u"codecs").second;
  EXPECT_EQ(codecs.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_EQ(codecs.GetNumber(), account->codecs.GetIdentity());
  EXPECT_EQ(provider.Get(*account, u"codecs").second.GetNumber(), codecs.GetNumber());
  EXPECT_EQ(provider.Get(*account, u"optionsSTUN").second.GetNumber(), account->optionsSTUN.GetIdentity());
  const CVariant error = provider.Get(*account, u"customRingToneError").second;
  EXPECT_EQ(error.GetObject().Get(), static_cast<TRefCount*>(account->customRingToneError.Get()));
  // Not a property of accounts.
  EXPECT_FALSE(provider.Set(*account, u"saveUser", CVariant::FromBool(true)));
}

struct MethodRow {
  const char* name;
  const char* method;
  std::vector<CVariant> arguments;
  CVariant result;
  int callbacks;  // runs of the callback (handle 9)
};

TEST_F(AccountAPITest, MethodArgumentsAndResults) {
  const CVariant callback = CVariant::ScriptHandle(9);
  const CVariant text(u"t");
  const CVariant yes = CVariant::FromBool(true);
  const CVariant one = CVariant::FromLong(1);
  const std::vector<MethodRow> rows = {
      {"createCall, three arguments", "createCall", {CVariant(u"200"), yes, text}, CVariant(2), 0},
      {"createCall, empty number", "createCall", {CVariant(u""), yes, text, callback}, CVariant(3), 0},
      {"createCall, number for the video flag", "createCall", {CVariant(u"200"), one, text, callback}, CVariant(3), 0},
      {"createCall, no callback object", "createCall", {CVariant(u"200"), yes, text, text}, CVariant(3), 0},
      // The account has no engine user: the phone refuses the dial, the callback hears (1, empty).
      {"createCall, refused", "createCall", {CVariant(u"200"), yes, text, callback}, CVariant(1), 1},
      {"createCallUsingContact, four arguments",
       "createCallUsingContact",
       {callback, CVariant(u"200"), yes, text},
       CVariant(2),
       0},
      {"createCallUsingContact, not a contact",
       "createCallUsingContact",
       {callback, CVariant(u"200"), yes, text, callback},
       CVariant(3),
       0},
      {"checkVoiceMail, one argument", "checkVoiceMail", {text}, CVariant(2), 0},
      {"checkVoiceMail, a text for the callback", "checkVoiceMail", {text, text}, CVariant(3), 0},
      {"checkVoiceMail, nothing to dial", "checkVoiceMail", {text, callback}, CVariant(1), 1},
      {"apply", "apply", {}, CVariant(), 0},
      {"cancel outside a registration", "cancel", {}, CVariant(0), 0},
      // The phone's local contact service takes the question; the answer comes as an event.
      {"isContactAssigned", "isContactAssigned", {}, CVariant(0), 0},
      {"startCallRateRetrival", "startCallRateRetrival", {text}, CVariant(1), 0},
      {"startCallRateRetrival, none", "startCallRateRetrival", {}, CVariant(2), 0},
      {"sendCallQualityRating", "sendCallQualityRating", {text, text}, CVariant(1), 0},
      {"sendCallQualityRating, one", "sendCallQualityRating", {text}, CVariant(2), 0},
      {"sendCallQualityRating, a number first", "sendCallQualityRating", {one, text}, CVariant(3), 0},
      {"historyChangeStatus, a text", "historyChangeStatus", {text}, CVariant(3), 0},
      {"historyChangeStatus, none", "historyChangeStatus", {}, CVariant(2), 0},
      {"httpPhoneControlAnswer on a SIP account", "httpPhoneControlAnswer", {}, CVariant(0), 0},
      {"httpPhoneControlHangup on a SIP account", "httpPhoneControlHangup", {}, CVariant(0), 0},
      {"setUserData, two arguments", "setUserData", {text, text}, CVariant(3), 0},
      {"setUserData", "setUserData", {text}, CVariant(0), 0},
  };
  for (const MethodRow& row : rows) {
    SCOPED_TRACE(row.name);
    CAccount* account = AddAccount();
    provider.executed.clear();
    const CVariant result = provider.Call(*account, UTF8ToU16(row.method), row.arguments);
    if (row.result.IsEmpty())
      EXPECT_TRUE(result.IsEmpty()) << U16ToUTF8(result.ToString());
    else
      EXPECT_EQ(result, row.result) << U16ToUTF8(result.ToString());
    int runs = 0;
    for (const auto& [executed, args] : provider.executed) {
      if (executed.GetNumber() != 9) continue;
      ++runs;
      ASSERT_EQ(args.size(), 2u);
      EXPECT_EQ(args[0], CVariant(1));
      EXPECT_TRUE(args[1].IsEmpty());
    }
    EXPECT_EQ(runs, row.callbacks);
    phone->RemoveAccount(account);
  }
}

// "apply" creates the engine user; "unregister" keeps the list-wide registration away
// until "register" lifts it.
TEST_F(AccountAPITest, ApplyRegisterAndUnregister) {
  CAccount* account = AddAccount();
  EXPECT_TRUE(provider.Call(*account, u"apply").IsEmpty());
  ASSERT_TRUE(account->userControl);
  account->state = EACCOUNT_STATE_REGISTERED;
  Clear();
  EXPECT_EQ(provider.Call(*account, u"unregister"), CVariant(0));
  EXPECT_EQ(account->registrationWish, CAccount::eWishNeverRegister);
  EXPECT_EQ(Count(14), 1);
  account->state = EACCOUNT_STATE_NOT_REGISTERED;
  Clear();
  phone->GetAccounts()->RegisterAll(true);
  EXPECT_EQ(Count(13), 0);
  EXPECT_EQ(provider.Call(*account, u"register"), CVariant(0));
  EXPECT_EQ(account->registrationWish, CAccount::eWishRegister);
  EXPECT_EQ(Count(13), 1);
  // Already registering: refused.
  account->state = EACCOUNT_STATE_REGISTERING;
  EXPECT_EQ(provider.Call(*account, u"register"), CVariant(1));
}

}  // namespace
}  // namespace accounttest
