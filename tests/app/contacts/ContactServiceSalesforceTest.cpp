// The Salesforce contact service over a TLS stand-in of Salesforce's token endpoint and
// query API: the sign-in with a code the user interface brings back through "accessCode",
// bound to the PKCE challenge of its sign-in address; a code of another sign-in refused; the
// refusals of a disabled, unconfigured or source-less service; tokens never shown; and the
// options file with the refresh token scrambled.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../xservice/web/OAuthText.h"
#include "../../xservice/web/WebStandIn.h"
#include "ServiceFixture.h"
#include "ServiceOptionsFile.h"
#include "StartedThreads.h"
#include "app/contacts/ContactServiceSalesforce.h"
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

constexpr char kQuery[] = "/services/data/v45.0/query";
constexpr char kToken[] = "/services/oauth2/token";

class SalesforceServiceTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    SetFrameworkEngine(&fake_engine::Table());  // the scrambling of the refresh token
    ASSERT_TRUE(web.Ok());
    view = std::make_unique<CContacts>(&phone);
    list = std::make_unique<CContactServices>(phone.Key());
    list->SetManager(view->GetManager(), view.get());
    phone.list = list.get();
    // The token endpoint checks PKCE as Salesforce does: a code is good only with the
    // verifier whose challenge the sign-in address that obtained it carried.
    web.Respond(kToken, [this](const HttpRequestSeen& seen) {
      std::lock_guard<std::mutex> lock(mutex);
      forms.push_back(seen.body);
      const std::string instance = R"(,"instance_url":")" + web.Url("") + "\"";
      if (seen.body.rfind("refresh_token=rt-stored&grant_type=refresh_token&", 0) == 0)
        return WebStandIn::Json(200, R"({"access_token":"at-sf")" + instance + "}");
      const std::string code = XCommonImp::PercentDecode(QueryValue("?" + seen.body, "code"));
      const auto challenge = codes.find(code);
      const std::string verifier = QueryValue("?" + seen.body, "code_verifier");
      if (challenge == codes.end() || S256(verifier) != challenge->second)
        return WebStandIn::Json(400, R"({"error":"invalid_grant"})");
      return WebStandIn::Json(200, R"({"access_token":"at-sf","refresh_token":"rt-sf")" + instance + "}");
    });
    web.Respond(kQuery, [](const HttpRequestSeen& seen) {
      if (seen.Header("Authorization") != "Bearer at-sf") return HttpReply::Make(401, "Unauthorized", "");
      return HttpReply::Make(200, "OK", R"({"done":true,"records":[{"Id":"003A","Name":"Ann Lee",
                                  "LastName":"Lee","Phone":"+44 113 496 0000"}]})");
    });
  }
  void TearDown() override {
    list->UnregisterAll();
    phone.list = nullptr;
    list.reset();
    view.reset();
    ServiceFixture::TearDown();
    provider.fired.clear();  // the events hold the services, and they their sources
    EXPECT_EQ(threads.WaitUntilEnded(), std::vector<std::string>{}) << "a source's worker outlived the row";
    SetFrameworkEngine(nullptr);
  }
  // The stand-in's endpoints always (nothing leaves the machine); the build's OAuth client
  // and redirect host only when configured.
  void Configure(CContactServiceSalesforce& s, bool configured = true) {
    s.clientId = configured ? u"client.sf" : u"";
    s.clientSecret = configured ? u"secret" : u"";
    s.redirectHost = configured ? u"www.maker.example" : u"";
    s.endpoints.authorization = "https://login.example/services/oauth2/authorize";
    s.endpoints.token = web.Url(kToken);
  }
  TRefCountPtr<CContactServiceSalesforce> Add(bool configured = true) {
    TRefCountPtr<CContactService> added = list->AddSalesforceService(u"Org", CVariant::FromPointer(nullptr));
    auto* sf = dynamic_cast<CContactServiceSalesforce*>(added.Get());
    EXPECT_NE(sf, nullptr);
    if (!sf) return {};
    Configure(*sf, configured);
    return TRefCountPtr<CContactServiceSalesforce>(sf);
  }
  // Salesforce's side of a sign-in: the code it issues for the challenge in that address.
  std::string Issue(const CContactServiceSalesforce& s, const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex);
    codes[code] = QueryValue(U16ToUTF8(s.loginURL.GetValue()), "code_challenge");
    return code;
  }
  std::string Read(CContactService& s, const char16_t* name) {
    return U16ToUTF8(provider.Get(s, name).second.GetText());
  }
  int ReadLong(CContactService& s, const char16_t* name) {
    return static_cast<int>(provider.Get(s, name).second.GetLong());
  }
  int Call(CContactService& s, const char16_t* method) {
    TAPIMethodContext call(nullptr, {});
    EXPECT_TRUE(s.CallMethod(method, call)) << U16ToUTF8(method);
    return static_cast<int>(call.result.GetLong());
  }
  bool SetCode(CContactService& s, const std::string& code) {
    TAPISetterContext set(nullptr, CVariant(UTF8ToU16(code)));
    return s.SetProperty(u"accessCode", set);
  }
  size_t FormCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return forms.size();
  }

  WebStandIn web;
  const StartedThreads threads;  // after the stand-in, whose accepting thread lives as long as the fixture
  std::unique_ptr<CContacts> view;
  std::unique_ptr<CContactServices> list;
  std::mutex mutex;
  std::map<std::string, std::string> codes;  // code -> the challenge it was issued for
  std::vector<std::string> forms;            // token request bodies
};

TEST_F(SalesforceServiceTest, ANewServiceIsSignedOutWithNothingShown) {
  TRefCountPtr<CContactServiceSalesforce> s = Add();
  EXPECT_EQ(ReadLong(*s, u"type"), 9);
  EXPECT_EQ(ReadLong(*s, u"authorizationState"), 0);
  EXPECT_EQ(ReadLong(*s, u"limit"), 0);
  for (const char16_t* name : {u"loginURL", u"accessCode", u"accessToken", u"refreshToken"})
    EXPECT_EQ(Read(*s, name), "") << U16ToUTF8(name);
  EXPECT_EQ(Events(s.Get()), std::vector<std::string>{"added"});
  // The feature off: the list makes no Salesforce service.
  phone.features.off.insert(u"contacts_salesforce");
  EXPECT_FALSE(list->AddSalesforceService(u"Off", CVariant::FromPointer(nullptr)));
  phone.features.off.clear();
}

TEST_F(SalesforceServiceTest, SignInWithTheCodeBroughtBackAndTheVerifierOfItsChallenge) {
  TRefCountPtr<CContactServiceSalesforce> s = Add();
  s->Apply(true);  // what "addContactServiceSalesforce" does next: the registration prepares the sign-in
  const std::vector<std::string> started = Events(s.Get());
  EXPECT_NE(std::find(started.begin(), started.end(), "auth_initialized"), started.end());
  const std::string url = Read(*s, u"loginURL");
  EXPECT_EQ(url.rfind("https://login.example/services/oauth2/authorize?scope=refresh_token%20full&response_type=code"
                      "&redirect_uri=https%3A%2F%2Fwww.maker.example%2Fen%2Foauth2%2Fsuccess%3Fsource%3Dsalesforce"
                      "&client_id=client.sf&",
                      0),
            0u)
      << url;
  EXPECT_EQ(QueryValue(url, "code_challenge_method"), "S256");
  EXPECT_FALSE(QueryValue(url, "code_challenge").empty());
  EXPECT_EQ(Call(*s, u"finishAuthorization"), 3) << "no code yet";
  EXPECT_EQ(FormCount(), 0u);

  const std::string code = Issue(*s, "aPrx.code==");
  ASSERT_TRUE(SetCode(*s, code));
  EXPECT_EQ(Call(*s, u"finishAuthorization"), 0);
  ASSERT_TRUE(Pump([&] { return s->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  EXPECT_EQ(Read(*s, u"accessCode"), code);
  ASSERT_EQ(FormCount(), 1u);
  EXPECT_EQ(forms[0].rfind("redirect_uri=https%3A%2F%2Fwww.maker.example%2Fen%2Foauth2%2Fsuccess%3Fsource%3Dsalesforce"
                           "&grant_type=authorization_code&code=aPrx.code%3D%3D&client_id=client.sf"
                           "&client_secret=secret&code_verifier=",
                           0),
            0u)
      << forms[0];
  EXPECT_EQ(web.RequestsTo(kQuery).size(), 1u);
  // The tokens are kept for the options file and never shown.
  EXPECT_EQ(U16ToUTF8(s->refreshToken.GetValue()), "rt-sf");
  EXPECT_EQ(U16ToUTF8(s->accessToken.GetValue()), "at-sf");
  EXPECT_TRUE(s->refreshToken.IsModified());
  EXPECT_EQ(Read(*s, u"accessToken"), "");
  EXPECT_EQ(Read(*s, u"refreshToken"), "");
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find("rt-sf"), std::string::npos) << line;
    EXPECT_EQ(line.find("at-sf"), std::string::npos) << line;
  }
  for (const char16_t* name : {u"accessToken", u"refreshToken", u"loginURL"}) {
    TAPISetterContext set(nullptr, CVariant(u"x"));
    EXPECT_FALSE(s->SetProperty(name, set)) << U16ToUTF8(name);
  }
}

// A code that was obtained through an earlier sign-in address (another tab, or anyone who
// got hold of a code) fails at the token endpoint: the source sends the latest verifier.
TEST_F(SalesforceServiceTest, ACodeOfAnotherSignInIsRefused) {
  TRefCountPtr<CContactServiceSalesforce> s = Add();
  s->Apply(true);
  const std::string first = Read(*s, u"loginURL");
  const std::string stale = Issue(*s, "code-of-the-first");
  ASSERT_EQ(Call(*s, u"startAuthorization"), 0);
  EXPECT_NE(QueryValue(Read(*s, u"loginURL"), "code_challenge"), QueryValue(first, "code_challenge"));
  ASSERT_TRUE(SetCode(*s, stale));
  EXPECT_EQ(Call(*s, u"finishAuthorization"), 0);
  ASSERT_TRUE(Pump([&] { return s->GetError() != 0; }));
  EXPECT_EQ(s->GetError(), 1);
  EXPECT_EQ(FormCount(), 1u);
  EXPECT_TRUE(web.RequestsTo(kQuery).empty());
  EXPECT_TRUE(s->refreshToken.GetValue().empty());
  EXPECT_TRUE(s->accessToken.GetValue().empty());
}

// Every refusal answers 1 and hands nothing on: a disabled service too, where an answer of 0
// would report a sign-in page or a code exchange that never happens.
TEST_F(SalesforceServiceTest, RefusalsOfStartAndFinish) {
  struct Row {
    const char* name;
    bool configured;
    bool enabled;
    bool safeMode;
    int finish;  // "finishAuthorization" with a code set
    std::string logged;
  } rows[] = {
      {"no client in this build", false, true, false, 0, "Salesforce sign-in is not configured in this build"},
      {"disabled", true, false, false, 1, ""},
      {"safe mode: no source", true, true, true, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    phone.safeMode = row.safeMode;
    TRefCountPtr<CContactServiceSalesforce> s = Add(row.configured);
    s->enabled = CPropertyBoolean(row.enabled);
    s->Apply(true);
    provider.fired.clear();
    EXPECT_EQ(Call(*s, u"startAuthorization"), 1);
    EXPECT_TRUE(Events(s.Get()).empty());
    EXPECT_EQ(Read(*s, u"loginURL"), "");
    if (!row.logged.empty()) {
      EXPECT_GE(log.Count(row.logged), 1);
    }
    ASSERT_TRUE(SetCode(*s, "typed"));
    EXPECT_EQ(Call(*s, u"finishAuthorization"), row.finish);
    // A code handed on is refused by the stand-in (no client): wait for that, so no request
    // outlives the row.
    if (row.finish == 0) {
      ASSERT_TRUE(Pump([&] { return s->GetError() != 0; }));
    }
    list->UnregisterService(s.Get());
    list->Remove(s.Get());
    phone.safeMode = false;
  }
}

// The options file: the refresh token is written scrambled, the access token never; a
// loaded element makes a Salesforce service, and applying it hands the stored grant to the
// new source, which renews it (the renewal names the organisation's instance) and reads the
// contacts without a code.
TEST_F(SalesforceServiceTest, OptionsKeepTheRefreshTokenScrambled) {
  const std::string path = folder.File8("Config.xml");
  std::string saved;
  {
    TRefCountPtr<CContactServiceSalesforce> s = Add();
    s->limit = CPropertyIntegerBase<int>(40);
    s->refreshToken = CPropertyPassword(u"rt-stored");
    s->accessToken = CPropertyPassword(u"at-stored");
    s->loginURL = CPropertyString(u"https://login.example/?kept");
    s->accessCode = CPropertyString(u"code-kept");
    WriteServiceListFile(path);
    ASSERT_TRUE(SaveServiceList(*list, path, saved));
    list->Remove(s.Get());
  }
  EXPECT_NE(saved.find("<type>salesforce</type>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<limit>40</limit>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<refresh_token>"), std::string::npos) << saved;
  for (const char* secret : {"rt-stored", "at-stored", "kept"})
    EXPECT_EQ(saved.find(secret), std::string::npos) << saved;

  // Nothing makes a Salesforce service from the options file: its element goes at the load.
  ASSERT_TRUE(LoadServiceList(*list, path));
  for (const TRefCountPtr<CContactService>& service : *list)
    EXPECT_EQ(dynamic_cast<CContactServiceSalesforce*>(service.Get()), nullptr);

  // A service holding a grant renews it before it reads.
  TRefCountPtr<CContactServiceSalesforce> held = Add();
  CContactServiceSalesforce* s = held.Get();
  s->limit = CPropertyIntegerBase<int>(40);
  s->refreshToken = CPropertyPassword(u"rt-stored");
  Configure(*s);
  s->Apply(true);
  ASSERT_TRUE(Pump([&] { return s->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  ASSERT_EQ(FormCount(), 1u);
  EXPECT_EQ(forms[0], "refresh_token=rt-stored&grant_type=refresh_token&client_id=client.sf&client_secret=secret&");
  EXPECT_EQ(web.RequestsTo(kQuery).size(), 1u);
  EXPECT_EQ(U16ToUTF8(s->accessToken.GetValue()), "at-sf");
  EXPECT_EQ(U16ToUTF8(s->refreshToken.GetValue()), "rt-stored");

  // A reset clears the limit and both tokens and leaves the sign-in texts.
  s->loginURL = CPropertyString(u"u");
  s->accessCode = CPropertyString(u"c");
  s->Reset();
  EXPECT_EQ(s->limit.GetValue(), 0);
  EXPECT_TRUE(s->refreshToken.GetValue().empty());
  EXPECT_TRUE(s->accessToken.GetValue().empty());
  EXPECT_EQ(U16ToUTF8(s->loginURL.GetValue()), "u");
  EXPECT_EQ(U16ToUTF8(s->accessCode.GetValue()), "c");
}

}  // namespace
}  // namespace contacttest
