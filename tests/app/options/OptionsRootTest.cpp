// The options root over Config.xml: the top-level layout a save leaves (order, foreign
// elements, wrong root, missing sections, sections of groups this build does not hold), the
// file's mode, and the account lookups by ident and by name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OptionsTestSupport.h"
#include "app/options/root/Options.h"

namespace optionstest {
namespace {

namespace fs = std::filesystem;

// The sections this build writes, in file order.
const std::vector<std::string> kBuiltSections = {"general",
                                                 "audio",
                                                 "hid",
                                                 "codecs",
                                                 "accounts",
                                                 "sip_options",
                                                 "iax_options",
                                                 "rtp_options",
                                                 "stun",
                                                 "diagnostics",
                                                 "network",
                                                 "chat",
                                                 "provision",
                                                 "popup",
                                                 "video",
                                                 "forwarding_and_auto_answer",
                                                 "open_url_on_event",
                                                 "gui",
                                                 "crash_handler",
                                                 "proxy",
                                                 "history",
                                                 "profile",
                                                 "contact_services",
                                                 "shortcuts",
                                                 "narvio",
                                                 "rpc_api"};

// A section of a group this build does not hold, as the formatter writes it (two spaces a
// level), with an attribute, escaped texts, an empty element and a comment.
const std::string kAccountsSection =
    "  <accounts>\n"
    "    <account kind=\"sip\">\n"
    "      <ident>V1 2 3</ident>\n"
    "      <name>Caf&#xE9; &amp; home</name>\n"
    "      <SIP_domain/>\n"
    "      <!-- written by a later build -->\n"
    "    </account>\n"
    "  </accounts>\n";

struct FakeAccount : CAccount {
  FakeAccount(const std::u16string& ident, const std::u16string& name) : CAccount(nullptr) {
    this->ident = CPropertyIdent(ident);
    this->name = CPropertyString(name);
  }
  bool AssignSTUNServer(XWrapperImp::ISTUNControl*) override { return false; }
  bool TakesDefaultSTUNServer() const override { return false; }
};

class OptionsRootTest : public OptionsEngineTest {
 protected:
  std::u16string Path() const { return dir_.File("Config.xml"); }
  std::string Path8() const { return dir_.File8("Config.xml"); }
  bool Load(COptions& options) { return options.PersistXMLFile(Path(), u"options", false, false); }
  bool Save(COptions& options) { return options.PersistXMLFile(Path(), u"options", true, false); }
  std::string Saved() const { return ReadBytes(Path8()); }
  // The names of the root's children in the saved file, in order.
  std::vector<std::string> TopLevel() const {
    std::vector<std::string> names;
    const std::string text = Saved();
    const std::string marker = "\n  <";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      const size_t from = at + marker.size();
      const size_t to = text.find_first_of(" />", from);
      if (text[from] != '/' && text[from] != '!') names.push_back(text.substr(from, to - from));
    }
    return names;
  }
  // A saved file of fresh options with `before` put at the start of the root's children and
  // `after` at its end.
  std::string FreshFile(const std::string& before, const std::string& after) {
    COptions fresh(&phone_);
    Load(fresh);  // the first load draws the default access token, so a reload keeps the file
    EXPECT_TRUE(Save(fresh));
    std::string text = Saved();
    // Without its (empty) account list, so that `after` may bring one.
    const std::string noAccounts = "  <accounts/>\n";
    if (const size_t at = text.find(noAccounts); at != std::string::npos) text.erase(at, noAccounts.size());
    const size_t open = text.find("<options>\n") + std::string("<options>\n").size();
    text.insert(open, before);
    text.insert(text.rfind("</options>"), after);
    return text;
  }
  static FakeAccount* Add(COptions& options, const std::u16string& ident, const std::u16string& name) {
    auto* account = new FakeAccount(ident, name);
    account->AddRef();
    options.accounts.Append(TRefCountPtr<CAccount>::Adopt(account));
    return account;
  }

  TempDir dir_;
};

TEST_F(OptionsRootTest, MissingFileKeepsTheDefaultsAndASaveWritesEverySectionInOrder) {
  COptions options(&phone_);
  options.popup.autoCloseTime = CPropertyIntegerBase<int>(40);
  EXPECT_TRUE(Load(options));
  EXPECT_FALSE(options.LastFileFailed());
  EXPECT_EQ(options.popup.autoCloseTime.GetValue(), 40);
  EXPECT_EQ(options.general.autoAway.GetValue(), COptions(&phone_).general.autoAway.GetValue());

  ASSERT_TRUE(Save(options));
  EXPECT_TRUE(options.LastFileSaved());
  EXPECT_EQ(TopLevel(), kBuiltSections);
  EXPECT_NE(Saved().find("<auto_close_time>40</auto_close_time>"), std::string::npos);
  // The root carries no attribute and no version marker.
  EXPECT_NE(Saved().find("\n<options>\n"), std::string::npos) << Saved();
}

// Sections in another order keep their places, missing ones follow in file order, and a
// top-level element that is no section stays where it was, as it was.
TEST_F(OptionsRootTest, OtherOrderAndForeignElementsSurviveASave) {
  const std::string foreign = "  <vendor_extras level=\"3\">\n    <item>one</item>\n  </vendor_extras>\n";
  WriteBytes(Path8(),
             "<?xml version=\"1.0\"?>\n<options>\n"
             "  <proxy>\n    <mode>manual</mode>\n  </proxy>\n" +
                 foreign +
                 "  <popup>\n    <im>false</im>\n  </popup>\n"
                 "  <general>\n    <auto_away>300</auto_away>\n  </general>\n"
                 "</options>\n");
  COptions options(&phone_);
  ASSERT_TRUE(Load(options));
  EXPECT_EQ(options.general.autoAway.GetValue(), 300);
  EXPECT_FALSE(options.popup.enableIMPopups.GetValue());
  ASSERT_TRUE(Save(options));

  EXPECT_EQ(TopLevel(), (std::vector<std::string>{
                            "proxy",  "vendor_extras", "popup",       "general",     "audio",       "hid",
                            "codecs", "accounts",      "sip_options", "iax_options", "rtp_options",
                            "stun",   "diagnostics",   "network",     "chat",        "provision",
                            "video",  "forwarding_and_auto_answer", "open_url_on_event",
                            "gui",    "crash_handler", "history",     "profile",     "contact_services", "shortcuts", "narvio",
                            "rpc_api"}));
  EXPECT_NE(Saved().find(foreign), std::string::npos) << Saved();
  EXPECT_NE(Saved().find("<auto_away>300</auto_away>"), std::string::npos);
}

// The URL actions are the section "open_url_on_event", one element per action in list
// order; a reset of the options empties the list.
TEST_F(OptionsRootTest, UrlActionsSectionKeepsItsActionsInOrder) {
  const std::string section =
      "  <open_url_on_event>\n"
      "    <open_url_on_event_item>\n      <type>call</type>\n      <url>http://one/{number}</url>\n"
      "    </open_url_on_event_item>\n"
      "    <open_url_on_event_item>\n      <type>presence</type>\n      <method>REST_API</method>\n"
      "      <url>http://two/</url>\n    </open_url_on_event_item>\n"
      "  </open_url_on_event>\n";
  WriteBytes(Path8(), "<?xml version=\"1.0\"?>\n<options>\n" + section + "</options>\n");
  COptions options(&phone_);
  ASSERT_TRUE(Load(options));
  ASSERT_EQ(options.openURLOnEvent.GetCount(), 2u);
  EXPECT_EQ(options.openURLOnEvent[0]->URL.GetValue(), u"http://one/{number}");
  EXPECT_EQ(static_cast<int>(options.openURLOnEvent[1]->method.GetValue()), 2);
  ASSERT_TRUE(Save(options));
  const std::string saved = Saved();
  EXPECT_LT(saved.find("http://one/"), saved.find("http://two/")) << saved;
  EXPECT_NE(saved.find("<method>REST_API</method>"), std::string::npos) << saved;
  COptions again(&phone_);
  ASSERT_TRUE(Load(again));
  EXPECT_EQ(again.openURLOnEvent.GetCount(), 2u);
  again.Reset();
  EXPECT_EQ(again.openURLOnEvent.GetCount(), 0u);
}

// The contact services' section keeps its place in the file; what it holds that is not a
// contact service goes at the next save.
TEST_F(OptionsRootTest, ContactServicesSectionKeepsItsPlace) {
  const std::string services = "  <contact_services>\n    <service>x</service>\n  </contact_services>\n";
  WriteBytes(Path8(), FreshFile(services, "  <accounts/>\n"));
  COptions options(&phone_);
  ASSERT_TRUE(Load(options));
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(TopLevel().front(), "contact_services");
  EXPECT_EQ(Saved().find("<service>x</service>"), std::string::npos);
}

// The account list is a section of its own: its accounts load, and a save writes them back
// in the place the section held.
TEST_F(OptionsRootTest, AccountsSectionLoadsItsAccountsAndKeepsItsPlace) {
  WriteBytes(Path8(), FreshFile("", kAccountsSection));
  COptions options(&phone_);
  ASSERT_TRUE(Load(options));
  ASSERT_EQ(options.accounts.GetCount(), 1u);
  EXPECT_EQ(options.accounts[0]->name.GetValue(), u"Caf\u00E9 & home");
  EXPECT_EQ(options.accounts[0]->ident.GetValue(), u"V1 2 3");
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(TopLevel().back(), "accounts");
  EXPECT_NE(Saved().find("<name>Caf&#xE9; &amp; home</name>"), std::string::npos) << Saved();
}

TEST_F(OptionsRootTest, WrongRootLoadsNothingAndASaveReplacesIt) {
  WriteBytes(Path8(),
             "<?xml version=\"1.0\"?>\n<settings>\n  <general>\n    <auto_away>300</auto_away>\n  </general>\n"
             "  <accounts>\n    <account/>\n  </accounts>\n</settings>\n");
  COptions options(&phone_);
  const int defaultAway = options.general.autoAway.GetValue();
  ASSERT_TRUE(Load(options));
  EXPECT_EQ(options.general.autoAway.GetValue(), defaultAway);
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(Saved().find("settings"), std::string::npos) << Saved();
  // The account of the foreign root was not loaded: the list saved is empty.
  EXPECT_NE(Saved().find("<accounts/>"), std::string::npos) << Saved();
  EXPECT_EQ(TopLevel(), kBuiltSections);
}

TEST_F(OptionsRootTest, MissingSectionKeepsTheGroupsValues) {
  std::string file = FreshFile("", "");
  const size_t from = file.find("  <popup>");
  file.erase(from, file.find("  </popup>\n") + std::string("  </popup>\n").size() - from);
  const size_t away = file.find("<auto_away>");
  file.replace(away, file.find("</auto_away>") - away, "<auto_away>77");
  WriteBytes(Path8(), file);

  COptions options(&phone_);
  options.popup.autoCloseTime = CPropertyIntegerBase<int>(40);
  options.popup.enableCallPopups = CPropertyBoolean(false);
  ASSERT_TRUE(Load(options));
  EXPECT_EQ(options.general.autoAway.GetValue(), 77);
  EXPECT_EQ(options.popup.autoCloseTime.GetValue(), 40);
  EXPECT_FALSE(options.popup.enableCallPopups.GetValue());
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(TopLevel().back(), "popup");  // appended after the existing children
}

TEST_F(OptionsRootTest, TwoSavesWithoutAChangeWriteTheSameBytes) {
  WriteBytes(Path8(), FreshFile("", kAccountsSection));
  COptions options(&phone_);
  ASSERT_TRUE(Load(options));
  ASSERT_TRUE(Save(options));
  const std::string first = Saved();
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(Saved(), first);
}

// Config.xml holds scrambled passwords: it, its temporary file and its backup are the
// user's alone, also when an earlier file or a left-over temporary file was readable by others.
TEST_F(OptionsRootTest, FileTemporaryAndBackupAreWrittenPrivate) {
  struct UmaskScope {
    mode_t old = ::umask(022);
    ~UmaskScope() { ::umask(old); }
  } umaskScope;
  auto modeOf = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
  const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;

  COptions options(&phone_);
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(modeOf(Path8()), privateMode);

  // A readable earlier file and a readable temporary file left by a crash.
  fs::permissions(Path8(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  WriteBytes(dir_.File8("Config.$$$"), "partial");
  fs::permissions(dir_.File8("Config.$$$"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(modeOf(Path8()), privateMode);
  ASSERT_TRUE(fs::exists(dir_.File8("Config.bak")));
  EXPECT_EQ(modeOf(dir_.File8("Config.bak")), privateMode);
  EXPECT_FALSE(fs::exists(dir_.File8("Config.$$$")));
}

TEST_F(OptionsRootTest, LookupsOnAnEmptyListFindNothing) {
  COptions options(&phone_);
  options.general.defaultAccount = CPropertyString(u"V1");
  for (const std::u16string& text : {std::u16string(), std::u16string(u"V1"), std::u16string(u"Office")}) {
    EXPECT_FALSE(options.FindAccount(text));
    EXPECT_FALSE(options.FindAccountByName(text, false));
    EXPECT_FALSE(options.FindAccountByName(text, true));
  }
}

TEST_F(OptionsRootTest, LookupsIgnoreLetterCaseAndFallBackToTheDefaultAccount) {
  COptions options(&phone_);
  FakeAccount* first = Add(options, u"vabc", u"Office");
  Add(options, u"VABC", u"office");
  FakeAccount* third = Add(options, u"v9", u"Home");

  struct Row {
    const char* what;
    std::u16string text;
    bool useDefault;
    std::u16string defaultIdent;
    CAccount* byIdent;
    CAccount* byName;
  } rows[] = {
      {"capitals find the small-letter ident, the first of two", u"VAbc", false, u"", first, nullptr},
      {"a name in other letters, the first of two", u"OFFICE", false, u"", nullptr, first},
      {"unknown name without fallback", u"Garage", false, u"V9", nullptr, nullptr},
      {"unknown name falls back to the default account", u"Garage", true, u"V9", nullptr, third},
      {"empty name falls back to the default account", u"", true, u"v9", nullptr, third},
      {"default naming no account: the first account", u"", true, u"nobody", nullptr, first},
      {"empty name without fallback", u"", false, u"v9", nullptr, nullptr},
      {"third by its ident", u"V9", false, u"", third, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    options.general.defaultAccount = CPropertyString(row.defaultIdent);
    EXPECT_EQ(options.FindAccount(row.text).Get(), row.byIdent);
    EXPECT_EQ(options.FindAccountByName(row.text, row.useDefault).Get(), row.byName);
  }
  // A found account comes with a reference of its own.
  const int before = first->GetRefCount();
  {
    TRefCountPtr<CAccount> found = options.FindAccountByName(u"office", false);
    EXPECT_EQ(first->GetRefCount(), before + 1);
  }
  EXPECT_EQ(first->GetRefCount(), before);

  options.Reset();
  EXPECT_TRUE(options.accounts.IsEmpty());
  EXPECT_FALSE(options.FindAccountByName(u"", true));
}

// The RPC server's section is the root's own: its port and tokens come back from the file,
// the default token is drawn once and then kept, and a reset of the options keeps the tokens.
TEST_F(OptionsRootTest, RPCSectionIsPersistedAndKeptAcrossLoadsAndResets) {
  {
    COptions options(&phone_);
    ASSERT_TRUE(Load(options));  // no file: the default token is drawn
    options.rpcApi.port = CPropertyIntegerBase<int>(25123);
    ASSERT_TRUE(Save(options));
  }
  auto section = [this] {
    const std::string text = Saved();
    const size_t from = text.find("  <rpc_api>");
    return from == std::string::npos ? std::string() : text.substr(from, text.find("</rpc_api>") - from);
  };
  const std::string file = section();
  ASSERT_NE(file.find("<port>25123</port>"), std::string::npos) << Saved();
  COptions options(&phone_);
  ASSERT_TRUE(Load(options));
  ASSERT_EQ(options.rpcApi.accessTokens.GetCount(), 1u);
  const std::u16string token = options.rpcApi.accessTokens[0]->token.GetValue();
  EXPECT_NE(file.find(U16ToUTF8(token)), std::string::npos);
  EXPECT_EQ(options.rpcApi.port.GetValue(), 25123);
  ASSERT_TRUE(Load(options));
  options.Reset();
  ASSERT_EQ(options.rpcApi.accessTokens.GetCount(), 1u);
  EXPECT_TRUE(options.rpcApi.IsTokenValid(token));
  ASSERT_TRUE(Save(options));
  EXPECT_EQ(section(), file);
}

// The reset gives every built group its defaults again.
TEST_F(OptionsRootTest, ResetRestoresTheDefaults) {
  COptions options(&phone_);
  COptions fresh(&phone_);
  options.general.autoAway = CPropertyIntegerBase<int>(999);
  options.popup.enableNativePopups = CPropertyBoolean(false);
  options.iax.port = CPropertyIntegerBase<int>(1);
  options.Reset();
  EXPECT_EQ(options.general.autoAway.GetValue(), fresh.general.autoAway.GetValue());
  EXPECT_TRUE(options.popup.enableNativePopups.GetValue());
  EXPECT_EQ(options.iax.port.GetValue(), fresh.iax.port.GetValue());
}

}  // namespace
}  // namespace optionstest
