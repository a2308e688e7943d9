// The phone's account list and events, and the list-wide operations, on the recording
// function table.
#include <gtest/gtest.h>

#include "../account/AccountEngineFixture.h"
#include "app/contacts/ContactService.h"
#include "app/framework/TextConvert.h"

namespace accounttest {
namespace {

class AccountListTest : public AccountEngineTest {};

TEST_F(AccountListTest, AddingAndRemovingFireOnlyForARealChange) {
  CAccount* a = AddAccount();
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"created:1"}));
  EXPECT_EQ(phone->GetOptions().accounts.GetCount(), 1u);
  // Held already: nothing changes, nothing fires.
  phone->AddAccount(a);
  EXPECT_EQ(phone->GetOptions().accounts.GetCount(), 1u);
  EXPECT_TRUE(TakeAccountEvents().empty());

  auto* foreign = new CAccount(phone);
  foreign->AddRef();
  TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(foreign);
  phone->RemoveAccount(foreign);
  EXPECT_TRUE(TakeAccountEvents().empty());
  EXPECT_TRUE(phone->HasAccount(a));
  EXPECT_FALSE(phone->HasAccount(foreign));

  TRefCountPtr<CAccount> keep(a);
  phone->RemoveAccount(a);
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"removed:1"}));
  EXPECT_TRUE(phone->GetOptions().accounts.IsEmpty());
}

// The local contacts' presence account: the first SIP account added while none resolves,
// kept while it resolves, and on its removal the last SIP account left; an IAX2 account
// never takes it.
TEST_F(AccountListTest, TheLocalContactsPresenceAccountFollowsTheSIPAccounts) {
  CContactService* local = phone->GetOptions().contactServices.GetLocalService();
  ASSERT_NE(local, nullptr);
  auto presence = [&] {
    const TRefCountPtr<CAccount> account = local->ResolvePresenceAccount();
    return std::to_string(local->GetPresenceAccountMappingType()) + ":" +
           (account ? U16ToUTF8(account->name.GetValue()) : std::string("none"));
  };
  const std::string before = presence();
  ASSERT_EQ(before.substr(before.find(':')), ":none");

  CAccount* office = AddAccount(u"office", u"alice");
  EXPECT_EQ(presence(), "3:office");
  CAccount* home = AddAccount(u"home", u"bob");
  AddAccount(u"lab", u"carol")->protocolType = EACCOUNT_PROTOCOL_IAX;
  EXPECT_EQ(presence(), "3:office") << "resolved already";
  TRefCountPtr<CAccount> keep(office);
  phone->RemoveAccount(office);
  EXPECT_EQ(presence(), "3:home") << "the last SIP account, not the IAX2 one after it";
  TRefCountPtr<CAccount> keepHome(home);
  phone->RemoveAccount(home);
  EXPECT_EQ(presence(), "4:none") << "only an IAX2 account is left";
}

TEST_F(AccountListTest, LookupByIdentIgnoresCaseAndForgetsARemovedAccount) {
  CAccount* a = AddAccount(u"office");
  CAccount* b = AddAccount(u"home", u"bob");
  a->ident = CPropertyIdent(u"Vabc");
  b->ident = CPropertyIdent(u"VXYZ");
  EXPECT_EQ(phone->FindAccountByIdent(u"vABC").Get(), a);
  EXPECT_EQ(phone->FindAccountByIdent(u"vxyz").Get(), b);
  EXPECT_FALSE(phone->FindAccountByIdent(u""));
  EXPECT_FALSE(phone->FindAccountByIdent(u"Vnone"));
  phone->GetOptions().general.defaultAccount = CPropertyString(u"VXyz");
  EXPECT_EQ(phone->GetDefaultAccount().Get(), b);
  // b was found last and sits in the cache: once removed, no lookup returns it.
  phone->RemoveAccount(b);
  EXPECT_FALSE(phone->FindAccountByIdent(u"VXYZ"));
  EXPECT_FALSE(phone->GetDefaultAccount());
}

TEST_F(AccountListTest, SameAccountIgnoresTheCaseOfServerButNotOfUser) {
  CAccount* a = AddAccount(u"office", u"alice");
  a->host = CPropertyString(u"Proxy.Example.org");
  auto make = [this](const std::u16string& user, const std::u16string& host, const std::u16string& context) {
    auto* other = new CAccount(phone);
    other->AddRef();
    TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(other);
    other->username = CPropertyString(user);
    other->host = CPropertyString(host);
    other->context = CPropertyString(context);
    return held;
  };
  EXPECT_EQ(phone->FindAccount(make(u"alice", u"proxy.example.ORG", u"EXAMPLE.org").Get()).Get(), a);
  EXPECT_FALSE(phone->FindAccount(make(u"Alice", u"proxy.example.org", u"example.org").Get()));
  TRefCountPtr<CAccount> iax = make(u"alice", u"proxy.example.org", u"example.org");
  iax->protocolType.SetValue(EACCOUNT_PROTOCOL_IAX);
  EXPECT_FALSE(phone->FindAccount(iax.Get()));
  EXPECT_FALSE(phone->FindAccount(nullptr));
}

TEST_F(AccountListTest, ProfileWishesUnderRegisterAllAndUnregisterAll) {
  CAccount* accounts[3] = {AppliedAccount(u"a", u"a"), AppliedAccount(u"b", u"b"), AppliedAccount(u"c", u"c")};
  CAccounts& list = phone->GetOptions().accounts;
  auto wishes = [&accounts] {
    return std::vector<int32_t>{accounts[0]->registrationWish, accounts[1]->registrationWish,
                                accounts[2]->registrationWish};
  };
  auto setWishes = [&accounts](int32_t a, int32_t b, int32_t c) {
    accounts[0]->registrationWish = a;
    accounts[1]->registrationWish = b;
    accounts[2]->registrationWish = c;
  };
  for (CAccount* a : accounts) a->SetState(EACCOUNT_STATE_NOT_REGISTERED);
  setWishes(0, 1, 2);
  Clear();
  list.RegisterAll(true);
  EXPECT_EQ(wishes(), (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(Count(13), 2);  // the second never wants to register

  setWishes(0, 1, 2);
  Clear();
  list.RegisterAll(false);  // a power resume: only wish 0 registers
  EXPECT_EQ(wishes(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Count(13), 1);

  for (CAccount* a : accounts) a->SetState(EACCOUNT_STATE_REGISTERED);
  setWishes(0, 1, 2);
  Clear();
  list.UnregisterAll(true);
  EXPECT_EQ(wishes(), (std::vector<int32_t>{2, 1, 2}));
  EXPECT_EQ(Count(14), 3);  // every account is asked, the never-registering one too
  EXPECT_TRUE(list.IsAnyRegistrationWanted());
  setWishes(1, 1, 1);
  EXPECT_FALSE(list.IsAnyRegistrationWanted());
}

TEST_F(AccountListTest, QueriesOverTheList) {
  CAccounts& list = phone->GetOptions().accounts;
  EXPECT_FALSE(list.IsAnyRegistered());
  EXPECT_FALSE(list.IsAnyRegistering());
  EXPECT_FALSE(list.HasMessages());
  EXPECT_EQ(list.GetNewMessagesTotal(), 0);
  CAccount* a = AddAccount(u"a", u"a");
  CAccount* b = AddAccount(u"b", u"b");
  a->SetState(EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY);
  EXPECT_TRUE(list.IsAnyRegistering());
  EXPECT_FALSE(list.IsAnyRegistered());
  b->SetState(EACCOUNT_STATE_REGISTERED);
  EXPECT_TRUE(list.IsAnyRegistered());
  a->newMessages = CPropertyIntegerBase<int>(2);
  b->newMessages = CPropertyIntegerBase<int>(3);
  b->hasMessages = CPropertyBoolean(true);
  EXPECT_TRUE(list.HasMessages());
  EXPECT_EQ(list.GetNewMessagesTotal(), 5);
}

TEST_F(AccountListTest, DefaultSTUNServerGoesOnlyToDefaultAccountsWithAnEngineUser) {
  CAccount* disabled = AppliedAccount(u"disabled", u"d");
  CAccount* withUser = AppliedAccount(u"default", u"e");
  CAccount* withoutUser = AddAccount(u"default-no-user", u"f");
  CAccount* custom = AppliedAccount(u"custom", u"g");
  disabled->optionsSTUN.mode.SetValue(eSTUNModeDisabled);
  withUser->optionsSTUN.mode.SetValue(eSTUNModeDefault);
  withoutUser->optionsSTUN.mode.SetValue(eSTUNModeDefault);
  custom->optionsSTUN.mode.SetValue(eSTUNModeCustom);
  Clear();
  phone->GetOptions().accounts.AssignDefaultSTUNServer(nullptr);
  EXPECT_EQ(Count(59), 1);
  EXPECT_TRUE(log_.Contains("Removing default STUN server from account default"));
  EXPECT_FALSE(log_.Contains("Removing default STUN server from account default-no-user"));
}

// Applying the phone's options applies every account's options: a restart removed every
// engine user, so each account creates its user again.
TEST_F(AccountListTest, PhoneApplicationCreatesTheAccountsUsers) {
  CAccount* a = AddAccount();
  Clear();
  phone->ApplyOptions();
  EXPECT_EQ(Count(11), 1);
  EXPECT_TRUE(a->userControl);
  EXPECT_EQ(Count(13), 1);

  // A restart of the call manager: the old user is removed while its manager still runs,
  // then the account makes its user on the new one.
  phone->GetOptions().sip.useRandomPort = CPropertyBoolean(false);
  Clear();
  phone->ApplyOptions();
  const std::vector<int> slots = UserSlots();
  const auto removed = std::find(slots.begin(), slots.end(), 12);
  const auto destroyed = std::find(slots.begin(), slots.end(), 6);  // the old call manager
  const auto created = std::find(slots.begin(), slots.end(), 11);
  ASSERT_NE(removed, slots.end());
  ASSERT_NE(created, slots.end());
  EXPECT_LT(removed, destroyed);
  EXPECT_LT(destroyed, created);
  EXPECT_EQ(Count(12), 1);
  EXPECT_TRUE(a->userControl);
}

// An account from entered data: the fields of its protocol, the expiry following the
// transport, and no creation line.
TEST_F(AccountListTest, AccountFromEnteredData) {
  struct Row {
    const char* name;
    eAccountProtocol_tag protocol;
    AccountInitParams settings;
    eUserTransport_tag transport;
    std::u16string username, context, host, authName;
    bool useProxy, useAuth;
    eUserTransport_tag transportAfter;
  };
  const std::vector<Row> rows = {
      {"sip address with its domain", EACCOUNT_PROTOCOL_SIP, {u"alice@example.org", u"pw", u"", u"", u""},
       ETRANSPORT_TYPE_TCP, u"alice", u"example.org", u"", u"", false, false, ETRANSPORT_TYPE_TCP},
      {"sip with a server given apart", EACCOUNT_PROTOCOL_SIP,
       {u"alice@example.org", u"pw", u"pbx.example.org", u"proxy.example.org", u"auth"}, ETRANSPORT_TYPE_UDP,
       u"alice", u"pbx.example.org", u"proxy.example.org", u"auth", true, true, ETRANSPORT_TYPE_UDP},
      {"sip without a domain", EACCOUNT_PROTOCOL_SIP, {u"alice", u"pw", u"", u"", u""}, ETRANSPORT_TYPE_UDP, u"alice",
       u"", u"", u"", false, false, ETRANSPORT_TYPE_UDP},
      {"iax takes the host, never the transport", EACCOUNT_PROTOCOL_IAX, {u"bob@pbx", u"pw", u"", u"", u""},
       ETRANSPORT_TYPE_TLS, u"bob", u"", u"pbx", u"", false, false, ETRANSPORT_TYPE_UDP},
      {"http phone control: an address's domain is no host", EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL,
       {u"desk@phone.lan", u"pw", u"", u"", u""}, ETRANSPORT_TYPE_UDP, u"desk", u"", u"", u"", false, false,
       ETRANSPORT_TYPE_UDP},
  };
  SetFeature(u"http_phone_control", true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    CAccount a(phone, u"new", row.protocol, row.settings, row.transport);
    EXPECT_EQ(a.name.GetValue(), u"new");
    EXPECT_EQ(a.protocolType.GetValue(), row.protocol);
    EXPECT_EQ(a.username.GetValue(), row.username);
    EXPECT_EQ(a.password.GetValue(), u"pw");
    EXPECT_EQ(a.context.GetValue(), row.context);
    EXPECT_EQ(a.host.GetValue(), row.host);
    EXPECT_EQ(a.useOutboundProxy.GetValue(), row.useProxy);
    EXPECT_EQ(a.useAuthenticationUsername.GetValue(), row.useAuth);
    EXPECT_EQ(a.authenticationUsername.GetValue(), row.authName);
    EXPECT_EQ(a.transportType.GetValue(), row.transportAfter);
    EXPECT_EQ(a.registrationExpiryTime.GetValue(), 0);
    EXPECT_EQ(a.registrationExpiryMode.GetValue(), EEXPIRY_MODE_DEFAULT);
    EXPECT_EQ(a.GetRegistrationExpiry(), row.transportAfter == ETRANSPORT_TYPE_UDP ? 60 : 600);
    EXPECT_EQ(a.registrationWish, CAccount::eWishRegister);
    EXPECT_FALSE(log_.Contains("Account (new) created."));
  }
}

TEST_F(AccountListTest, CreateAccountRefusesTheSameAccountAndTellsTheCaller) {
  CAccounts& list = phone->GetOptions().accounts;
  RecordingProvider caller;
  TRefCountPtr<CAccount> first = list.CreateAccount(u"office", EACCOUNT_PROTOCOL_SIP,
                                                    {u"alice@Example.ORG", u"pw", u"", u"", u""},
                                                    ETRANSPORT_TYPE_UDP, &caller);
  ASSERT_TRUE(first);
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"created:1"}));
  EXPECT_FALSE(first->userControl);  // not applied
  // Differs only in the case of its domain: the same account.
  EXPECT_FALSE(list.CreateAccount(u"again", EACCOUNT_PROTOCOL_SIP, {u"alice@example.org", u"pw", u"", u"", u""},
                                  ETRANSPORT_TYPE_UDP, &caller));
  ASSERT_EQ(caller.fired.size(), 1u);
  EXPECT_EQ(caller.fired[0].first, eAPICallbackAccount);
  EXPECT_EQ(caller.fired[0].second.at(1).GetText(), u"already_exists");
  EXPECT_TRUE(TakeAccountEvents().empty());  // only the caller hears of it
  // Differs in the case of its user name: another account.
  EXPECT_TRUE(list.CreateAccount(u"other", EACCOUNT_PROTOCOL_SIP, {u"Alice@example.org", u"pw", u"", u"", u""},
                                 ETRANSPORT_TYPE_UDP, nullptr));
  EXPECT_EQ(list.GetCount(), 2u);
}

// The shell's power and shutdown notices reach every account, leaving the profile's marks.
// One probe per protocol, the same objects for the list's life; cancelling releases a
// running probe's engine control, as does an engine restart.
TEST_F(AccountListTest, OwnsOneProbePerProtocolAndCancelsThem) {
  CAccounts& list = phone->GetOptions().accounts;
  ASSERT_EQ(list.GetProbes().size(), 2u);
  CProbeAccount& sip = list.GetProbes()[0];
  EXPECT_EQ(sip.GetProtocol(), EACCOUNT_PROTOCOL_SIP);
  EXPECT_EQ(list.GetProbes()[1].GetProtocol(), EACCOUNT_PROTOCOL_IAX);
  const AccountInitParams settings(u"alice@example.org", u"pw", u"", u"", u"");
  ASSERT_TRUE(sip.Start(u"probe", settings));
  EXPECT_TRUE(sip.IsRunning());
  list.CancelProbes();
  EXPECT_FALSE(sip.IsRunning());
  EXPECT_FALSE(list.GetProbes()[1].IsRunning());
  EXPECT_EQ(&list.GetProbes()[0], &sip);

  ASSERT_TRUE(sip.Start(u"probe", settings));
  phone->GetOptions().sip.port = CPropertyIntegerBase<int>(phone->GetOptions().sip.port.GetValue() + 1);
  phone->ApplyOptions();  // a new port restarts the engine's call manager
  EXPECT_FALSE(sip.IsRunning());
}

TEST_F(AccountListTest, PowerAndShutdownNotices) {
  CAccount* a = AppliedAccount(u"a", u"a");
  CAccount* b = AppliedAccount(u"b", u"b");
  a->SetState(EACCOUNT_STATE_REGISTERED);
  b->SetState(EACCOUNT_STATE_REGISTERED);
  Clear();
  phone->OnApplicationMessage(u"onpowersuspend", {});
  EXPECT_EQ(Count(14), 2);
  EXPECT_EQ(a->registrationWish, CAccount::eWishRegister);

  a->SetState(EACCOUNT_STATE_NOT_REGISTERED);
  b->SetState(EACCOUNT_STATE_NOT_REGISTERED);
  b->registrationWish = CAccount::eWishUnregisteredByProfile;
  Clear();
  phone->OnApplicationMessage(u"onpowerresume", {});
  EXPECT_EQ(Count(13), 1);  // b stays offline with the profile
  EXPECT_EQ(b->registrationWish, CAccount::eWishUnregisteredByProfile);

  a->SetState(EACCOUNT_STATE_REGISTERED);
  Clear();
  phone->OnApplicationMessage(u"onshutdown", {CVariant::FromBool(false)});
  EXPECT_EQ(Count(14), 0);
  phone->OnApplicationMessage(u"onshutdown", {CVariant::FromBool(true)});
  EXPECT_EQ(Count(14), 1);
}

}  // namespace
}  // namespace accounttest
