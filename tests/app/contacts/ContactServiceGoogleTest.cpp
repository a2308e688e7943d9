// The Google contact service over the real loopback listener and a TLS stand-in of Google's
// token endpoint and People API: the sign-in from "addContactServiceGoogle" to signed in,
// with the code bound to its PKCE verifier; a code meant for an earlier sign-in refused; a
// redirect without a code; the refusals of "startAuthorization"; tokens never shown; and the
// options file with the refresh token scrambled.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../../xservice/web/OAuthText.h"
#include "../../xservice/web/WebStandIn.h"
#include "ServiceFixture.h"
#include "ServiceOptionsFile.h"
#include "StartedThreads.h"
#include "app/contacts/ContactServiceGoogle.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "app/framework/FakeEngine.h"
#include "xservice/web/HttpRequest.h"

namespace contacttest {
namespace {

using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::QueryValue;
using vorlan_test::S256;

// Plays the browser coming back: one request line to the listener, the answer read until
// the listener closes (pumping the application thread meanwhile).
bool SendRedirect(int port, const std::string& target, const std::function<bool(const std::function<bool()>&)>& pump) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  bool closed = false;
  pump([&] {
    pollfd entry{fd, POLLIN, 0};
    while (!closed && ::poll(&entry, 1, 0) == 1) {
      char buffer[4096];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) closed = true;
    }
    return closed;
  });
  ::close(fd);
  return sent && closed;
}

bool Connectable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class GoogleServiceTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The listener polls from a timer job each second: the scheduler's thread makes it due.
    ASSERT_TRUE(CAPIProviderManager::GetInstance().GetScheduler().Start([] { return true; }));
    SetFrameworkEngine(&fake_engine::Table());  // the scrambling of the refresh token
    ASSERT_TRUE(web.Ok());
    view = std::make_unique<CContacts>(&phone);
    list = std::make_unique<CContactServices>(phone.Key());
    list->SetManager(view->GetManager(), view.get());
    phone.list = list.get();
    // The token endpoint plays Google's PKCE check: a code is good only with the verifier
    // whose challenge the sign-in that obtained it carried.
    web.Respond("/token", [this](const HttpRequestSeen& seen) {
      std::lock_guard<std::mutex> lock(mutex);
      forms.push_back(seen.body);
      if (seen.body.rfind("refresh_token=rt-stored&grant_type=refresh_token&", 0) == 0)
        return WebStandIn::Json(200, R"({"access_token":"at-live","expires_in":3599})");
      const std::string code = XCommonImp::PercentDecode(QueryValue("?" + seen.body, "code"));
      const auto challenge = codes.find(code);
      const std::string verifier = QueryValue("?" + seen.body, "code_verifier");
      if (challenge == codes.end() || S256(verifier) != challenge->second)
        return WebStandIn::Json(400, R"({"error":"invalid_grant"})");
      return WebStandIn::Json(200, R"({"access_token":"at-live","refresh_token":"rt-live","expires_in":3599})");
    });
    web.Respond("/v1/people/me/connections", [](const HttpRequestSeen& seen) {
      if (seen.Header("Authorization") != "Bearer at-live") return HttpReply::Make(401, "Unauthorized", "");
      return HttpReply::Make(200, "OK", R"({"connections":[{"resourceName":"people/c9",
                                  "names":[{"givenName":"Grace","familyName":"Hopper"}],
                                  "phoneNumbers":[{"value":"+44 1632 960123","type":"work"}]}]})");
    });
  }
  void TearDown() override {
    list->UnregisterAll();
    phone.list = nullptr;
    list.reset();
    view.reset();
    ServiceFixture::TearDown();
    CAPIProviderManager::GetInstance().GetScheduler().Stop();
    provider.fired.clear();  // the events hold the services, and they their sources
    EXPECT_EQ(threads.WaitUntilEnded(), std::vector<std::string>{}) << "a source's worker outlived the row";
    SetFrameworkEngine(nullptr);
  }
  TRefCountPtr<CContactServiceGoogle> Add(bool configured = true) {
    TRefCountPtr<CContactService> added = list->AddGoogleService(u"Mine", CVariant::FromPointer(nullptr));
    auto* google = dynamic_cast<CContactServiceGoogle*>(added.Get());
    EXPECT_NE(google, nullptr);
    if (!google) return {};
    if (!configured) google->clientId.clear();
    if (configured) {
      google->clientId = u"client.apps";
      google->clientSecret = u"secret";
    }
    google->endpoints.authorization = "https://accounts.example/o/oauth2/auth";
    google->endpoints.token = web.Url("/token");
    google->endpoints.peopleApi = web.Url("");
    return TRefCountPtr<CContactServiceGoogle>(google);
  }
  // The listener's port, read from the redirect in the sign-in address.
  static int Port(const CContactServiceGoogle& g) {
    const std::string redirect =
        XCommonImp::PercentDecode(QueryValue(U16ToUTF8(g.loginURL.GetValue()), "redirect_uri"));
    EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
    return std::atoi(redirect.c_str() + 17);
  }
  // The state the sign-in address carries, which Google echoes in its redirect.
  static std::string State(const CContactServiceGoogle& g) {
    return QueryValue(U16ToUTF8(g.loginURL.GetValue()), "state");
  }
  // Google's side of a sign-in: the code it issues for the challenge in that address.
  std::string Issue(const CContactServiceGoogle& g, const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex);
    codes[code] = QueryValue(U16ToUTF8(g.loginURL.GetValue()), "code_challenge");
    return code;
  }
  std::string Read(CContactService& s, const char16_t* name) {
    return U16ToUTF8(provider.Get(s, name).second.GetText());
  }
  int ReadLong(CContactService& s, const char16_t* name) {
    return static_cast<int>(provider.Get(s, name).second.GetLong());
  }

  WebStandIn web;
  const StartedThreads threads;  // after the stand-in, whose accepting thread lives as long as the fixture
  std::unique_ptr<CContacts> view;
  std::unique_ptr<CContactServices> list;
  std::mutex mutex;
  std::map<std::string, std::string> codes;  // code -> the challenge it was issued for
  std::vector<std::string> forms;            // token request bodies
};

TEST_F(GoogleServiceTest, ANewServiceIsSignedOutWithNothingShown) {
  TRefCountPtr<CContactServiceGoogle> g = Add();
  EXPECT_EQ(ReadLong(*g, u"type"), 5);
  EXPECT_EQ(ReadLong(*g, u"authorizationState"), 0);
  EXPECT_EQ(ReadLong(*g, u"webServerResult"), 0);
  for (const char16_t* name : {u"loginURL", u"accessCode", u"accessToken", u"refreshToken"})
    EXPECT_EQ(Read(*g, name), "") << U16ToUTF8(name);
  EXPECT_EQ(Events(g.Get()), std::vector<std::string>{"added"});
}

TEST_F(GoogleServiceTest, SignInFromAddToSignedInWithTheVerifierOfItsChallenge) {
  TRefCountPtr<CContactServiceGoogle> g = Add();
  g->Apply(true);  // what "addContactServiceGoogle" does next: no refresh token, so a sign-in starts
  EXPECT_EQ(ReadLong(*g, u"authorizationState"), 1);
  const std::vector<std::string> started = Events(g.Get());
  EXPECT_NE(std::find(started.begin(), started.end(), "authorization_started"), started.end());
  const std::string url = U16ToUTF8(g->loginURL.GetValue());
  EXPECT_EQ(QueryValue(url, "code_challenge_method"), "S256");
  EXPECT_EQ(QueryValue(url, "client_id"), "client.apps");
  const int port = Port(*g);
  ASSERT_GT(port, 0);
  EXPECT_EQ(log.Count("OAuth Simple WebServer - Started listening on port : " + std::to_string(port)), 1);

  const std::string code = Issue(*g, "4/0Aissued");
  EXPECT_EQ(State(*g).size(), 32u);
  ASSERT_TRUE(SendRedirect(port, "/?code=4%2F0Aissued&scope=contacts&state=" + State(*g),
                           [this](auto done) { return Pump(done); }));
  ASSERT_TRUE(Pump([&] { return ReadLong(*g, u"authorizationState") == 3; }));
  EXPECT_EQ(ReadLong(*g, u"webServerResult"), 1);
  EXPECT_EQ(Read(*g, u"accessCode"), code);
  EXPECT_FALSE(g->HasListener());
  ASSERT_TRUE(Pump([&] { return g->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  const std::vector<std::string> events = Events(g.Get());
  EXPECT_NE(std::find(events.begin(), events.end(), "authorization_finished"), events.end());
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].rfind("redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) +
                               "&grant_type=authorization_code&code=4%2F0Aissued&client_id=client.apps"
                               "&client_secret=secret&code_verifier=",
                           0),
            0u)
      << forms[0];
  // The tokens are kept for the options file and never shown.
  EXPECT_EQ(U16ToUTF8(g->refreshToken.GetValue()), "rt-live");
  EXPECT_EQ(U16ToUTF8(g->accessToken.GetValue()), "at-live");
  EXPECT_EQ(Read(*g, u"accessToken"), "");
  EXPECT_EQ(Read(*g, u"refreshToken"), "");
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find("rt-live"), std::string::npos) << line;
    EXPECT_EQ(line.find("at-live"), std::string::npos) << line;
  }
  for (const char16_t* name : {u"accessToken", u"refreshToken"}) {
    TAPISetterContext set(nullptr, CVariant(u"x"));
    EXPECT_FALSE(g->SetProperty(name, set)) << U16ToUTF8(name);
  }
}

// A code that reaches the listener but was issued for another sign-in (a local process that
// found the port, or a browser tab of an earlier attempt) fails at the token endpoint.
TEST_F(GoogleServiceTest, ACodeOfAnotherSignInIsRefused) {
  TRefCountPtr<CContactServiceGoogle> g = Add();
  g->Apply(true);
  const int first = Port(*g);
  const std::string stale = Issue(*g, "code-of-the-first");
  ASSERT_EQ(g->StartAuthorization(), 0);
  const int second = Port(*g);
  EXPECT_NE(first, second);
  EXPECT_FALSE(Connectable(first)) << "the second sign-in closed the first listener";
  ASSERT_TRUE(
      SendRedirect(second, "/?code=" + stale + "&state=" + State(*g), [this](auto done) { return Pump(done); }));
  ASSERT_TRUE(Pump([&] {
    const std::vector<std::string> e = Events(g.Get());
    return std::find(e.begin(), e.end(), "authorization_finished") != e.end();
  }));
  EXPECT_EQ(ReadLong(*g, u"authorizationState"), 0);
  EXPECT_EQ(g->GetError(), 1);
  EXPECT_EQ(forms.size(), 1u);
  EXPECT_EQ(Read(*g, u"refreshToken"), "");
  EXPECT_TRUE(g->refreshToken.GetValue().empty());
}

TEST_F(GoogleServiceTest, ARedirectWithoutACodeEndsTheSignIn) {
  TRefCountPtr<CContactServiceGoogle> g = Add();
  g->Apply(true);
  provider.fired.clear();
  ASSERT_TRUE(
      SendRedirect(Port(*g), "/?error=access_denied&state=" + State(*g), [this](auto done) { return Pump(done); }));
  ASSERT_TRUE(Pump([&] { return ReadLong(*g, u"webServerResult") == 2; }));
  EXPECT_EQ(ReadLong(*g, u"authorizationState"), 0);
  EXPECT_EQ(Events(g.Get()), std::vector<std::string>{"authorization_finished"});
  EXPECT_TRUE(forms.empty());
  // No sign-in under way: finishing answers 1, also with a code typed in.
  TAPISetterContext set(nullptr, CVariant(u"typed"));
  EXPECT_TRUE(g->SetProperty(u"accessCode", set));
  EXPECT_EQ(g->FinishAuthorization(), 1);
}

TEST_F(GoogleServiceTest, ACodeTypedInFinishesASignInUnderWay) {
  TRefCountPtr<CContactServiceGoogle> g = Add();
  g->Apply(true);
  const std::string code = Issue(*g, "typed-code");
  TAPISetterContext set(nullptr, CVariant(UTF8ToU16(code)));
  ASSERT_TRUE(g->SetProperty(u"accessCode", set));
  EXPECT_EQ(g->FinishAuthorization(), 0);
  EXPECT_EQ(ReadLong(*g, u"authorizationState"), 2);
  ASSERT_TRUE(Pump([&] { return ReadLong(*g, u"authorizationState") == 3; }));
}

TEST_F(GoogleServiceTest, StartAuthorizationRefusals) {
  struct Row {
    const char* name;
    bool configured;
    bool enabled;
    bool safeMode;
    std::string logged;
  } rows[] = {
      {"no client in this build", false, true, false, "Google sign-in is not configured in this build"},
      {"disabled", true, false, false, ""},
      {"safe mode: no source", true, true, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    phone.safeMode = row.safeMode;
    TRefCountPtr<CContactServiceGoogle> g = Add(row.configured);
    g->enabled = CPropertyBoolean(row.enabled);
    g->Apply(true);
    provider.fired.clear();
    TAPIMethodContext call(nullptr, {});
    ASSERT_TRUE(g->CallMethod(u"startAuthorization", call));
    EXPECT_EQ(call.result.GetLong(), 1);
    EXPECT_TRUE(Events(g.Get()).empty());
    EXPECT_EQ(Read(*g, u"loginURL"), "");
    EXPECT_FALSE(g->HasListener());
    if (!row.logged.empty()) {
      EXPECT_GE(log.Count(row.logged), 1);
    }
    list->UnregisterService(g.Get());
    list->Remove(g.Get());
    phone.safeMode = false;
  }
  // The feature off: the list makes no Google service.
  phone.features.off.insert(u"contacts_google");
  EXPECT_FALSE(list->AddGoogleService(u"Off", CVariant::FromPointer(nullptr)));
  phone.features.off.clear();
}

// The options file: the refresh token is written scrambled, the access token never; a
// loaded refresh token means signed in, so applying it starts no sign-in and hands the token
// to the new source, which reads the contacts without a code exchange.
TEST_F(GoogleServiceTest, OptionsKeepTheRefreshTokenScrambled) {
  const std::string path = folder.File8("Config.xml");
  std::string saved;
  {
    TRefCountPtr<CContactServiceGoogle> g = Add();
    g->limit = CPropertyIntegerBase<int>(25);
    g->refreshToken = CPropertyPassword(u"rt-stored");
    g->accessToken = CPropertyPassword(u"at-stored");
    WriteServiceListFile(path);
    ASSERT_TRUE(SaveServiceList(*list, path, saved));
    list->Remove(g.Get());
  }
  EXPECT_NE(saved.find("<type>google</type>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<limit>25</limit>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<refresh_token>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("rt-stored"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("at-stored"), std::string::npos) << saved;

  ASSERT_TRUE(LoadServiceList(*list, path));
  CContactServiceGoogle* g = nullptr;
  for (const TRefCountPtr<CContactService>& s : *list)
    if (auto* google = dynamic_cast<CContactServiceGoogle*>(s.Get())) g = google;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(U16ToUTF8(g->refreshToken.GetValue()), "rt-stored");
  EXPECT_EQ(ReadLong(*g, u"authorizationState"), 3);
  EXPECT_EQ(g->limit.GetValue(), 25);
  g->clientId = u"client.apps";
  g->clientSecret = u"secret";
  g->endpoints.token = web.Url("/token");
  g->endpoints.peopleApi = web.Url("");
  g->Apply(true);
  EXPECT_FALSE(g->HasListener());
  ASSERT_TRUE(Pump([&] { return g->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  // No code exchange: the stored grant is renewed once the resource refuses the empty token.
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0], "refresh_token=rt-stored&grant_type=refresh_token&client_id=client.apps&client_secret=secret&");
  EXPECT_EQ(web.RequestsTo("/v1/people/me/connections").size(), 2u);
  EXPECT_EQ(U16ToUTF8(g->refreshToken.GetValue()), "rt-stored");
  EXPECT_EQ(U16ToUTF8(g->accessToken.GetValue()), "at-live");
  EXPECT_EQ(ReadLong(*g, u"authorizationState"), 3);
}

}  // namespace
}  // namespace contacttest
