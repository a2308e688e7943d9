// The transcription service through the real headless program and JSON-RPC, against the
// tests' HTTPS stand-in (VORLAN_NARVIO_URL, its CA by SSL_CERT_FILE): "enabled" and "apply"
// run the device grant, the user code is shown, the approval gives state 3 and the profile,
// Config.xml keeps the refresh token scrambled, and the next start refreshes it without a
// new device authorization. No token text in the program's log or in any JSON-RPC message.
// Each row in a network namespace of its own.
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
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NarvioStandIn standIn;
    CHILD_CHECK(standIn.Ok(), 1);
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
      CHILD_CHECK((program.pid) > (0), 2);
      NarvioClient client;
      CHILD_CHECK(client.OpenNarvio(program.port), 3);
      CHILD_CHECK((client.Get(client.narvio, "schemeAndAuthority")) == ("\"" + standIn.Base() + "\""), 4);
      CHILD_CHECK(
          (CallAnswering(client.ws, Request(++client.id, "set", client.narvio + R"(,"enabled",true)"), client.callbacks)
               .find(R"("result":true)")) != (std::string::npos),
          5);
      CHILD_CHECK((client.Execute(client.narvio, "apply").find(R"("result":0)")) != (std::string::npos), 6);
      CHILD_CHECK(client.AwaitState("3"), 7);
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(client.narvio, "profileName") == "\"Ann Lee\""; }), 8);
      CHILD_CHECK((client.Get(client.narvio, "profileEmail")) == ("\"ann@example.org\""), 9);
      CHILD_CHECK((client.Get(client.narvio, "profileRole")) == ("\"admin\""), 10);
      CHILD_CHECK((client.Get(client.narvio, "userCode")) == ("\"UC-42\""), 11);
      CHILD_CHECK((client.Get(client.narvio, "verificationURI")) == ("\"https://verify.example/UC-42\""), 12);
      CHILD_CHECK((client.Execute(client.narvio, "eraseTokens").find(R"("result":1)") != std::string::npos) == (true),
                  13);
      // The states in the order the program reported them.
      const std::string log = AllLogs(program.sandbox);
      const size_t configuring = log.find("Narvio configuring");
      const size_t ready = log.find("Narvio ready", configuring);
      const size_t code = log.find("Narvio authorization code - UC-42", ready);
      const size_t authorized = log.find("Narvio authorized", code);
      CHILD_CHECK((configuring) != (std::string::npos), 14);
      CHILD_CHECK((ready) != (std::string::npos), 15);
      CHILD_CHECK((code) != (std::string::npos), 16);
      CHILD_CHECK((authorized) != (std::string::npos), 17);
      bool profile = false;
      for (const auto& c : client.callbacks) profile = profile || c.find(R"("profile")") != std::string::npos;
      CHILD_CHECK(profile, 18);
      // A call's summary on the page's request; the id is one path segment.
      standIn.Script("/api/v1/calls/svc%2F7", {NarvioStandIn::Json(200, R"({"_id":"svc/7","summary":"We agreed.",)"
                                                                        R"("aiStatus":"completed"})")});
      CHILD_CHECK((client.Execute(client.root, "registerCallback", std::string(R"("call-summary",)") + kNarvioCallback)
                       .find(R"("result":0)")) != (std::string::npos),
                  19);
      CHILD_CHECK(
          (client.Execute(client.root, "requestSummary", R"("svc/7")").find(R"("result":0)")) != (std::string::npos),
          20);
      CHILD_CHECK(client.AnswerUntil([&] {
        for (const auto& c : client.callbacks)
          if (c.find(R"("svc/7","We agreed.","completed")") != std::string::npos) return true;
        return false;
      }),
                  40);
      messages = client.callbacks;

      const std::string config = ReadBytes(program.sandbox.Config());
      CHILD_CHECK((config.find("<narvio>")) != (std::string::npos), 21);
      CHILD_CHECK((config.find("<refresh_token")) != (std::string::npos), 22);
      CHILD_CHECK((config.find("HEADLESS")) == (std::string::npos), 23);
      CHILD_CHECK((log.find("HEADLESS")) == (std::string::npos), 24);

      // The next start: configuring, ready, then the stored refresh token, no new device code.
      ::kill(program.pid, SIGTERM);
      CHILD_CHECK((WaitForExit(program.pid, std::chrono::seconds(60))) == (0), 25);
      program.reaper.Release();
      standIn.Script("/oauth/token", {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-HEADLESS-2", refresh))});
      const size_t tokenRequests = standIn.Seen("/oauth/token").size();
      const pid_t again = StartServer(program.sandbox, program.port);
      CHILD_CHECK((again) > (0), 26);
      Reaper reaper(again);
      NarvioClient second;
      CHILD_CHECK(second.OpenNarvio(program.port), 27);
      CHILD_CHECK(second.AwaitState("3"), 28);
      const auto tokens = standIn.Seen("/oauth/token");
      CHILD_CHECK((tokens.size()) == (tokenRequests + 1), 29);
      CHILD_CHECK((tokens.back().request.body.find("grant_type=refresh_token&")) != (std::string::npos), 30);
      CHILD_CHECK((tokens.back().request.body.find("refresh_token=ref%2bHEADLESS/1&")) != (std::string::npos), 31);
      CHILD_CHECK((standIn.Seen("/oauth/device").size()) == (1u), 32);
      CHILD_CHECK((AllLogs(program.sandbox).find("HEADLESS")) == (std::string::npos), 33);
      messages.insert(messages.end(), second.callbacks.begin(), second.callbacks.end());
    }
    for (const auto& m : messages) CHILD_CHECK(m.find("HEADLESS") == std::string::npos, 41);
    return 0;
  }));
}

TEST(HeadlessNarvio, ServiceThatAnswers503ForEverIsANetworkError) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NarvioStandIn standIn;
    CHILD_CHECK(standIn.Ok(), 34);
    standIn.Script("/.well-known/openid-configuration", {NarvioStandIn::Json(503, "busy")});
    ::setenv("VORLAN_NARVIO_URL", standIn.Base().c_str(), 1);
    ServedProgram program("<narvio>\n  <enabled>true</enabled>\n</narvio>\n");
    CHILD_CHECK((program.pid) > (0), 35);
    NarvioClient client;
    CHILD_CHECK(client.OpenNarvio(program.port), 36);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(client.narvio, "state") == "4"; }), 37);
    CHILD_CHECK((client.Get(client.narvio, "networkErrorCode")) == ("503"), 38);
    CHILD_CHECK((standIn.Seen("/.well-known/openid-configuration").size()) == (4u), 39);
    return 0;
  }));
}

}  // namespace
