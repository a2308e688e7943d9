// The transcription service through the real headless program and JSON-RPC, against the
// tests' HTTPS stand-in (VORLAN_NARVIO_URL, its CA by SSL_CERT_FILE): "enabled" and "apply"
// run the device grant, the user code is shown, the approval gives state 3 and the profile,
// Config.xml keeps the refresh token scrambled, and the next start refreshes it without a
// new device authorization. A call through kamailio to baresip is reported, its contact sent
// and its recording uploaded. No token text in the program's log or in any JSON-RPC message.
// Each row in a network namespace of its own.
#include <stdlib.h>

#include <cctype>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "engine/narvio/narvio_stand_in.h"

namespace {

using namespace headless;
using vorlan_test::NarvioStandIn;
using vorlan_test::ParseMultipart;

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

// A JSON body without the white space between its tokens.
std::string Compact(const std::string& json) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString && c == '\\' && i + 1 < json.size()) {
      out += c;
      out += json[++i];
      continue;
    }
    if (c == '"') inString = !inString;
    if (inString || !std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// The requests of path whose compacted body holds piece.
size_t SeenWith(NarvioStandIn& standIn, const std::string& path, const std::string& piece) {
  size_t n = 0;
  for (const auto& seen : standIn.Seen(path)) n += Compact(seen.request.body).find(piece) != std::string::npos ? 1 : 0;
  return n;
}

// What the stand-in was asked, for a failed step.
void PrintSeen(NarvioStandIn& standIn) {
  for (const auto& seen : standIn.Seen())
    std::fprintf(stderr, "%s %s\n%s\n", seen.request.method.c_str(), seen.path.c_str(), seen.request.body.c_str());
}

// A call to baresip through kamailio with the service authorized: the engine's reports of the
// call (POST, then the PUTs of its accept and end), the call's contact on the service's id of
// the call, the recording's create and end, and the finished recording uploaded as the
// "recordingfile" part of a PUT to its file id.
TEST(HeadlessNarvio, ACallToBaresipIsReportedWithItsContactAndItsRecordingUploaded) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NarvioStandIn standIn;
    CHILD_CHECK(standIn.Ok(), 50);
    standIn.Script("/oauth/token",
                   {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-CALLROW-1", "ref-CALLROW-1"))});
    standIn.Script("/api/v1/profile", {NarvioStandIn::Json(200, R"({"role":"user","status":"active"})")});
    const std::string callReply = R"({"_id":"c1","source":"desktop","direction":"outbound","startedAt":"s",)"
                                  R"("localPhone":"alice@127.0.0.1","remotePhone":"bob"})";
    standIn.Script("/api/v1/calls", {NarvioStandIn::Json(201, callReply)});
    standIn.Script("/api/v1/calls/c1", {NarvioStandIn::Json(200, callReply)});
    standIn.Script(
        "/api/v1/calls/c1/recordings",
        {NarvioStandIn::Json(201, R"({"_id":"r1","startedAt":"s","streams":[)"
                                  R"({"origin":"stereo","file":{"fileId":"f1","fileName":"a.wav","size":1}}]})")});
    standIn.Script("/api/v1/calls/recordings/r1", {NarvioStandIn::Json(200, R"({"_id":"r1","streams":[]})")});
    standIn.Script("/api/v1/media/f1", {NarvioStandIn::Json(200, R"({"fileId":"f1"})")});
    ::setenv("VORLAN_NARVIO_URL", standIn.Base().c_str(), 1);

    // Debug logging on: no token in any line the program writes.
    CallSetUp setUp(
        "<narvio>\n  <enabled>true</enabled>\n</narvio>\n"
        "<diagnostics>\n  <enable_debug_log>true</enable_debug_log>\n</diagnostics>\n");
    int step = 0;
    const bool up = setUp.Up("auto", step);
    if (!up)
      std::fprintf(stderr, "%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(up, step);
    AccountClient& client = setUp.client;
    const std::string narvio = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"narvioService")"), client.callbacks));
    CHILD_CHECK(!narvio.empty(), 51);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(narvio, "state") == "3"; }), 52);

    CHILD_CHECK(setUp.Execute(client.root, "createCall", std::string(R"("bob",false,"",)") + kCreateCallback)
                        .find(R"("result":0)") != std::string::npos,
                53);
    std::string call;
    CHILD_CHECK(client.AnswerUntil([&] {
      call = CreatedCall(client.callbacks);
      return !call.empty() && Has(CallEvents(client.callbacks, call), "accepted");
    }),
                54);
    CHILD_CHECK(standIn.WaitFor("/api/v1/calls", 1), 55);
    const auto posts = standIn.Seen("/api/v1/calls");
    CHILD_CHECK(posts[0].request.method == "POST", 56);
    for (const char* piece : {R"("source":"desktop")", R"("direction":"outbound")", R"("startedAt":")"})
      CHILD_CHECK(Compact(posts[0].request.body).find(piece) != std::string::npos, 57);
    // The service's id of the call brings the call's contact: the dialled number.
    const bool contactSent = client.AnswerUntil(
        [&] { return SeenWith(standIn, "/api/v1/calls/c1", R"("phones":[{"type":"phone","phone":"bob"}])") >= 1; });
    if (!contactSent) PrintSeen(standIn);
    CHILD_CHECK(contactSent, 58);

    CHILD_CHECK(setUp.Execute(call, "record", "true").find(R"("result":0)") != std::string::npos, 59);
    std::string file = client.Get(call, "recordingFilename");
    CHILD_CHECK(file.size() > 2 && file.front() == '"' && file.back() == '"', 60);
    file = file.substr(1, file.size() - 2);
    CHILD_CHECK(client.AnswerUntil([&] { return standIn.Seen("/api/v1/calls/c1/recordings").size() >= 1; }), 61);
    CHILD_CHECK(client.AnswerUntil([&] {
      return baresiptest::ReadWavSamples(file).size() >= static_cast<size_t>(baresiptest::WavRate(file));
    }),
                62);
    CHILD_CHECK(setUp.Execute(call, "record", "false").find(R"("result":0)") != std::string::npos, 63);
    CHILD_CHECK(client.AnswerUntil([&] { return standIn.Seen("/api/v1/media/f1").size() >= 1; }), 64);
    const auto uploads = standIn.Seen("/api/v1/media/f1");
    CHILD_CHECK(uploads[0].request.method == "PUT", 65);
    int closings = 0;
    const auto parts = ParseMultipart(uploads[0].request.Header("Content-Type"), uploads[0].request.body, &closings);
    CHILD_CHECK(parts.size() == 1u && closings == 1, 66);
    CHILD_CHECK(parts[0].disposition.find(R"(name="recordingfile")") != std::string::npos, 67);
    const std::string recorded = ReadBytes(file);
    CHILD_CHECK(!recorded.empty() && parts[0].body == recorded, 68);
    CHILD_CHECK(
        client.AnswerUntil([&] { return SeenWith(standIn, "/api/v1/calls/recordings/r1", R"("finishedAt":)") >= 1; }),
        69);

    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 70);
    CHILD_CHECK(client.AnswerUntil([&] { return SeenWith(standIn, "/api/v1/calls/c1", R"("finishedAt":)") >= 1; }), 71);
    for (const auto& seen : standIn.Seen("/api/v1/calls/c1")) CHILD_CHECK(seen.request.method == "PUT", 72);
    CHILD_CHECK(SeenWith(standIn, "/api/v1/calls/c1", R"("acceptedAt":)") >= 1, 73);
    CHILD_CHECK(standIn.Seen("/api/v1/calls").size() == 1u, 74);
    CHILD_CHECK(setUp.Stop(), 75);
    CHILD_CHECK(AllLogs(setUp.program.sandbox).find("CALLROW") == std::string::npos, 76);
    for (const auto& m : client.callbacks) CHILD_CHECK(m.find("CALLROW") == std::string::npos, 77);
    return 0;
  }));
}

}  // namespace
