// Applying provisioning replies to the phone's options: the root elements and their error
// records, what a later save writes, appended accounts, and the provider's account
// template through a stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProvisionFixture.h"

namespace provisiontest {
namespace {

std::string Account(const std::string& ident, const std::string& user) {
  return "<account><ident>" + ident + "</ident><name>" + user + "</name><protocol>sip</protocol><username>" + user +
         "</username><SIP_domain>example.org</SIP_domain></account>";
}

struct ReplyCase {
  const char* name;
  std::string reply;
  bool error;
  int cause;
  std::u16string text;
  int layerCode;
  size_t accounts;  // after applying, with one held before
};

TEST_F(ProvisionTest, RepliesAndTheirErrorRecords) {
  const std::vector<ReplyCase> cases = {
      {"OPTIONS in capitals", "<OPTIONS/>", false, 0, u"", 0, 0},
      {"options without children empties the accounts", "<options/>", false, 0, u"", 0, 0},
      {"error with a text after an element", "<error><detail/>No such user</error>", true, 111, u"No such user", 7, 1},
      {"error with elements only", "<error><a/><b/></error>", true, 111, u"", 7, 1},
      {"another root", "<config><accounts/></config>", true, 127, u"Invalid XML data", 10, 1},
      {"no document: the record stays", "", true, 127, u"General error", 1, 1},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options().accounts.Reset();
    provision_->ApplyProvision(*Document("<options><accounts>" + Account("held", "held") + "</accounts></options>"),
                               false);
    ASSERT_EQ(Options().accounts.GetCount(), 1u);
    provision_->GetError().Set(127, u"General error", EERROR_LAYER_APPLICATION, 1, 0);
    Options().provision.provisioned = CPropertyBoolean(false);
    provision_->ApplyProvision(*Document(c.reply), false);
    const CDetailedError& error = provision_->GetError();
    EXPECT_EQ(error.IsError(), c.error);
    EXPECT_EQ(Options().accounts.GetCount(), c.accounts);
    EXPECT_EQ(Options().provision.provisioned.GetValue(), !c.error);
    if (!c.error) continue;
    EXPECT_EQ(error.cause.GetValue(), c.cause);
    EXPECT_EQ(error.text.GetValue(), c.text);
    EXPECT_EQ(error.layer.GetValue(), EERROR_LAYER_APPLICATION);
    EXPECT_EQ(error.layerCode.GetValue(), c.layerCode);
  }
}

TEST_F(ProvisionTest, ProvisionedValuesAreNotSaved) {
  Options().general.catchProtocolRequest = CPropertyBoolean(false);
  provision_->ApplyProvision(*Document("<options><general><catch_protocol_requests>true</catch_protocol_requests>"
                                       "<auto_away>321</auto_away></general><accounts>" +
                                       Account("prov", "provisioned-user") + "</accounts></options>"),
                             false);
  ASSERT_EQ(Options().accounts.GetCount(), 1u);
  EXPECT_EQ(Options().general.autoAway.GetValue(), 321);
  ASSERT_TRUE(phone->PersistOptions(true));
  const std::string saved = ReadBytes(ConfigFile());
  EXPECT_EQ(saved.find("provisioned-user"), std::string::npos) << saved;
  // The element, not the digits alone: the file's random API token can hold "321".
  EXPECT_EQ(saved.find("<auto_away>321</auto_away>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<catch_protocol_requests>true</catch_protocol_requests>"), std::string::npos) << saved;
  // With "delete accounts beforehand" false the reply's accounts are appended.
  provision_->GetPreference().deleteAccountsBeforehand = CPropertyBoolean(false);
  provision_->ApplyProvision(*Document("<options><accounts>" + Account("second", "second") + "</accounts></options>"),
                             false);
  ASSERT_EQ(Options().accounts.GetCount(), 2u);
  EXPECT_EQ(Options().accounts.GetAt(1)->name.GetValue(), u"second");
}

TEST_F(ProvisionTest, ProviderTemplateAddsOneSavedAccount) {
  server_.Reply(
      200, "<options><accounts>" + Account("tmpl-", "first") + Account("other-", "second") + "</accounts></options>");
  std::filesystem::remove(ConfigFile());
  EXPECT_EQ(provider
                .Call(*provision_, u"addProviderProvision",
                      {CVariant(u"My provider"), CVariant(u"bob"), CVariant(u"bob-secret"),
                       CVariant(UTF8ToU16(server_.Url("/acct?u=[user]&p=[pass]")))})
                .GetLong(),
            0);
  // One at a time.
  EXPECT_EQ(provider
                .Call(*provision_, u"addProviderProvision",
                      {CVariant(u"n"), CVariant(u"u"), CVariant(u"p"), CVariant(u"http://127.0.0.1:1/")})
                .GetLong(),
            1);
  ASSERT_TRUE(WaitForEvent("provider_provisioning_finished"));
  const std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  const std::u16string address = UTF8ToU16(server_.Url("/acct?u=[user]&p=[pass]/1.14"));
  EXPECT_EQ(events[0].name, "provider_provisioning_started");
  EXPECT_EQ(events[0].args[0].GetText(), address);
  EXPECT_EQ(events[1].args[0].GetText(), address);
  EXPECT_EQ(events[1].args[3].GetLong(), 1);  // in every case; the error record tells
  EXPECT_FALSE(provision_->GetError().IsError());
  ASSERT_EQ(Options().accounts.GetCount(), 1u);
  const CAccount& account = *Options().accounts.GetAt(0);
  EXPECT_EQ(account.ident.GetValue(), u"tmpl-bob");
  EXPECT_EQ(account.name.GetValue(), u"My provider");
  EXPECT_EQ(account.username.GetValue(), u"bob");
  EXPECT_EQ(account.password.GetValue(), u"bob-secret");
  const std::string saved = ReadBytes(ConfigFile());
  EXPECT_NE(saved.find("<ident>tmpl-bob</ident>"), std::string::npos) << saved;

  // An "error" reply adds nothing and saves nothing.
  std::filesystem::remove(ConfigFile());
  server_.Reply(200, "<error>Unknown customer</error>");
  ASSERT_TRUE(provision_->AddProviderProvision(u"n", u"carol", u"pw", UTF8ToU16(server_.Url("/acct"))));
  ASSERT_TRUE(WaitForEvent("provider_provisioning_finished"));
  EXPECT_EQ(Options().accounts.GetCount(), 1u);
  EXPECT_EQ(provision_->GetError().cause.GetValue(), 111);
  EXPECT_EQ(provision_->GetError().text.GetValue(), u"Unknown customer");
  EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
}

}  // namespace
}  // namespace provisiontest
