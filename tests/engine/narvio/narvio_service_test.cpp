// The service client's state machine against the HTTPS stand-in, through entries 410 to 414
// and slot 147: discovery, the device grant with its polls, every refusal of the token
// endpoint, network errors after the retries, the token refresh and its queue, the
// service's life; no token text in any log line.
#include "engine/narvio/narvio_service.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/narvio/narvio_component.h"
#include "engine/narvio/narvio_entries.h"
#include "engine/narvio/narvio_test_support.h"

using narvio_test::NarvioFixture;
using vorlan_test::HttpReply;
using vorlan_test::NarvioStandIn;

namespace {

using Ms = std::chrono::milliseconds;

const char kToken[] = "/oauth/token";
const char kDevice[] = "/oauth/device";

HttpReply OAuthError(const std::string& error) { return NarvioStandIn::Json(400, "{\"error\":\"" + error + "\"}"); }

long long GapMs(const vorlan_test::NarvioSeen& a, const vorlan_test::NarvioSeen& b) {
  return std::chrono::duration_cast<Ms>(b.at - a.at).count();
}

class NarvioService : public NarvioFixture {
 protected:
  void Reset() {
    qtxNarvioServiceDestroy();
    Pump([] { return false; }, 100);
    ClearEvents();
  }
};

TEST_F(NarvioService, DeviceGrantPollsUntilTokensArrive) {
  standIn_.Script(kToken, {OAuthError("authorization_pending"), OAuthError("authorization_pending"),
                           NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-SECRET-1", "ref-SECRET-1"))});
  InitReady();
  ASSERT_EQ(qtxNarvioServiceStartAuthorization(), 0);
  ASSERT_TRUE(Pump([&] { return HasState(3) || HasState(5) || HasState(4); }));
  EXPECT_EQ(StateCodes(), (std::vector<int32_t>{0, 1, 2, 2, 2, 3}));
  const auto last = States().back();
  EXPECT_EQ(last.accessToken, "acc-SECRET-1");
  EXPECT_EQ(last.refreshToken, "ref-SECRET-1");
  EXPECT_EQ(last.userCode, "UC-42");
  EXPECT_EQ(last.verificationUri, "https://verify.example/UC-42");
  EXPECT_EQ(States()[2].userCode, "UC-42") << "the code is shown while polling";

  const auto device = standIn_.Seen(kDevice);
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].request.method, "POST");
  EXPECT_EQ(vorlan_test::FormPairs(device[0].request.body),
            (std::vector<std::string>{"client_id=client-id-0123456789", "scope=narvioApi.*"}));
  EXPECT_EQ(device[0].request.Header("Content-Type"), "application/x-www-form-urlencoded");
  const auto polls = standIn_.Seen(kToken);
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& poll : polls) {
    auto form = vorlan_test::ParseForm(poll.request.body);
    EXPECT_EQ(form["grant_type"], "urn:ietf:params:oauth:grant-type:device_code");
    EXPECT_EQ(form["client_id"], "client-id-0123456789");
    EXPECT_EQ(form["device_code"], "dev-code");
    EXPECT_EQ(poll.request.HeaderCount("Authorization"), 0u);
  }
  for (const auto& seen : standIn_.Seen()) EXPECT_EQ(seen.request.HeaderCount("Expect"), 0u) << seen.path;
  ExpectNotLogged({"acc-SECRET-1", "ref-SECRET-1"});
}

TEST_F(NarvioService, TokenEndpointRefusalsBecomeServiceErrors) {
  struct Row {
    HttpReply reply;
    int32_t kind;
    std::string reason;  // whole, or the start when `prefix`
    bool prefix;
  };
  const std::vector<Row> rows = {
      {OAuthError("access_denied"), 4, "access_denied", false},
      {OAuthError("expired_token"), 3, "expired_token", false},
      {OAuthError("unsupported_grant_type"), 1, "unsupported_grant_type", false},
      {HttpReply::Make(400, "Bad Request", "<html>nope</html>", {{"Content-Type", "text/html"}}), 1,
       "Failed parsing error response : ", true},
      {NarvioStandIn::Json(400, "{}"), 1, "Failed deserialize error response : ", true},
      {NarvioStandIn::Json(200, R"({"access_token":"a"})"), 1, "Failed to find object with key name : refresh_token",
       false},
  };
  for (const Row& row : rows) {
    standIn_.Script(kToken, {row.reply});
    InitReady();
    ASSERT_EQ(qtxNarvioServiceStartAuthorization(), 0);
    ASSERT_TRUE(Pump([&] { return HasState(5) || HasState(4) || HasState(3); })) << row.reason;
    const auto last = States().back();
    EXPECT_EQ(last.state, 5) << row.reason;
    EXPECT_EQ(last.narvioErrorCode, row.kind) << row.reason;
    if (row.prefix) {
      EXPECT_EQ(last.errorReason.rfind(row.reason, 0), 0u) << last.errorReason;
    } else {
      EXPECT_EQ(last.errorReason, row.reason);
    }
    // The error state refuses the application's operations until the service is restarted.
    EXPECT_EQ(qtxNarvioServiceStartAuthorization(), -2);
    EXPECT_EQ(qtxNarvioServiceSetTokens("a", "b"), -2);
    Reset();
  }
}

TEST_F(NarvioService, DiscoveryThatCannotBeUsedIsKindZero) {
  struct Row {
    std::string document;
    std::string reason;
  };
  const std::string base = standIn_.Base();
  const std::vector<Row> rows = {
      {"{\"device_authorization_endpoint\":\"" + base + "oauth/device\"}",
       "Failed to find object with key name : token_endpoint"},
      {"{\"device_authorization_endpoint\":\"http://127.0.0.1:1/oauth/device\",\"token_endpoint\":\"" + base +
           "oauth/token\"}",
       "Discovery endpoints must be https."},
      {"{\"device_authorization_endpoint\":\"" + base + "oauth/device\",\"token_endpoint\":\"http://x/t\"}",
       "Discovery endpoints must be https."},
      {"{\"device_authorization_endpoint\":\"\",\"token_endpoint\":\"" + base + "oauth/token\"}",
       "No device authorization endpoint available."},
      {"", "Error because the response is empty."},
  };
  for (const Row& row : rows) {
    standIn_.Script("/.well-known/openid-configuration", {NarvioStandIn::Json(200, row.document)});
    ASSERT_EQ(qtxNarvioServiceInit(base.c_str(), "api/", "client-id-0123456789"), 0);
    ASSERT_TRUE(Pump([&] { return HasState(5) || HasState(1); })) << row.reason;
    EXPECT_EQ(StateCodes(), (std::vector<int32_t>{0, 5})) << row.reason;
    EXPECT_EQ(States().back().narvioErrorCode, 0);
    EXPECT_EQ(States().back().errorReason, row.reason);
    Reset();
  }
  EXPECT_TRUE(standIn_.Seen(kDevice).empty());
}

TEST_F(NarvioService, SlowDownRaisesTheIntervalByFiveSeconds) {
  standIn_.Script(kToken, {OAuthError("authorization_pending"), OAuthError("slow_down"), OAuthError("slow_down"),
                           NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-SECRET-2", "ref-SECRET-2"))});
  InitReady();
  ASSERT_EQ(qtxNarvioServiceStartAuthorization(), 0);
  ASSERT_TRUE(Pump([&] { return HasState(3) || HasState(5); }, 90000));
  EXPECT_EQ(States().back().state, 3);
  const auto polls = standIn_.Seen(kToken);
  ASSERT_EQ(polls.size(), 4u);
  // Lower bounds only: a loaded machine may wait longer.
  EXPECT_GE(GapMs(polls[0], polls[1]), 1000);
  EXPECT_GE(GapMs(polls[1], polls[2]), 6000);
  EXPECT_GE(GapMs(polls[2], polls[3]), 11000);
}

TEST_F(NarvioService, PollingIntervalFromTheDeviceReply) {
  struct Row {
    std::string interval;  // the member's JSON text; empty: no member
    long long atLeastMs;
  };
  for (const Row& row : std::vector<Row>{{"\"1\"", 5000}, {"7", 7000}}) {
    std::string device = R"({"device_code":"dc","user_code":"U","verification_uri_complete":"https://v/U")";
    if (!row.interval.empty()) device += ",\"interval\":" + row.interval;
    standIn_.Script(kDevice, {NarvioStandIn::Json(200, device + "}")});
    standIn_.Script(kToken, {OAuthError("authorization_pending"), OAuthError("access_denied")});
    const size_t before = standIn_.Seen(kToken).size();
    InitReady();
    ASSERT_EQ(qtxNarvioServiceStartAuthorization(), 0);
    ASSERT_TRUE(Pump([&] { return HasState(5); }, 90000));
    const auto polls = standIn_.Seen(kToken);
    ASSERT_EQ(polls.size(), before + 2);
    EXPECT_GE(GapMs(polls[before], polls[before + 1]), row.atLeastMs) << row.interval;
    Reset();
  }
}

TEST_F(NarvioService, TransientFailuresOfThePollAreRetriedThenReported) {
  standIn_.Script(kToken, {NarvioStandIn::Json(503, "busy")});
  InitReady();
  ASSERT_EQ(qtxNarvioServiceStartAuthorization(), 0);
  ASSERT_TRUE(Pump([&] { return HasState(4) || HasState(5); }, 90000));
  const auto last = States().back();
  EXPECT_EQ(last.state, 4);
  EXPECT_EQ(last.networkErrorCode, 503);
  EXPECT_EQ(last.errorReason, "Service Unavailable");
  const auto polls = standIn_.Seen(kToken);
  ASSERT_EQ(polls.size(), 4u);
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(GapMs(polls[i - 1], polls[i]), 2990) << i;
}

TEST_F(NarvioService, CancelWhilePollingPostsNothingAndEndsThePolls) {
  standIn_.Script(kToken, {OAuthError("authorization_pending")});
  InitReady();
  ASSERT_EQ(qtxNarvioServiceStartAuthorization(), 0);
  ASSERT_TRUE(standIn_.WaitFor(kToken, 1));
  ASSERT_TRUE(Pump([&] { return HasState(2); }));
  // The first answer arms the retry before its request goes (discovery, device code, poll).
  ASSERT_TRUE(vorlan_test::WaitUntil([&] {
    int destroyed = 0;
    for (const auto& line : log_->Lines()) {
      const std::string tail = "; destroyed";
      if (line.text.size() > tail.size() && line.text.compare(line.text.size() - tail.size(), tail.size(), tail) == 0)
        ++destroyed;
    }
    return destroyed >= 3;
  }));
  Pump([] { return false; }, 50);
  const size_t events = States().size();
  EXPECT_EQ(qtxNarvioServiceCancelAuthorization(), 0);
  EXPECT_TRUE(Pump([&] { return log_->Has("AuthorizationVerify: Invalid state= Ready", 2); }, 20000));
  Pump([] { return false; }, 300);
  EXPECT_EQ(States().size(), events) << "cancel posts no event";
  EXPECT_EQ(qtxNarvioServiceCancelAuthorization(), -2);
  EXPECT_EQ(standIn_.Seen(kToken).size(), 1u);
  EXPECT_EQ(qtxNarvioServiceStartAuthorization(), 0) << "Ready again";
}

TEST_F(NarvioService, StoredRefreshTokenIsRefreshedOnceAndEncodedOnce) {
  struct Row {
    HttpReply reply;
    std::vector<int32_t> codes;
    int32_t kind;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-SECRET-3", "ref-SECRET-4")), {0, 1, 3}, 0, ""},
      {OAuthError("invalid_grant"), {0, 1, 5}, 1, "invalid_grant"},
  };
  for (const Row& row : rows) {
    standIn_.Script(kToken, {row.reply});
    const size_t before = standIn_.Seen(kToken).size();
    InitReady();
    ASSERT_EQ(qtxNarvioServiceSetTokens("", "ref+SECRET/3"), 0);
    ASSERT_TRUE(Pump([&] { return StateCodes().size() >= 3; }));
    EXPECT_EQ(StateCodes(), row.codes);
    const auto last = States().back();
    if (row.kind == 0) {
      EXPECT_EQ(last.accessToken, "acc-SECRET-3");
      EXPECT_EQ(last.refreshToken, "ref-SECRET-4");
      EXPECT_EQ(qtxNarvioServiceSetTokens("acc-SECRET-3", "ref-SECRET-4"), 0) << "the same tokens: nothing";
      Pump([] { return false; }, 200);
      EXPECT_EQ(StateCodes().size(), 3u);
    } else {
      EXPECT_EQ(last.narvioErrorCode, row.kind);
      EXPECT_EQ(last.errorReason, row.reason);
    }
    const auto refresh = standIn_.Seen(kToken);
    ASSERT_EQ(refresh.size(), before + 1);
    const std::string body = refresh[before].request.body;
    EXPECT_NE(body.find("refresh_token=ref%2bSECRET/3&"), std::string::npos) << body;
    EXPECT_EQ(body.find("%252b"), std::string::npos);
    auto form = vorlan_test::ParseForm(body);
    EXPECT_EQ(form["grant_type"], "refresh_token");
    EXPECT_EQ(form.count("client_secret"), 1u);
    EXPECT_EQ(form["client_secret"], "");
    Reset();
  }
  ExpectNotLogged({"acc-SECRET-3", "ref-SECRET-4", "SECRET/3"});
}

TEST_F(NarvioService, LifecycleRefusalsAndARestart) {
  EXPECT_EQ(qtxNarvioServiceDestroy(), -2);
  EXPECT_TRUE(log_->Has("Destroy: Not initialized!", 2));
  EXPECT_EQ(qtxNarvioServiceInit(nullptr, "api/", "c"), -1);
  InitReady();
  EXPECT_EQ(qtxNarvioServiceInit("https://other/", "api/", "c"), -2);
  EXPECT_TRUE(log_->Has("Init: Already initialized!", 2));
  EXPECT_EQ(qtxNarvioServiceCancelAuthorization(), -2);
  EXPECT_TRUE(log_->Has("CancelAuthorization: Invalid state= Ready", 2));
  EXPECT_EQ(qtxNarvioServiceSetTokens("", ""), 0) << "the tokens held: nothing to do";
  EXPECT_EQ(qtxNarvioServiceSetTokens("acc-SECRET-5", ""), -2) << "no refresh token";
  ASSERT_TRUE(Pump([&] { return HasState(5); }));
  EXPECT_EQ(States().back().narvioErrorCode, 1);
  EXPECT_EQ(States().back().errorReason, "No refresh token available.");
  EXPECT_EQ(qtxNarvioServiceDestroy(), 0);
  EXPECT_TRUE(log_->Has("Narvio Service state change: NarvioError -> Initial", 5));
  ClearEvents();
  InitReady();
  EXPECT_EQ(standIn_.Seen("/.well-known/openid-configuration").size(), 2u);

  // The engine's shutdown ends the session through the component; a later start works.
  auto component = qtx::narvio::CreateNarvioComponent();
  component->Stop();
  EXPECT_EQ(qtx::narvio::Service::GetInstance().GetState(), qtx::narvio::Service::Initial);
  component->Stop();
  ClearEvents();
  InitReady();
}

}  // namespace
