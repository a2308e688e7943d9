// The OAuth client against a TLS stand-in of a token endpoint and a protected resource: the
// authorisation URL with its encoded values and PKCE challenge, the code exchange form with
// the matching verifier, renewals (one per fetch at most), failures and the tokens kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../TestContext.h"
#include "OAuthText.h"
#include "WebStandIn.h"
#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/web/Authorize.h"

namespace {

using vorlan_test::HttpReply;

class TestAuthorize : public XCommonImp::TRefCount<XCommonImp::CRefCount, XCommonImp::Authorize> {
 public:
  void OnAuthorized() override { ++authorized; }
  void OnRequestFailed(int32_t status) override { failures.push_back(status); }
  void GetParameters(XCommonImp::AuthorizeParameters* p) override {
    p->publicClient = publicClient;
    p->clientId = clientId.data();
    p->clientIdLength = clientId.size();
    p->clientSecret = secret.data();
    p->clientSecretLength = secret.size();
    p->scope = scope.data();
    p->scopeLength = scope.size();
    p->authorizationEndpoint = authEndpoint.data();
    p->authorizationEndpointLength = authEndpoint.size();
    p->tokenEndpoint = tokenEndpoint.data();
    p->tokenEndpointLength = tokenEndpoint.size();
  }
  std::string Access() {
    XCommon::XString s;
    GetAccessToken(&s);
    return XCommonImp::ToUTF8(s.data, s.length);
  }
  std::string Refresh() {
    XCommon::XString s;
    GetRefreshToken(&s);
    return XCommonImp::ToUTF8(s.data, s.length);
  }
  void SetRefresh(const std::u16string& t) { SetRefreshToken(t.data(), static_cast<uint32_t>(t.size())); }
  void SetAccess(const std::u16string& t) { SetAccessToken(t.data(), static_cast<uint32_t>(t.size())); }
  std::string Url(const std::u16string& redirect) {
    XCommon::XString url;
    EXPECT_EQ(GetAuthorizationUrl(redirect.data(), static_cast<uint32_t>(redirect.size()), &url), 0);
    return XCommonImp::ToUTF8(url.data, url.length);
  }

  int authorized = 0;
  std::vector<int32_t> failures;
  int32_t publicClient = 0;
  std::string clientId = "id.apps client";
  std::string secret = "s&cret=";
  std::string scope = "https://www.googleapis.com/auth/contacts.readonly openid";
  std::string authEndpoint = "https://accounts.example/o/oauth2/auth";
  std::string tokenEndpoint;
};

// Releases the object the way every service-layer owner does.
struct Held {
  Held() : object(new TestAuthorize) {}
  ~Held() { object->Release(); }
  TestAuthorize* operator->() { return object; }
  TestAuthorize* object;
};

using vorlan_test::QueryValue;
using vorlan_test::S256;

class OAuthClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Ok());
    auth_->tokenEndpoint = web_.Url("/token");
  }
  InstalledContext installed_;
  WebStandIn web_;
  Held auth_;
};

TEST_F(OAuthClient, SignInExchangesTheCodeWithItsVerifierThenFetches) {
  const std::string url = auth_->Url(u"http://127.0.0.1:41234/");
  EXPECT_EQ(url.rfind("https://accounts.example/o/oauth2/auth?scope="
                      "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcontacts.readonly%20openid"
                      "&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A41234%2F"
                      "&client_id=id.apps%20client&code_challenge=",
                      0),
            0u)
      << url;
  EXPECT_EQ(QueryValue(url, "code_challenge_method"), "S256");
  const std::string challenge = QueryValue(url, "code_challenge");
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_NE(QueryValue(auth_->Url(u"http://127.0.0.1:41234/"), "code_challenge"), challenge)
      << "every sign-in draws a fresh verifier";
  const std::string current = QueryValue(auth_->Url(u"http://127.0.0.1:41234/"), "code_challenge");

  web_.Script("/token", {WebStandIn::Json(200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3599})")});
  web_.Script("/people", {HttpReply::Make(200, "OK", "people-page")});
  auth_->SetAccess(u"4/0A b+c");  // the code, as the redirect delivered it
  EXPECT_EQ(auth_->authorized, 1);
  EXPECT_EQ(auth_->Fetch(web_.Url("/people?pageSize=1")), "people-page");
  EXPECT_TRUE(auth_->failures.empty());
  auto token = web_.RequestsTo("/token");
  ASSERT_EQ(token.size(), 1u);
  const std::string& form = token[0].body;
  const std::string prefix =
      "redirect_uri=http%3A%2F%2F127.0.0.1%3A41234%2F&grant_type=authorization_code&code=4%2F0A%20b%2Bc"
      "&client_id=id.apps%20client&client_secret=s%26cret%3D&code_verifier=";
  ASSERT_EQ(form.rfind(prefix, 0), 0u) << form;
  const std::string verifier = form.substr(prefix.size(), form.size() - prefix.size() - 1);
  EXPECT_EQ(form.back(), '&');
  EXPECT_EQ(S256(verifier), current) << "the verifier of the last authorisation URL";
  EXPECT_EQ(token[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  auto people = web_.RequestsTo("/people");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].target, "/people?pageSize=1");
  EXPECT_EQ(people[0].Header("Authorization"), "Bearer at-1");
  EXPECT_EQ(auth_->Access(), "at-1");
  EXPECT_EQ(auth_->Refresh(), "rt-1");
  for (const auto& line : installed_.context.Lines()) {
    for (const char* secret : {"at-1", "rt-1", "4/0A", "s&cret", verifier.c_str()}) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
  }
}

TEST_F(OAuthClient, PublicClientSendsNoSecretAndAFailedExchangeIsReported) {
  auth_->publicClient = 1;
  auth_->Url(u"http://127.0.0.1:9/");
  web_.Script("/token", {WebStandIn::Json(400, R"({"error":"invalid_grant"})")});
  web_.Script("/people", {HttpReply::Make(200, "OK", "never")});
  auth_->SetAccess(u"code");
  EXPECT_EQ(auth_->Fetch(web_.Url("/people")), "");
  EXPECT_EQ(auth_->failures, std::vector<int32_t>{400});
  ASSERT_EQ(web_.RequestsTo("/token").size(), 1u);
  EXPECT_EQ(web_.RequestsTo("/token")[0].body.find("client_secret"), std::string::npos);
  EXPECT_TRUE(web_.RequestsTo("/people").empty());
}

// With a refresh token stored the fetch goes to the resource first; every renewal form is
// the same, and one renewal is all a fetch gets.
TEST_F(OAuthClient, RenewalsOfAStoredGrant) {
  struct Row {
    const char* name;
    std::vector<HttpReply> resource;
    std::vector<HttpReply> token;
    std::string body;
    size_t gets;
    size_t renewals;
    std::vector<int32_t> failures;
    std::string access;   // after the fetch
    std::string refresh;  // after the fetch
    std::string lastBearer;
  } rows[] = {
      {"valid token", {HttpReply::Make(200, "OK", "p")}, {}, "p", 1, 0, {}, "at-0", "rt-0", "Bearer at-0"},
      {"401 then renewed",
       {HttpReply::Make(401, "Unauthorized", ""), HttpReply::Make(200, "OK", "p2")},
       {WebStandIn::Json(200, R"({"access_token":"at-new"})")},
       "p2",
       2,
       1,
       {},
       "at-new",
       "rt-0",  // a reply without "refresh_token" keeps the stored one
       "Bearer at-new"},
      {"renewal refused",
       {HttpReply::Make(401, "Unauthorized", "")},
       {WebStandIn::Json(400, R"({"error":"invalid_grant"})")},
       "",
       1,
       1,
       {400},
       "at-0",
       "rt-0",
       "Bearer at-0"},
      {"empty access token kept out",
       {HttpReply::Make(401, "Unauthorized", ""), HttpReply::Make(200, "OK", "p3")},
       {WebStandIn::Json(200, R"({"access_token":"","refresh_token":"rt-2"})")},
       "p3",
       2,
       1,
       {},
       "at-0",
       "rt-2",
       "Bearer at-0"},
      {"unparsable renewal",
       {HttpReply::Make(401, "Unauthorized", "")},
       {HttpReply::Make(200, "OK", "<html>")},
       "",
       2,
       1,
       {401},
       "at-0",
       "rt-0",
       "Bearer at-0"},
      {"resource always refuses",
       {HttpReply::Make(401, "Unauthorized", "")},
       {WebStandIn::Json(200, R"({"access_token":"at-new","refresh_token":"rt-new"})")},
       "",
       2,
       1,
       {401},
       "at-new",
       "rt-new",
       "Bearer at-new"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    WebStandIn web;
    ASSERT_TRUE(web.Ok());
    Held auth;
    auth->tokenEndpoint = web.Url("/token");
    auth->SetRefresh(u"rt-0");
    auth->SetAccess(u"at-0");
    web.Script("/r", row.resource);
    if (!row.token.empty()) web.Script("/token", row.token);
    EXPECT_EQ(auth->Fetch(web.Url("/r")), row.body);
    auto gets = web.RequestsTo("/r");
    ASSERT_EQ(gets.size(), row.gets);
    EXPECT_EQ(gets.back().Header("Authorization"), row.lastBearer);
    auto renewals = web.RequestsTo("/token");
    ASSERT_EQ(renewals.size(), row.renewals);
    if (!renewals.empty()) {
      EXPECT_EQ(renewals[0].body,
                "refresh_token=rt-0&grant_type=refresh_token&client_id=id.apps%20client&client_secret=s%26cret%3D&");
    }
    EXPECT_EQ(auth->failures, row.failures);
    EXPECT_EQ(auth->Access(), row.access);
    EXPECT_EQ(auth->Refresh(), row.refresh);
  }
}

TEST_F(OAuthClient, UnreachableTokenEndpointReportsTheTransferError) {
  web_.Script("/r", {HttpReply::Make(401, "Unauthorized", "")});
  auth_->tokenEndpoint = "https://127.0.0.1:1/token";
  auth_->SetRefresh(u"rt");
  auth_->SetAccess(u"at");
  EXPECT_EQ(auth_->Fetch(web_.Url("/r")), "");
  EXPECT_EQ(auth_->failures, std::vector<int32_t>{7});
}

}  // namespace
