// Provisioning request addresses (placeholders, encoding, password formats), the records of
// Provision.xml and the API classes of "provision" and its server list.
#include <gtest/gtest.h>

#include "ProvisionFixture.h"
#include "app/framework/Tools.h"
#include "app/provision/ProvisionThreads.h"

namespace provisiontest {
namespace {

constexpr char kEmptyMD5[] = "D41D8CD98F00B204E9800998ECF8427E";

struct AddressCase {
  const char* name;
  std::u16string url;
  ProvisionCredentials credentials;
  std::u16string expected;
};

TEST_F(ProvisionTest, PlaceholdersOfARun) {
  const std::u16string pcname = [] {
    std::u16string host = GetHostName();
    return U16URLEncodeComponent(host.substr(0, host.find(u'.')));
  }();
  const std::u16string md5 = u"8FE4C11451281C094A6578E6DDBF5EED";  // of "pw"
  const std::vector<AddressCase> cases = {
      {"&amp; made & before anything else", u"http://h/p?a=1&amp;b=[version]", {}, u"http://h/p?a=1&b=1.14"},
      {"blank and at sign encoded", u"http://h/?u=[user]", {u"a b@c", u""}, u"http://h/?u=a%20b%40c"},
      {"slash encoded too", u"http://h/[user]/x", {u"a/b,c", u""}, u"http://h/a%2Fb%2Cc/x"},
      {"MD5 of the password", u"http://h/?p=[pass]", {u"", u"pw", EPASSWORD_FORMAT_MD5}, u"http://h/?p=" + md5},
      {"MD5 of the empty text", u"http://h/?p=[pass]", {}, u"http://h/?p=" + UTF8ToU16(kEmptyMD5)},
      {"plain password, encoded", u"http://h/?p=[pass]", {u"", u"p&w", EPASSWORD_FORMAT_PLAIN}, u"http://h/?p=p%26w"},
      {"format 2 leaves [pass]", u"http://h/?p=[pass]", {u"", u"pw", 2}, u"http://h/?p=[pass]"},
      {"pc name, pc user, phone version",
       u"http://h/[pcname]/[pcuser]/[phoneversion]",
       {},
       u"http://h/" + pcname + u"/" + U16URLEncodeComponent(GetUserName()) + u"/5.6.13"},
      {"capitals untouched", u"http://h/[USER]/[Pass]/[VERSION]", {u"u", u"p"}, u"http://h/[USER]/[Pass]/[VERSION]"},
      {"twice replaced twice", u"http://h/[user]/[user]", {u"u", u""}, u"http://h/u/u"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(U16ToUTF8(FillProvisionAddress(c.url, c.credentials, false)), U16ToUTF8(c.expected));
  }
  // The log's form masks exactly the two credentials.
  EXPECT_EQ(FillProvisionAddress(u"http://h/[user]/[pass]?v=[version]", {u"u", u"p"}, true),
            u"http://h/***/***?v=1.14");
}

TEST_F(ProvisionTest, ProviderAddressKeepsItsOtherTexts) {
  ProviderProvisionRequest request(u"Name", u"a b", u"pw", u"http://h/t?x=1&amp;v=[version]&u=[user]&p=[pass]");
  EXPECT_EQ(request.url, u"http://h/t?x=1&amp;v=[version]&u=[user]&p=[pass]/1.14");
  EXPECT_EQ(FillCredentials(request.url, {request.userName, request.password, EPASSWORD_FORMAT_MD5}, false),
            u"http://h/t?x=1&amp;v=[version]&u=a%20b&p=8FE4C11451281C094A6578E6DDBF5EED/1.14");
}

TEST(ProvisionRecords, PreferenceDefaultsAndResetKeepsEnabled) {
  CProvisionPreference preference;
  EXPECT_TRUE(preference.useAuthentication);
  EXPECT_TRUE(preference.userInputAuthentication);
  EXPECT_EQ(preference.authenticationType.GetValue(), kAuthURL);
  EXPECT_EQ(preference.authenticationType.GetText(), u"url");
  EXPECT_EQ(preference.user.GetValue(), u"");
  EXPECT_EQ(preference.password.GetValue(), u"");
  EXPECT_EQ(preference.passwordFormat.GetValue(), EPASSWORD_FORMAT_MD5);
  EXPECT_TRUE(preference.deleteAccountsBeforehand);
  EXPECT_FALSE(preference.deleteContactServicesBeforehand);
  EXPECT_FALSE(preference.enabled);
  preference.enabled = CPropertyBoolean(true);
  preference.Reset();
  EXPECT_TRUE(preference.enabled);
}

struct FileCase {
  const char* name;
  std::string options;  // the "options" element's children
  int authenticationType;
  int passwordFormat;
};

TEST_F(ProvisionTest, ProvisionFileLoadsTheRecords) {
  const std::vector<FileCase> cases = {
      {"basic in any case", "<authentication_type>BaSiC</authentication_type>", kAuthBasic, 0},
      {"unknown type keeps the value", "<authentication_type>digest</authentication_type>", kAuthURL, 0},
      {"password format 1", "<password_format>1</password_format>", kAuthURL, 1},
      {"password format 2 stored", "<password_format>2</password_format>", kAuthURL, 2},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.File8("Provision.xml"), "<provision><base_urls><base_url>http://a/</base_url></base_urls><options>" +
                                               c.options + "</options></provision>");
    CProvision loaded(phone);
    ASSERT_TRUE(loaded.PersistXMLFile(dir.File("Provision.xml"), u"provision", false, false));
    EXPECT_EQ(static_cast<int>(loaded.GetPreference().authenticationType.GetValue()), c.authenticationType);
    EXPECT_EQ(static_cast<int>(loaded.GetPreference().passwordFormat.GetValue()), c.passwordFormat);
    EXPECT_EQ(loaded.GetURLs().GetCount(), 1u);
  }
  // Three more entries append to the one held, in file order.
  TempDir dir;
  WriteBytes(dir.File8("p.xml"),
             "<provision><base_urls><base_url>1</base_url><base_url>2</base_url><base_url/></base_urls></provision>");
  AddURL("0");
  ASSERT_TRUE(provision_->PersistXMLFile(dir.File("p.xml"), u"provision", false, false));
  ASSERT_EQ(provision_->GetURLs().GetCount(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(provision_->GetURLs()[i]->url.GetValue(), UTF8ToU16(std::to_string(i)));
  EXPECT_EQ(provision_->GetURLs()[3]->url.GetValue(), u"");
  // Reset empties the list and leaves enabled, provisioned and the error record.
  provision_->GetPreference().enabled = CPropertyBoolean(true);
  provision_->provisioned_ = true;
  provision_->Reset();
  EXPECT_EQ(provision_->GetURLs().GetCount(), 0u);
  EXPECT_TRUE(provision_->GetPreference().enabled);
  EXPECT_TRUE(provision_->IsProvisioned());
  EXPECT_EQ(provision_->GetError().cause.GetValue(), 127);
  EXPECT_EQ(provision_->GetError().text.GetValue(), u"General error");
}

TEST_F(ProvisionTest, PhoneLoadsProvisionFileOfTwoBytesOrMore) {
  // The phone's own object: started without a file it is not enabled.
  CProvision& own = phone->GetProvision();
  EXPECT_FALSE(provider.Get(own, u"enabled").second.GetNumber());
  WriteBytes(DataFolder() + "/Provision.xml", "<");
  phone->LoadProvisionFile();
  EXPECT_FALSE(own.GetPreference().enabled);
  WriteBytes(DataFolder() + "/Provision.xml",
             "<provision><base_urls><base_url>http://a/</base_url><base_url>http://b/</base_url></base_urls>"
             "</provision>");
  phone->LoadProvisionFile();
  EXPECT_TRUE(provider.Get(own, u"enabled").second.GetNumber());
  ASSERT_EQ(own.GetURLs().GetCount(), 2u);
  EXPECT_EQ(own.GetURLs()[1]->url.GetValue(), u"http://b/");
  EXPECT_TRUE(own.GetPreference().useAuthentication);  // no "options": the defaults
  // "provision" hands out the phone's object.
  EXPECT_EQ(provider.Get(*phone, u"provision").second.GetNumber(), own.GetIdentity());
}

TEST_F(ProvisionTest, ApiReadsAndRefusedWrites) {
  AddURL("http://one/");
  provision_->GetPreference().user = CPropertyString(u"deployer");
  provision_->GetPreference().password = CPropertyString(u"deployer-secret");
  CProvisionURLs& urls = provision_->GetURLs();
  EXPECT_EQ(provider.Get(*provision_, u"provisionURLs").second.GetNumber(), urls.GetIdentity());
  EXPECT_EQ(provider.Get(urls, u"count").second.GetNumber(), 1u);
  EXPECT_EQ(provider.Get(*provision_, u"username").second.GetText(), u"deployer");
  EXPECT_EQ(provider.Get(*provision_, u"passwordFormat").second.GetLong(), 0);
  EXPECT_EQ(provider.Get(*provision_, u"authenticationType").second.GetLong(), kAuthURL);
  // The password is never handed out, through this provider or any other.
  RecordingProvider other;
  for (RecordingProvider* p : {&provider, &other}) {
    auto [read, value] = p->Get(*provision_, u"password");
    EXPECT_TRUE(read);
    EXPECT_EQ(value.GetText(), u"");
  }
  CVariant error = provider.Get(*provision_, u"error").second;
  EXPECT_EQ(error.GetObject().Get(), static_cast<TRefCount*>(&provision_->GetError()));
  // Nothing can be written.
  EXPECT_FALSE(provider.Set(*provision_, u"provisioned", CVariant::FromBool(true)));
  EXPECT_FALSE(provider.Set(*provision_, u"username", CVariant(u"x")));
  EXPECT_FALSE(provider.Set(urls, u"count", CVariant(5)));
  EXPECT_FALSE(provision_->IsProvisioned());
  EXPECT_EQ(provision_->GetPreference().user.GetValue(), u"deployer");
  EXPECT_EQ(urls.GetCount(), 1u);

  struct ItemCase {
    const char* name;
    std::vector<CVariant> args;
    int result;
    bool called;
    std::u16string value;
  };
  const CVariant callback = CVariant::ScriptHandle(5);
  const std::vector<ItemCase> items = {
      {"first entry", {CVariant(0), callback}, 0, true, u"http://one/"},
      {"count is beyond", {CVariant(1), callback}, 12, true, u""},
      {"-1 is beyond", {CVariant(-1), callback}, 12, true, u""},
      {"a text index", {CVariant(u"0"), callback}, 3, false, u""},
      {"one argument", {CVariant(0)}, 2, false, u""},
  };
  for (const ItemCase& c : items) {
    SCOPED_TRACE(c.name);
    provider.executed.clear();
    EXPECT_EQ(provider.Call(urls, u"itemAt", c.args).GetLong(), c.result);
    ASSERT_EQ(provider.executed.size(), c.called ? 1u : 0u);
    if (!c.called) continue;
    EXPECT_EQ(provider.executed[0].second[0].GetLong(), c.result);
    EXPECT_EQ(provider.executed[0].second[1].GetText(), c.value);
  }
  // The provider method checks four texts before it starts anything.
  TakeEvents();
  EXPECT_EQ(
      provider.Call(*provision_, u"addProviderProvision", {CVariant(u"a"), CVariant(u"b"), CVariant(u"c")}).GetLong(),
      2);
  for (size_t at = 0; at < 4; ++at) {
    std::vector<CVariant> args(4, CVariant(u"x"));
    args[at] = CVariant(7);
    EXPECT_EQ(provider.Call(*provision_, u"addProviderProvision", args).GetLong(), 3) << at;
  }
  EXPECT_TRUE(TakeEvents().empty());
}

}  // namespace
}  // namespace provisiontest
