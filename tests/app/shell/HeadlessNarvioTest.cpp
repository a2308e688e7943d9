// The transcription service through the real headless program and JSON-RPC, against the
// tests' HTTPS stand-in (VORLAN_NARVIO_URL, its CA by SSL_CERT_FILE): "enabled" and "apply"
// run the device grant, the user code is shown, the approval gives state 3 and the profile,
// Config.xml keeps the refresh token scrambled, and the next start refreshes it without a
// new device authorization. No token text in the program's log or in any JSON-RPC message.
#include <stdlib.h>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "engine/narvio/narvio_stand_in.h"

namespace {

using namespace headless;
using vorlan_test::NarvioStandIn;

constexpr char kNarvioCallback[] = R"({"type":"scriptObject","scriptObject":31})";

std::string AllLogs(const Sandbox& sandbox) {
  std::string text;
  for (const std::string& file : LogFiles(sandbox)) text += ReadBytes(file);
  return text;
}

struct NarvioClient : AccountClient {
  std::string narvio;
  bool OpenNarvio(int port) {
    if (!Open(port)) return false;
    if (Execute(root, "registerCallback", std::string(R"("narvio-service",)") + kNarvioCallback)
            .find(R"("result":0)") == std::string::npos)
      return false;
    narvio = ObjectOf(CallAnswering(ws, Request(++id, "get", root + R"(,"narvioService")"), callbacks));
    return !narvio.empty();
  }
  bool AwaitState(const std::string& state) {
    return AnswerUntil([&] { return Get(narvio, "state") == state; });
  }
};

TEST(HeadlessNarvio, DeviceGrantProfileStoredTokenAndRestart) {
  NarvioStandIn standIn;
  ASSERT_TRUE(standIn.Ok());
  const std::string access = "acc-HEADLESS-1";
  const std::string refresh = "ref+HEADLESS/1";
  standIn.Script("/oauth/token", {NarvioStandIn::Json(400, R"({"error":"authorization_pending"})"),
                                  NarvioStandIn::Json(400, R"({"error":"authorization_pending"})"),
                                  NarvioStandIn::Json(200, NarvioStandIn::TokensJson(access, refresh))});
  standIn.Script("/api/v1/profile", {NarvioStandIn::Json(200, R"({"role":"admin","status":"active",)"
                                                              R"("fullName":"Ann Lee","email":"ann@example.org"})")});
  standIn.Script("/api/v1/settings/transcript-languages",
                 {NarvioStandIn::Json(200, R"({"languages":[{"name":"English","code":"en"}]})")});
  ::setenv("VORLAN_NARVIO_URL", standIn.Base().c_str(), 1);

  std::vector<std::string> messages;  // every callback of both runs
  {
    // Debug logging on: no token in any line the program writes.
    ServedProgram program("<diagnostics>\n  <enable_debug_log>true</enable_debug_log>\n</diagnostics>\n");
    ASSERT_GT(program.pid, 0);
    NarvioClient client;
    ASSERT_TRUE(client.OpenNarvio(program.port));
    EXPECT_EQ(client.Get(client.narvio, "schemeAndAuthority"), "\"" + standIn.Base() + "\"");
    ASSERT_NE(
        CallAnswering(client.ws, Request(++client.id, "set", client.narvio + R"(,"enabled",true)"), client.callbacks)
            .find(R"("result":true)"),
        std::string::npos);
    ASSERT_NE(client.Execute(client.narvio, "apply").find(R"("result":0)"), std::string::npos);
    ASSERT_TRUE(client.AwaitState("3"));
    ASSERT_TRUE(client.AnswerUntil([&] { return client.Get(client.narvio, "profileName") == "\"Ann Lee\""; }));
    EXPECT_EQ(client.Get(client.narvio, "profileEmail"), "\"ann@example.org\"");
    EXPECT_EQ(client.Get(client.narvio, "profileRole"), "\"admin\"");
    EXPECT_EQ(client.Get(client.narvio, "userCode"), "\"UC-42\"");
    EXPECT_EQ(client.Get(client.narvio, "verificationURI"), "\"https://verify.example/UC-42\"");
    EXPECT_EQ(client.Execute(client.narvio, "eraseTokens").find(R"("result":1)") != std::string::npos, true)
        << "kept while enabled";
    // The states in the order the program reported them.
    const std::string log = AllLogs(program.sandbox);
    const size_t configuring = log.find("Narvio configuring");
    const size_t ready = log.find("Narvio ready", configuring);
    const size_t code = log.find("Narvio authorization code - UC-42", ready);
    const size_t authorized = log.find("Narvio authorized", code);
    EXPECT_NE(configuring, std::string::npos);
    EXPECT_NE(ready, std::string::npos);
    EXPECT_NE(code, std::string::npos);
    EXPECT_NE(authorized, std::string::npos);
    bool profile = false;
    for (const auto& c : client.callbacks) profile = profile || c.find(R"("profile")") != std::string::npos;
    EXPECT_TRUE(profile);
    // A call's summary on the page's request; the id is one path segment.
    standIn.Script("/api/v1/calls/svc%2F7", {NarvioStandIn::Json(200, R"({"_id":"svc/7","summary":"We agreed.",)"
                                                                      R"("aiStatus":"completed"})")});
    ASSERT_NE(client.Execute(client.root, "registerCallback", std::string(R"("call-summary",)") + kNarvioCallback)
                  .find(R"("result":0)"),
              std::string::npos);
    ASSERT_NE(client.Execute(client.root, "requestSummary", R"("svc/7")").find(R"("result":0)"), std::string::npos);
    ASSERT_TRUE(client.AnswerUntil([&] {
      for (const auto& c : client.callbacks)
        if (c.find(R"("svc/7","We agreed.","completed")") != std::string::npos) return true;
      return false;
    }));
    messages = client.callbacks;

    const std::string config = ReadBytes(program.sandbox.Config());
    EXPECT_NE(config.find("<narvio>"), std::string::npos);
    EXPECT_NE(config.find("<refresh_token"), std::string::npos);
    EXPECT_EQ(config.find("HEADLESS"), std::string::npos) << "stored scrambled";
    EXPECT_EQ(log.find("HEADLESS"), std::string::npos) << "no token in the log";

    // The next start: configuring, ready, then the stored refresh token, no new device code.
    ::kill(program.pid, SIGTERM);
    ASSERT_EQ(WaitForExit(program.pid, std::chrono::seconds(60)), 0);
    program.reaper.Release();
    standIn.Script("/oauth/token", {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-HEADLESS-2", refresh))});
    const size_t tokenRequests = standIn.Seen("/oauth/token").size();
    const pid_t again = StartServer(program.sandbox, program.port);
    ASSERT_GT(again, 0);
    Reaper reaper(again);
    NarvioClient second;
    ASSERT_TRUE(second.OpenNarvio(program.port));
    ASSERT_TRUE(second.AwaitState("3"));
    const auto tokens = standIn.Seen("/oauth/token");
    ASSERT_EQ(tokens.size(), tokenRequests + 1);
    EXPECT_NE(tokens.back().request.body.find("grant_type=refresh_token&"), std::string::npos);
    EXPECT_NE(tokens.back().request.body.find("refresh_token=ref%2bHEADLESS/1&"), std::string::npos);
    EXPECT_EQ(standIn.Seen("/oauth/device").size(), 1u);
    EXPECT_EQ(AllLogs(program.sandbox).find("HEADLESS"), std::string::npos);
    messages.insert(messages.end(), second.callbacks.begin(), second.callbacks.end());
  }
  for (const auto& m : messages) EXPECT_EQ(m.find("HEADLESS"), std::string::npos) << m;
  ::unsetenv("VORLAN_NARVIO_URL");
}

TEST(HeadlessNarvio, ServiceThatAnswers503ForEverIsANetworkError) {
  NarvioStandIn standIn;
  ASSERT_TRUE(standIn.Ok());
  standIn.Script("/.well-known/openid-configuration", {NarvioStandIn::Json(503, "busy")});
  ::setenv("VORLAN_NARVIO_URL", standIn.Base().c_str(), 1);
  ServedProgram program("<narvio>\n  <enabled>true</enabled>\n</narvio>\n");
  ASSERT_GT(program.pid, 0);
  NarvioClient client;
  ASSERT_TRUE(client.OpenNarvio(program.port));
  ASSERT_TRUE(client.AnswerUntil([&] { return client.Get(client.narvio, "state") == "4"; }));
  EXPECT_EQ(client.Get(client.narvio, "networkErrorCode"), "503");
  EXPECT_EQ(standIn.Seen("/.well-known/openid-configuration").size(), 4u);
  ::unsetenv("VORLAN_NARVIO_URL");
}

}  // namespace
