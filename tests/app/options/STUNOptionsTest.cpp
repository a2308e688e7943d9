// The STUN options and their discovery handler: which engine STUN servers each apply makes,
// shares and releases for the global and per-account instances, the log lines, and the
// section "stun" with its older key names.
#include "app/accounts/Accounts.h"
#include "app/options/STUNOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

// The account list and one account, recording the server handle each assignment gives
// (0 for none).
struct FakeAccount : CSTUNServerUser {
  bool AssignSTUNServer(XWrapperImp::ISTUNControl* stun) override {
    assigned.push_back(stun ? stun->GetHandle() : 0);
    return accepts;
  }
  bool TakesDefaultSTUNServer() const override { return true; }
  std::vector<uint64_t> assigned;
  bool accepts = true;
};

struct FakeAccounts : CAccounts {
  void AssignDefaultSTUNServer(XWrapperImp::ISTUNControl* stun) override {
    assigned.push_back(stun ? stun->GetHandle() : 0);
  }
  CSTUNOptions* GetGlobalSTUNOptions() override { return global; }
  std::vector<uint64_t> assigned;
  CSTUNOptions* global = nullptr;
};

class STUNOptionsTest : public OptionsTest {
 public:
  void SetUp() override {
    OptionsTest::SetUp();
    gluetest::Script<57>() = [this](qtx_id* id) {
      *id = nextServer_++;
      return qtx_result{0};
    };
    account_ = new FakeAccount();
    account_->AddRef();
  }
  void TearDown() override {
    account_->Release();
    OptionsTest::TearDown();
  }
  // The engine calls of creating server `id` for host:port every `ms`.
  static std::string Created(int id, const std::string& host, int port, int ms) {
    const std::string s = std::to_string(id);
    return "57(ptr) 61(" + s + ",\"" + host + "\") 62(" + s + "," + std::to_string(port) + ") 63(" + s + "," +
           std::to_string(ms) + ") 64(" + s + ")";
  }

  qtx_id nextServer_ = 9;
  FakeAccounts accounts_;
  FakeAccount* account_ = nullptr;
};

TEST_F(STUNOptionsTest, GlobalDefaultSharesItsServerWithTheAccounts) {
  CSTUNOptions global(&accounts_, nullptr);
  accounts_.global = &global;
  Set(global, u"host", CVariant(std::u16string(u"stun.test")));
  EXPECT_TRUE(global.Apply(false));
  EXPECT_EQ(TakeCalls(), Created(9, "stun.test", 3478, 30000));  // not made the engine's default
  EXPECT_EQ(TakeLogs(), (std::vector<std::string>{"5:Creating the default STUN server",
                                                    "5:Creating STUN server : stun.test3478"}));
  EXPECT_EQ(accounts_.assigned, std::vector<uint64_t>{9});

  EXPECT_FALSE(global.Apply(false));  // nothing changed
  EXPECT_EQ(TakeCalls(), "");

  EXPECT_TRUE(global.Apply(true));  // a new server; the old one goes after the accounts moved
  EXPECT_EQ(TakeCalls(), Created(10, "stun.test", 3478, 30000) + " 65(9)");
  EXPECT_EQ(accounts_.assigned, (std::vector<uint64_t>{9, 10}));
  EXPECT_EQ(TakeLogs().back(), "5:STUN server deleted");

  // An account in mode "default" takes the global server.
  CSTUNOptions own(&accounts_, account_);
  EXPECT_TRUE(own.Apply(false));
  EXPECT_EQ(account_->assigned, std::vector<uint64_t>{10});
  EXPECT_EQ(TakeCalls(), "");
}

TEST_F(STUNOptionsTest, CustomServerPortAndPeriodReachTheEngineAsTheyShould) {
  CSTUNOptions global(&accounts_, nullptr);
  Set(global, u"STUNMode", CVariant::FromLong(2));
  Set(global, u"host", CVariant(std::u16string(u"h")));
  Set(global, u"port", CVariant::FromLong(65536 + 3478));
  EXPECT_EQ(global.mode.GetText(), u"custom");
  EXPECT_TRUE(global.Apply(false));
  EXPECT_EQ(TakeCalls(), Created(9, "h", 3478, 30000));
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"5:Creating STUN server : h69014"});
  EXPECT_EQ(Get(global, u"port").GetNumber(), 69014u);

  // A per-account custom server is also made the engine's default.
  CSTUNOptions own(&accounts_, account_);
  own.mode = eSTUNModeCustom;
  own.host = CPropertyString(u"acc");
  own.refresh_period = CPropertyIntegerBase<int>(5);
  EXPECT_TRUE(own.Apply(false));
  EXPECT_EQ(TakeCalls(), Created(10, "acc", 3478, 5000) + " 60(10)");
  EXPECT_EQ(account_->assigned, std::vector<uint64_t>{10});
  EXPECT_TRUE(accounts_.assigned == std::vector<uint64_t>{9});
}

TEST_F(STUNOptionsTest, AccountInDefaultModeWhileTheGlobalOneIsDisabled) {
  CSTUNOptions global(&accounts_, nullptr);
  accounts_.global = &global;
  global.host = CPropertyString(u"stun.test");
  global.Apply(false);
  Set(global, u"STUNMode", CVariant::FromLong(0));
  EXPECT_TRUE(global.Apply(false));
  EXPECT_EQ(TakeCalls(), Created(9, "stun.test", 3478, 30000) + " 65(9)");
  EXPECT_EQ(accounts_.assigned, (std::vector<uint64_t>{9, 0}));
  EXPECT_EQ(global.GetSTUNControl(), nullptr);

  CSTUNOptions own(&accounts_, account_);
  EXPECT_TRUE(own.Apply(false));
  account_->accepts = false;  // an account without an engine user
  EXPECT_FALSE(own.Apply(true));
  EXPECT_EQ(account_->assigned, (std::vector<uint64_t>{0, 0}));
  Set(own, u"STUNMode", CVariant::FromLong(0));
  EXPECT_TRUE(own.Apply(false));
  EXPECT_EQ(account_->assigned, (std::vector<uint64_t>{0, 0, 0}));
  EXPECT_EQ(TakeCalls(), "");
}

// An empty host names no server: the options make none, say so once, release the one they
// held and hand none to their account, or to the accounts on "default" for the global ones.
TEST_F(STUNOptionsTest, AnEmptyHostMakesNoServer) {
  const struct {
    const char* name;
    bool ofAccount;
    eAccountSTUNMode_tag mode;
  } rows[] = {
      {"the global options on default", false, eSTUNModeDefault},
      {"the global options on custom", false, eSTUNModeCustom},
      {"an account's custom", true, eSTUNModeCustom},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    accounts_.assigned.clear();
    account_->assigned.clear();
    const std::vector<uint64_t>& assigned = row.ofAccount ? account_->assigned : accounts_.assigned;
    CSTUNOptions options(&accounts_, row.ofAccount ? account_ : nullptr);
    options.mode = row.mode;
    // On the build's defaults (an empty host) nothing reaches the engine.
    EXPECT_EQ(options.host.GetValue(), u"");
    EXPECT_TRUE(options.Apply(false));
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_EQ(TakeLogs(), std::vector<std::string>{"5:No STUN server is made: its host is empty"});
    EXPECT_EQ(assigned, std::vector<uint64_t>{0});
    EXPECT_EQ(options.GetSTUNControl(), nullptr);

    // A server held before goes once the host is emptied; the accounts it served get none.
    Set(options, u"host", CVariant(std::u16string(u"h")));
    EXPECT_TRUE(options.Apply(false));
    const qtx_id made = nextServer_ - 1;
    TakeCalls();
    TakeLogs();
    Set(options, u"host", CVariant(std::u16string()));
    EXPECT_TRUE(options.Apply(false));
    EXPECT_EQ(TakeCalls(), "65(" + std::to_string(made) + ")");
    EXPECT_EQ(TakeLogs(),
              (std::vector<std::string>{"5:No STUN server is made: its host is empty", "5:STUN server deleted"}));
    EXPECT_EQ(assigned, (std::vector<uint64_t>{0, static_cast<uint64_t>(made), 0}));
    EXPECT_EQ(options.GetSTUNControl(), nullptr);
  }
  // An account on "default" while the global options hold none takes none.
  CSTUNOptions global(&accounts_, nullptr);
  accounts_.global = &global;
  global.Apply(false);
  account_->assigned.clear();
  CSTUNOptions own(&accounts_, account_);
  EXPECT_TRUE(own.Apply(false));
  EXPECT_EQ(account_->assigned, std::vector<uint64_t>{0});
}

// An account whose registration failed on its server is given another one, or none, by each
// change of the options that serve it: its engine user registers again on that assignment.
TEST_F(STUNOptionsTest, AChangeAfterAFailedServerReassignsTheAccount) {
  const struct {
    const char* name;
    bool global;  // the global options serve the account on "default"
    int mode;
    const char16_t* host;
    bool server;  // the change hands a new server, not none
  } rows[] = {
      {"its apply with another host", false, eSTUNModeCustom, u"other", true},
      {"its apply with STUNMode 0", false, eSTUNModeDisabled, u"bad", false},
      {"the global server fixed", true, eSTUNModeDefault, u"other", true},
      {"the global host emptied", true, eSTUNModeDefault, u"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    accounts_.assigned.clear();
    account_->assigned.clear();
    const std::vector<uint64_t>& assigned = row.global ? accounts_.assigned : account_->assigned;
    CSTUNOptions options(&accounts_, row.global ? nullptr : account_);
    options.mode = row.global ? eSTUNModeDefault : eSTUNModeCustom;
    options.host = CPropertyString(u"bad");
    EXPECT_TRUE(options.Apply(false));
    const qtx_id failed = nextServer_ - 1;
    TakeCalls();
    TakeLogs();
    Set(options, u"STUNMode", CVariant::FromLong(row.mode));
    Set(options, u"host", CVariant(std::u16string(row.host)));
    EXPECT_TRUE(options.Apply(false));
    const uint64_t given = row.server ? static_cast<uint64_t>(nextServer_ - 1) : 0;
    EXPECT_EQ(assigned, (std::vector<uint64_t>{static_cast<uint64_t>(failed), given}));
    // Handed over before the failed server is released.
    const std::string calls = TakeCalls();
    EXPECT_TRUE(calls.ends_with("65(" + std::to_string(failed) + ")")) << calls;
  }
}

TEST_F(STUNOptionsTest, FailingCreationLeavesNoAccountOnTheReleasedServer) {
  CSTUNOptions global(&accounts_, nullptr);
  global.host = CPropertyString(u"bad");
  EXPECT_TRUE(global.Apply(false));
  TakeCalls();
  TakeLogs();
  gluetest::Recorder::Answers()[64] = -1;  // the resolve does not start
  EXPECT_FALSE(global.Apply(true));
  EXPECT_EQ(TakeCalls(), Created(10, "bad", 3478, 30000) + " 58(10) 65(9)");
  EXPECT_EQ(TakeLogs(), (std::vector<std::string>{"5:Creating the default STUN server",
                                                    "5:Creating STUN server : bad3478",
                                                    "2:STUN server creation failed - bad", "5:STUN server deleted"}));
  EXPECT_EQ(accounts_.assigned, (std::vector<uint64_t>{9, 0}));
  EXPECT_EQ(global.GetSTUNControl(), nullptr);
  // Failing again with no server held reassigns nothing.
  EXPECT_FALSE(global.Apply(true));
  EXPECT_EQ(accounts_.assigned, (std::vector<uint64_t>{9, 0}));
}

TEST_F(STUNOptionsTest, UnknownModeAndDeadAccount) {
  CSTUNOptions own(&accounts_, account_);
  EXPECT_FALSE(Set(own, u"STUNMode", CVariant::FromLong(5)));  // refused through the API
  own.mode = static_cast<decltype(own.mode.GetValue())>(5);   // a member no table row holds
  EXPECT_EQ(own.mode.GetText(), u"");
  EXPECT_FALSE(own.Apply(false));
  EXPECT_FALSE(own.mode.IsModified());
  EXPECT_EQ(TakeCalls(), "");
  // Saved as an empty "use_stun", which a load ignores.
  CSTUNOptions reloaded(&accounts_, nullptr);
  LoadSection(reloaded, "stun", SaveSection(own, "stun"));
  EXPECT_EQ(reloaded.mode.GetValue(), eSTUNModeDefault);

  // Once its account is gone, an account's options make no server and hand none to the
  // accounts that follow the global one, in any mode.
  auto* doomed = new FakeAccount();
  doomed->AddRef();
  {
    CSTUNOptions orphan(&accounts_, doomed);
    doomed->Release();
    for (int mode : {eSTUNModeDefault, eSTUNModeCustom, eSTUNModeDisabled}) {
      orphan.mode = static_cast<eAccountSTUNMode_tag>(mode);
      EXPECT_FALSE(orphan.Apply(true)) << mode;
      EXPECT_EQ(TakeCalls(), "") << mode;
      EXPECT_EQ(orphan.GetSTUNControl(), nullptr) << mode;
    }
    EXPECT_TRUE(accounts_.assigned.empty());
  }
  EXPECT_EQ(TakeCalls(), "");
}

TEST_F(STUNOptionsTest, ConfigSectionTable) {
  struct Case {
    const char* xml;
    int mode;
    const char16_t* host;
    int port;
    int refresh;
  } cases[] = {
      {"<stun><use_stun>CUSTOM</use_stun><host>old</host><stun_host>new</stun_host>"
       "<port>0</port><stun_port>3479</stun_port><refresh_period>60</refresh_period>"
       "<stun_refresh_period>90</stun_refresh_period></stun>",
       2, u"old", 3479, 60},
      {"<stun><use_stun>Disabled</use_stun><host></host><stun_host>new</stun_host><port>1000</port>"
       "<stun_port>3479</stun_port></stun>",
       0, u"new", 1000, 30},
      {"<stun><use_stun>sometimes</use_stun></stun>", 1, u"", 3478, 30},
  };
  for (const Case& c : cases) {
    CSTUNOptions stun(&accounts_, nullptr);
    LoadSection(stun, "stun", c.xml);
    EXPECT_EQ(stun.mode.GetValue(), c.mode) << c.xml;
    EXPECT_EQ(stun.host.GetValue(), c.host) << c.xml;
    EXPECT_EQ(stun.port.GetValue(), c.port) << c.xml;
    EXPECT_EQ(stun.refresh_period.GetValue(), c.refresh) << c.xml;
  }
  CSTUNOptions stun(&accounts_, nullptr);
  LoadSection(stun, "stun", "<stun><use_stun>CUSTOM</use_stun><host>old</host></stun>");
  EXPECT_EQ(SaveSection(stun, "stun"),
            "<stun>\n    <use_stun>CUSTOM</use_stun>\n    <stun_host>old</stun_host>\n    <stun_port>3478</stun_port>\n"
            "    <stun_refresh_period>30</stun_refresh_period>\n  </stun>\n");
}

TEST(STUNHandlerTest, LogsTheDiscoveredNetworkTypeWithTheHostItWasMadeFor) {
  std::vector<std::string> lines;
  auto target = std::make_shared<AppLogTarget>();
  target->sink = [&](const char*, int, int level, const std::u16string& message, const std::u16string&) {
    lines.push_back(std::to_string(level) + ":" + U16ToUTF8(message));
  };
  SetAppLogTarget(target);
  std::u16string host = u"stun.example";
  CSTUN handler(host);
  host = u"changed";  // the handler keeps its own copy
  for (int type : {2, 7, 8, 255, 0}) handler.OnNetworkDiscovered(type);
  SetAppLogTarget(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "4:Network discovered for STUN = stun.example; Open (result = 2)",
                       "4:Network discovered for STUN = stun.example; UNKNOWN (result = 7)",
                       "4:Network discovered for STUN = stun.example; UNKNOWN (result = 8)",
                       "4:Network discovered for STUN = stun.example; STUN server in not working properly (result = 255)",
                       "4:Network discovered for STUN = stun.example; Blocked (STUN server could be down) (result = 0)"}));
}

}  // namespace
}  // namespace optionstest
