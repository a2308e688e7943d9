// The account list as a provider sees it ("accounts" of the phone): adding, finding,
// reading by index and removing accounts, the default account, and the documents it
// fetches from an HTTP server of the test's own on 127.0.0.1 (http and https only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../framework/LoopbackHttpServer.h"
#include "../account/AccountEngineFixture.h"

namespace accounttest {
namespace {

constexpr uint64_t kCallback = 77;

class AccountsAPITest : public AccountEngineTest {
 protected:
  CAccounts& List() { return *phone->GetAccounts(); }
  // The method's result; the runs of the callback land in answers as (code, account).
  CVariant CallList(const std::u16string& method, std::vector<CVariant> args) {
    provider.executed.clear();
    const CVariant result = provider.Call(List(), method, std::move(args));
    answers.clear();
    for (const auto& [callback, arguments] : provider.executed)
      if (callback.GetNumber() == kCallback && arguments.size() == 2)
        answers.emplace_back(arguments[0].GetLong(), dynamic_cast<CAccount*>(arguments[1].GetObject().Get()));
    return result;
  }
  static std::vector<CVariant> AddArguments(const std::u16string& address, size_t count = 8) {
    std::vector<CVariant> args{CVariant::FromLong(EACCOUNT_PROTOCOL_SIP),
                               CVariant(u"office"),
                               CVariant(address),
                               CVariant(u"pw"),
                               CVariant(u""),
                               CVariant(u""),
                               CVariant(u""),
                               CVariant::ScriptHandle(kCallback)};
    args.resize(count);
    return args;
  }
  static CVariant ObjectOf(CAPIObject& object) { return CVariant::ScriptHandle(object.GetIdentity()); }
  std::vector<std::pair<int64_t, CAccount*>> answers;
};

TEST_F(AccountsAPITest, TheListIsThePhonesAccounts) {
  const auto [ok, value] = provider.Get(*phone, u"accounts");
  ASSERT_TRUE(ok);
  EXPECT_EQ(value.GetNumber(), List().GetIdentity());
  AddAccount();
  EXPECT_EQ(provider.Get(List(), u"count").second, CVariant::FromSize(1));
  EXPECT_FALSE(provider.Set(List(), u"count", CVariant::FromLong(3)));
}

TEST_F(AccountsAPITest, AddAccountOnceThenAlreadyExists) {
  EXPECT_EQ(CallList(u"addAccount", AddArguments(u"alice@example.org", 7)), CVariant(2));
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(List().GetCount(), 0u);

  EXPECT_EQ(CallList(u"addAccount", AddArguments(u"alice@example.org")), CVariant(0));
  ASSERT_EQ(answers.size(), 1u);
  CAccount* added = answers[0].second;
  EXPECT_EQ(answers[0].first, 0);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->context.GetValue(), u"example.org");
  EXPECT_FALSE(added->userControl);  // not applied until "apply"
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"created:1"}));

  provider.fired.clear();
  EXPECT_EQ(CallList(u"addAccount", AddArguments(u"alice@EXAMPLE.org")), CVariant(1));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(int64_t{1}, static_cast<CAccount*>(nullptr)));
  // The caller heard of the held account first.
  ASSERT_EQ(provider.fired.size(), 1u);
  EXPECT_EQ(provider.fired[0].second.at(1).GetText(), u"already_exists");
  EXPECT_EQ(provider.fired[0].second.at(0).GetObject().Get(), static_cast<TRefCount*>(added));
  EXPECT_EQ(List().GetCount(), 1u);

  // The same account is found, nothing added.
  const std::vector<CVariant> similar{CVariant::FromLong(EACCOUNT_PROTOCOL_SIP),
                                      CVariant(u"x"),
                                      CVariant(u"alice@example.org"),
                                      CVariant(u""),
                                      CVariant(u""),
                                      CVariant::ScriptHandle(kCallback)};
  EXPECT_EQ(CallList(u"getSimilarAccount", similar), CVariant(0));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].second, added);
  EXPECT_EQ(List().GetCount(), 1u);
}

TEST_F(AccountsAPITest, ItemAtInsideAndOutside) {
  CAccount* only = AddAccount();
  struct Row {
    CVariant index;
    int64_t result;
    CAccount* account;
  };
  for (const Row& row : std::vector<Row>{{CVariant::FromLong(0), 0, only},
                                         {CVariant::FromLong(1), 12, nullptr},
                                         {CVariant::FromLong(-1), 12, nullptr}}) {
    SCOPED_TRACE(row.index.GetLong());
    EXPECT_EQ(CallList(u"itemAt", {row.index, CVariant::ScriptHandle(kCallback)}),
              CVariant(static_cast<int>(row.result)));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(row.result, row.account));
  }
  EXPECT_EQ(CallList(u"itemAt", {CVariant::FromLong(0)}), CVariant(2));
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(CallList(u"itemAt", {CVariant(u"0"), CVariant::ScriptHandle(kCallback)}), CVariant(3));
}

TEST_F(AccountsAPITest, RemoveAccountTakesOnlyAccounts) {
  CAccount* account = AddAccount();
  TakeAccountEvents();
  EXPECT_EQ(CallList(u"removeAccount", {ObjectOf(List())}), CVariant(3));
  EXPECT_EQ(CallList(u"removeAccount", {CVariant(u"office")}), CVariant(3));
  EXPECT_EQ(CallList(u"removeAccount", {CVariant::ScriptHandle(12345)}), CVariant(3));
  EXPECT_EQ(List().GetCount(), 1u);
  EXPECT_EQ(CallList(u"removeAccount", {ObjectOf(*account)}), CVariant(0));
  EXPECT_EQ(List().GetCount(), 0u);
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"removed:1"}));
}

// "removeAccount" saves the options: the file read at the next start no longer holds the
// account, although nothing else saved after the removal.
TEST_F(AccountsAPITest, ARemovalIsSaved) {
  CAccount* account = AddAccount();
  ASSERT_TRUE(phone->PersistOptions(true));
  EXPECT_EQ(CallList(u"removeAccount", {ObjectOf(*account)}), CVariant(0));
  ASSERT_TRUE(phone->PersistOptions(false));
  EXPECT_EQ(List().GetCount(), 0u);
}

TEST_F(AccountsAPITest, DefaultAccountFollowsTheGeneralSetting) {
  CAccount* account = AddAccount();
  const auto none = provider.Get(List(), u"defaultAccount").second;
  EXPECT_EQ(none.GetType(), CVariant::POINTER);
  EXPECT_EQ(none.GetNumber(), 0u);
  EXPECT_FALSE(provider.Set(List(), u"defaultAccount", CVariant::FromPointer(nullptr)));
  EXPECT_FALSE(provider.Set(List(), u"defaultAccount", ObjectOf(List())));
  phone->GetOptions().general.defaultAccount.ResetModified();
  EXPECT_TRUE(provider.Set(List(), u"defaultAccount", ObjectOf(*account)));
  EXPECT_EQ(phone->GetOptions().general.defaultAccount.GetValue(), account->ident.GetValue());
  EXPECT_TRUE(phone->GetOptions().general.defaultAccount.IsModified());
  EXPECT_EQ(provider.Get(List(), u"defaultAccount").second.GetObject().Get(), static_cast<TRefCount*>(account));
}

std::string AccountElement(const std::string& user, const std::string& domain) {
  return "<account><name>" + user + "</name><protocol>sip</protocol><username>" + user + "</username><SIP_domain>" +
         domain + "</SIP_domain></account>";
}

// Documents from a server of the test's own: 200 adds what the list does not hold, 404 is
// a failure; the provider list comes back as text.
TEST_F(AccountsAPITest, DocumentsFromAServer) {
  AddAccount(u"office", u"alice");  // alice@example.org
  LoopbackHttpServer server([](const HttpRequest& request) {
    HttpResponse response;
    if (request.path == "/accounts.xml") {
      response.body = "<?xml version=\"1.0\"?><options><accounts>" + AccountElement("alice", "EXAMPLE.org") +
                      AccountElement("bob", "example.org") + AccountElement("carol", "example.net") +
                      "</accounts></options>";
    } else if (request.path == "/providers") {
      response.body = "{\"providers\":[\"zw\u00f6lf\"]}";
    } else {
      response.status = 404;
    }
    return response;
  });
  TakeAccountEvents();
  EXPECT_EQ(CallList(u"addAccountByXML", {CVariant(UTF8ToU16(server.Url("/missing.xml")))}), CVariant(1));
  EXPECT_EQ(List().GetCount(), 1u);
  EXPECT_EQ(CallList(u"addAccountByXML", {CVariant(UTF8ToU16(server.Url("/accounts.xml")))}), CVariant(0));
  ASSERT_EQ(List().GetCount(), 3u);
  EXPECT_EQ(List().GetAt(1)->username.GetValue(), u"bob");
  EXPECT_EQ(List().GetAt(2)->username.GetValue(), u"carol");
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"created:1", "created:1"}));
  EXPECT_EQ(CallList(u"getProviders", {CVariant(UTF8ToU16(server.Url("/providers")))}),
            CVariant(u"{\"providers\":[\"zw\u00f6lf\"]}"));
  EXPECT_EQ(CallList(u"getProviders", {CVariant(UTF8ToU16(server.Url("/missing")))}), CVariant(u""));
}

// libcurl would read local files: every other scheme is refused before any transfer.
TEST_F(AccountsAPITest, OnlyHttpAndHttpsURLs) {
  const std::string path = ::testing::TempDir() + "/accounts-document.xml";
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    const std::string document =
        "<options><accounts>" + AccountElement("mallory", "example.org") + "</accounts></options>";
    std::fwrite(document.data(), 1, document.size(), file);
    std::fclose(file);
  }
  for (const std::string& url :
       std::vector<std::string>{"file://" + path, "FILE://" + path, "ftp://127.0.0.1/x", path}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(CallList(u"addAccountByXML", {CVariant(UTF8ToU16(url))}), CVariant(3));
    EXPECT_EQ(CallList(u"getProviders", {CVariant(UTF8ToU16(url))}), CVariant(3));
  }
  EXPECT_EQ(List().GetCount(), 0u);
  EXPECT_FALSE(List().AddAccountsFromURL(UTF8ToU16("file://" + path)));
  EXPECT_EQ(List().GetCount(), 0u);
  std::remove(path.c_str());
}

TEST_F(AccountsAPITest, ProbeAccountChecksItsArguments) {
  EXPECT_EQ(CallList(u"probeAccount", {CVariant(u"a"), CVariant(u"b"), CVariant(u"c"), CVariant(u"d"), CVariant(u"e")}),
            CVariant(2));
  EXPECT_EQ(CallList(u"addAccountByProbe", {ObjectOf(List()), CVariant::ScriptHandle(kCallback)}), CVariant(3));
  EXPECT_TRUE(answers.empty());
  // A probe of the list: an account of its protocol, without the "already_exists" question.
  CProbeAccount& iax = List().GetProbes().at(1);
  EXPECT_EQ(CallList(u"addAccountByProbe", {ObjectOf(iax), CVariant::ScriptHandle(kCallback)}), CVariant(0));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_NE(answers[0].second, nullptr);
  EXPECT_EQ(answers[0].second->protocolType.GetValue(), EACCOUNT_PROTOCOL_IAX);
  provider.fired.clear();
  EXPECT_EQ(CallList(u"addAccountByProbe", {ObjectOf(iax), CVariant::ScriptHandle(kCallback)}), CVariant(1));
  EXPECT_EQ(answers, (std::vector<std::pair<int64_t, CAccount*>>{{1, nullptr}}));
  for (const auto& [kind, args] : provider.fired)
    EXPECT_NE(args.size() > 1 ? args[1].GetText() : u"", u"already_exists");
}

}  // namespace
}  // namespace accounttest
