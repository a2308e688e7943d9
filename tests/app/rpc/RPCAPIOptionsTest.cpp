// The RPC server's settings over a file of their own: range checks of "port" and
// "callback_timeout", the token list (the default token drawn once and kept, hand-written
// tokens, a reload replacing the list), the token format, and applying: the listening
// thread on the loaded port, the feature switch, stopping, and a connection authenticating
// with a listed token through the provider the settings make for it.
#include <gtest/gtest.h>

#include <memory>

#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>

#include "app/framework/APIProviderManager.h"
#include "app/phone/Phone.h"
#include "app/rpc/RPCAPIOptions.h"
#include "app/framework/AppThread.h"
#include "app/framework/TestSupport.h"
#include "peer/peer_port.h"
#include "WsTestClient.h"

namespace {

std::string Section(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<rpc_api>\n" + body + "</rpc_api>\n";
}

class RPCAPIOptionsTest : public ::testing::Test {
 protected:
  std::u16string Path() const { return dir_.File("Config.xml"); }
  bool Load(CRPCAPIOptions& options) { return options.PersistXMLFile(Path(), u"rpc_api", false, false); }
  bool Save(CRPCAPIOptions& options) { return options.PersistXMLFile(Path(), u"rpc_api", true, false); }
  bool LoadText(CRPCAPIOptions& options, const std::string& body) {
    WriteBytes(dir_.File8("Config.xml"), Section(body));
    return Load(options);
  }
  std::string Saved() const { return ReadBytes(dir_.File8("Config.xml")); }
  static std::vector<std::pair<std::string, std::string>> Tokens(const CRPCAPIOptions& options) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : options.accessTokens) out.emplace_back(U16ToUTF8(t->name.GetValue()), U16ToUTF8(t->token.GetValue()));
    return out;
  }

  TempDir dir_;
  CPhone phone_;
};

const std::regex kTokenFormat("V[0-9a-f]{32}");

TEST_F(RPCAPIOptionsTest, DefaultsBeforeAnyLoad) {
  CRPCAPIOptions options(&phone_);
  EXPECT_TRUE(options.enabled.GetValue());
  EXPECT_EQ(options.port.GetValue(), 25000);
  EXPECT_EQ(options.GetCallbackTimeout(), 2000);
  EXPECT_TRUE(options.accessTokens.IsEmpty());
  EXPECT_FALSE(options.IsTokenValid(u""));
  // None of the settings is an API property.
  TAPIGetterContext context(nullptr);
  EXPECT_FALSE(options.GetProperty(u"port", context));
}

TEST_F(RPCAPIOptionsTest, PortAndTimeoutOutOfRangeLoadAsTheDefaults) {
  struct Row {
    std::string port;
    int expectedPort;
    std::string timeout;
    int64_t expectedTimeout;
  } rows[] = {
      {"0", 25000, "100", 2000},    {"70000", 25000, "10000", 2000}, {"-5", 25000, "101", 101},
      {"1", 1, "9999", 9999},       {"65535", 65535, "2500", 2500},  {"65536", 25000, "0", 2000},
      {"-2147483648", 25000, "-9223372036854775808", 2000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port + " / " + row.timeout);
    CRPCAPIOptions options(&phone_);
    ASSERT_TRUE(LoadText(options, "  <port>" + row.port + "</port>\n  <callback_timeout>" + row.timeout +
                                      "</callback_timeout>\n"));
    EXPECT_EQ(options.port.GetValue(), row.expectedPort);
    EXPECT_EQ(options.GetCallbackTimeout(), row.expectedTimeout);
  }
  // A replaced port counts as a change, so the next apply and save see it.
  CRPCAPIOptions options(&phone_);
  options.port.ResetModified();
  ASSERT_TRUE(LoadText(options, "  <port>0</port>\n"));
  EXPECT_TRUE(options.port.IsModified());
}

TEST_F(RPCAPIOptionsTest, HeldObjectBoundOutOfRangeLoadsAsTheDefault) {
  EXPECT_EQ(CRPCAPIOptions(&phone_).GetMaxHeldObjects(), 16384);
  const std::pair<std::string, int64_t> rows[] = {
      {"16", 16}, {"15", 16384}, {"1048576", 1048576}, {"1048577", 16384}, {"-1", 16384}, {"200", 200}, {"x", 16384},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    CRPCAPIOptions options(&phone_);
    ASSERT_TRUE(LoadText(options, "  <max_held_objects>" + text + "</max_held_objects>\n"));
    EXPECT_EQ(options.GetMaxHeldObjects(), expected);
  }
}

TEST_F(RPCAPIOptionsTest, MissingTimeoutKeepsTheCurrentOne) {
  CRPCAPIOptions options(&phone_);
  ASSERT_TRUE(LoadText(options, "  <callback_timeout>700</callback_timeout>\n"));
  ASSERT_TRUE(LoadText(options, "  <enabled>false</enabled>\n"));
  EXPECT_EQ(options.GetCallbackTimeout(), 700);
  EXPECT_FALSE(options.enabled.GetValue());
}

// No file, no section body or an empty list: one token "default" of the generator's format;
// it is written by the next save and kept by every later load.
TEST_F(RPCAPIOptionsTest, DefaultTokenIsDrawnOnceAndKept) {
  for (const std::string& body : {std::string(), std::string("  <access_tokens/>\n")}) {
    SCOPED_TRACE(body);
    CRPCAPIOptions options(&phone_);
    if (body.empty()) {
      Load(options);  // no file yet
    } else {
      ASSERT_TRUE(LoadText(options, body));
    }
    auto tokens = Tokens(options);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].first, "default");
    EXPECT_TRUE(std::regex_match(tokens[0].second, kTokenFormat)) << tokens[0].second;
    ASSERT_TRUE(Save(options));
    EXPECT_NE(Saved().find("<token>" + tokens[0].second + "</token>"), std::string::npos) << Saved();

    CRPCAPIOptions again(&phone_);
    ASSERT_TRUE(Load(again));
    EXPECT_EQ(Tokens(again), tokens);
    ASSERT_TRUE(Load(again));  // a second load replaces the list instead of appending to it
    EXPECT_EQ(Tokens(again), tokens);
    EXPECT_TRUE(again.IsTokenValid(UTF8ToU16(tokens[0].second)));
  }
}

TEST_F(RPCAPIOptionsTest, HandWrittenTokensAreUsedAsTheyStand) {
  CRPCAPIOptions options(&phone_);
  ASSERT_TRUE(LoadText(options,
                       "  <access_tokens>\n"
                       "    <access_token><name>phone app</name><token>my own secret</token></access_token>\n"
                       "    <access_token><name>twin</name><token>my own secret</token></access_token>\n"
                       "    <access_token><name>no value</name></access_token>\n"
                       "    <access_token><name>empty</name><token></token></access_token>\n"
                       "  </access_tokens>\n"));
  auto tokens = Tokens(options);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], std::make_pair(std::string("phone app"), std::string("my own secret")));
  EXPECT_EQ(tokens[1], std::make_pair(std::string("twin"), std::string("my own secret")));
  EXPECT_EQ(tokens[2].first, "no value");
  EXPECT_TRUE(std::regex_match(tokens[2].second, kTokenFormat));
  EXPECT_EQ(tokens[3].first, "empty");
  EXPECT_TRUE(std::regex_match(tokens[3].second, kTokenFormat));
  EXPECT_NE(tokens[2].second, tokens[3].second);

  EXPECT_TRUE(options.IsTokenValid(u"my own secret"));
  EXPECT_FALSE(options.IsTokenValid(u"My own secret"));   // case matters
  EXPECT_FALSE(options.IsTokenValid(u"my own secret "));  // nothing is trimmed
  EXPECT_FALSE(options.IsTokenValid(u"my own"));
  EXPECT_FALSE(options.IsTokenValid(u""));

  // Saved in list order and read back the same.
  ASSERT_TRUE(Save(options));
  CRPCAPIOptions again(&phone_);
  ASSERT_TRUE(Load(again));
  EXPECT_EQ(Tokens(again), tokens);
}

TEST_F(RPCAPIOptionsTest, GeneratedTokensAreFreshEachTime) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::u16string token = GenerateAccessToken();
    EXPECT_TRUE(std::regex_match(U16ToUTF8(token), kTokenFormat));
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 64u);
  CRPCAPIAccessToken named(u"laptop");
  EXPECT_EQ(named.name.GetValue(), u"laptop");
  const std::u16string before = named.token.GetValue();
  named.Reset();
  EXPECT_TRUE(named.name.GetValue().empty());
  EXPECT_NE(named.token.GetValue(), before);
  EXPECT_TRUE(std::regex_match(U16ToUTF8(named.token.GetValue()), kTokenFormat));
}

bool Connects(int port) {
  WsTestClient probe;
  return probe.ConnectTcp(port);
}

// The listening thread comes up on the loaded port and goes with "enabled" false; without
// the feature nothing moves; an unchanged "enabled" moves nothing unless forced.
TEST_F(RPCAPIOptionsTest, ApplyStartsAndStopsTheListenerOnTheLoadedPort) {
  // A port probed free on 127.0.0.1 may still be taken, there or on another local address,
  // before the server binds every local address on it: another port is tried then.
  int port = 0;
  std::unique_ptr<CRPCAPIOptions> made;
  for (int attempt = 0; attempt < 5 && !(made && made->IsListening()); ++attempt) {
    port = peertest::FreeLoopbackPort();
    made = std::make_unique<CRPCAPIOptions>(&phone_);
    ASSERT_TRUE(LoadText(*made, "  <port>" + std::to_string(port) + "</port>\n"));
    made->Apply(false);  // "enabled" starts modified
    ASSERT_TRUE(made->IsRunning());
  }
  CRPCAPIOptions& options = *made;
  EXPECT_TRUE(options.IsListening());
  EXPECT_TRUE(Connects(port));

  // A new port is not taken by a running server, forced or not.
  options.port = CPropertyIntegerBase<int>(peertest::FreeLoopbackPort());
  options.Apply(true);
  EXPECT_TRUE(Connects(port));

  options.enabled = CPropertyBoolean(false);
  phone_.GetPermissionsManager().FindByName(u"rpc_api_server")->enabled = CPropertyBoolean(false);
  options.Apply(true);
  EXPECT_TRUE(options.IsRunning());  // the feature is off: left as it is
  phone_.GetPermissionsManager().FindByName(u"rpc_api_server")->enabled = CPropertyBoolean(true);
  options.Apply(false);
  EXPECT_FALSE(options.IsRunning());
  EXPECT_FALSE(Connects(port));
  options.Apply(false);
  EXPECT_FALSE(options.IsRunning());
}

TEST_F(RPCAPIOptionsTest, ATakenPortIsReportedAsNotListening) {
  int port = 0;
  const int holder = ListenOnLoopback(&port);
  ASSERT_GE(holder, 0);
  CRPCAPIOptions options(&phone_);
  ASSERT_TRUE(LoadText(options, "  <port>" + std::to_string(port) + "</port>\n"));
  options.Apply(true);
  EXPECT_TRUE(options.IsRunning());
  EXPECT_FALSE(options.IsListening());
  ::close(holder);
}

// A connection becomes a provider on the application thread that takes the listed token and
// refuses others; the token is in no log line.
TEST_F(RPCAPIOptionsTest, ConnectionAuthenticatesWithAListedToken) {
  LogCapture log;
  CTimerScheduler& scheduler = CAPIProviderManager::GetInstance().GetScheduler();
  // The scheduler is the process's and outlives this test: its pokes reach the stand-in
  // application thread only while it exists.
  static std::mutex appMutex;
  static std::unique_ptr<AppThread> app;
  {
    std::lock_guard<std::mutex> lock(appMutex);
    app = std::make_unique<AppThread>(scheduler);
  }
  ASSERT_TRUE(scheduler.Start([] {
    std::lock_guard<std::mutex> lock(appMutex);
    return app ? app->Poke() : false;
  }));
  auto onApp = [&scheduler](std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    scheduler.AddEventIn([job, done] { job(); done->set_value(); }, std::chrono::milliseconds(0), 0, u"test job");
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  };

  const int port = peertest::FreeLoopbackPort();
  std::unique_ptr<CRPCAPIOptions> options;
  std::string token;
  onApp([&] {
    options = std::make_unique<CRPCAPIOptions>(&phone_);
    LoadText(*options, "  <port>" + std::to_string(port) + "</port>\n");
    token = U16ToUTF8(options->accessTokens[0]->token.GetValue());
    options->Apply(true);
  });
  ASSERT_TRUE(options->IsListening());

  auto authenticate = [port](const std::string& presented) {
    WsTestClient client;
    if (!client.Connect(port)) return std::string("no connection");
    client.SendText(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":[")" + presented + R"("]})");
    std::string reply;
    return client.Receive(reply) ? reply : std::string("no reply");
  };
  const std::string accepted = authenticate(token);
  EXPECT_NE(accepted.find("\"result\": true"), std::string::npos) << accepted;
  EXPECT_NE(authenticate(token.substr(0, 32)).find("\"result\": false"), std::string::npos);

  // Switching the server off stops the listener; a connection handed over before stays.
  {
    WsTestClient open;
    ASSERT_TRUE(open.Connect(port));
    std::string reply;
    ASSERT_TRUE(open.SendText(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":[")" + token + R"("]})"));
    ASSERT_TRUE(open.Receive(reply));
    onApp([&] {
      options->enabled = CPropertyBoolean(false);
      options->Apply(false);
    });
    EXPECT_FALSE(options->IsRunning());
    EXPECT_FALSE(Connects(port));
    ASSERT_TRUE(open.SendText(R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":["x"]})"));
    ASSERT_TRUE(open.Receive(reply));
    EXPECT_NE(reply.find("\"result\": true"), std::string::npos) << reply;  // still authenticated
  }

  // The three providers end with their connections; their removal is queued behind this. The
  // one refused its token writes its closing line then instead.
  ASSERT_TRUE(WaitFor([&log] {
    int n = 0;
    for (const LogCapture::Line& line : log.Lines())
      n += line.text.find("Scheduled for removing") != std::string::npos ||
           line.text.find("closed before it authenticated; refused: 0 requests, 1 tokens") != std::string::npos;
    return n == 3;
  }, std::chrono::seconds(30)));
  onApp([&] { options.reset(); });
  {
    std::lock_guard<std::mutex> lock(appMutex);
    app.reset();
  }
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
}

}  // namespace
