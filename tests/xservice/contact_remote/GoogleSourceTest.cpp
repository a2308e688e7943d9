// The Google People source against a TLS stand-in of the token endpoint and the People API:
// the person table, paging by "nextPageToken" and its bound, the failures and their source
// error codes, a resource that always refuses, and the creation rules.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../TestContext.h"
#include "../web/WebStandIn.h"
#include "ContactDump.h"
#include "xservice/contact_remote/Google.h"

namespace {

using vorlan_test::HttpReply;
using Lines = std::vector<std::string>;

const char* kConnections = "/v1/people/me/connections";

// Compared as exact text, so the order of the fields matters.
const char* kPersonFields = "personFields=names,phoneNumbers,emailAddresses,sipAddresses,addresses,organizations";

class GoogleSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Ok());
    endpoints_.authorization = web_.Url("/o/oauth2/auth");
    endpoints_.token = web_.Url("/oauth2/v3/token");
    // Only the base address: the source itself appends the path in kConnections.
    endpoints_.peopleApi = web_.Url("");
    keeper_ = new Keeper;
  }
  void TearDown() override {
    // Both pointers stay null in the tests that create their own sources.
    if (service_) service_->Release();
    if (authorize_) authorize_->Release();
    keeper_->Release();
  }
  void Create() {
    // The lengths count UTF-16 units without the terminator: 6 for "client" and 6 for "secret".
    ASSERT_EQ(XContact::CreateGoogle(u"client", 6, u"secret", 6, 0, &service_, &authorize_, &endpoints_), 0);
    // Subscribed before any token is set, so the keeper sees the load's first status line.
    ASSERT_EQ(service_->Subscribe(keeper_), 0);
  }
  // Starts a load the way the application does on start-up: refresh token, then access token.
  void StartAuthorised() {
    Create();
    authorize_->SetRefreshToken(u"rt-0", 4);
    // The first page request is expected to carry this token as it is; the token endpoint is asked
    // only once the resource answers 401.
    authorize_->SetAccessToken(u"at-0", 4);
  }
  // Runs the deferred calls a load posts (its failure report, if any, and its end).
  void FinishLoad(size_t posts) {
    // A load that succeeds posts one call, its end, however many pages it had; one that fails
    // posts two, the error and the end. Waiting for too few could run the queue before the last
    // call is in it.
    ASSERT_TRUE(installed_.context.WaitForCalls(posts));
    installed_.context.RunDeferred();
  }
  // Clears the map first, so the result comes from this lookup alone. "absent" marks a contact
  // that was not delivered, which an empty list would not show clearly. Call it once the load's
  // own posts have run, or its wait for one call could be met by one of those.
  Lines Lookup(const std::u16string& id) {
    XCommon::Control* control = nullptr;
    keeper_->contacts.clear();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The test goes on
    // after a failure, hence the null check on control below.
    EXPECT_EQ(static_cast<XContactImp::Service*>(service_)->Lookup(id.data(), id.size(), keeper_, &control), 0);
    EXPECT_TRUE(installed_.context.WaitForCalls(1));
    installed_.context.RunDeferred();
    if (control) control->Release();
    auto it = keeper_->contacts.find(XCommonImp::ToUTF8(id.data(), id.size()));
    return it == keeper_->contacts.end() ? Lines{"absent"} : it->second;
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : web_.RequestsTo(kConnections)) out.push_back(r.target);
    return out;
  }

  InstalledContext installed_;
  WebStandIn web_;
  XContact::GoogleEndpoints endpoints_;
  XContact::Service* service_ = nullptr;
  XCommon::Authorize* authorize_ = nullptr;
  Keeper* keeper_ = nullptr;
};

// Covers the odd cases of the table. Of two names the last one is expected. A number without a
// type gives 8, and an unlisted type gives 4096 with its formattedType as the label. An address of
// an unlisted type gives 0. The second person has no resourceName, and the third has a number
// where a string belongs.
const char* kPageOne = R"({"connections":[
  {"resourceName":"people/c1",
   "names":[{"givenName":"First","familyName":"Entry","displayName":"First Entry"},
            {"givenName":"Ada","familyName":"Lovelace","displayName":"Ada Lovelace"}],
   "organizations":[{"name":"Analytical","title":"Engineer","type":"work"}],
   "phoneNumbers":[{"value":"+44 1632 960001","canonicalForm":"+441632960001","type":"workMobile"},
                   {"value":"555","type":"assistant","formattedType":"Assistant"},
                   {"value":"556"},
                   {"value":"557","type":"homeFax"}],
   "emailAddresses":[{"value":"ada@home.example","type":"home"},{"value":"ada@other.example","type":"other"},
                     {"value":"ada@none.example"}],
   "sipAddresses":[{"value":"sip:ada@work.example","type":"work"}],
   "addresses":[{"type":"home","streetAddress":"1 Road","city":"London","postalCode":"N1","region":"LDN",
                 "country":"UK"},{"type":"holiday","city":"Nice"}]},
  {"names":[{"givenName":"No","familyName":"Identifier"}]},
  {"resourceName":"people/c2","phoneNumbers":[{"value":42}]}
 ],"nextPageToken":"page+2/="})";

TEST_F(GoogleSource, PagesAndThePersonTable) {
  // One reply per page; the second has no nextPageToken, which ends the load.
  web_.Script(kConnections, {HttpReply::Make(200, "OK", kPageOne),
                             HttpReply::Make(200, "OK", R"({"connections":[{"resourceName":"people/c3",
                               "names":[{"displayName":"Third"}]}]})")});
  StartAuthorised();
  FinishLoad(1);
  EXPECT_EQ(keeper_->lines, (Lines{"status 1", "status 0"}));
  // The first request sends an empty pageToken. The second must send "page+2/=" percent-encoded,
  // as %2B, %2F and %3D, since a bare "+" in a query is commonly read as a space.
  EXPECT_EQ(Targets(), (std::vector<std::string>{
                           std::string(kConnections) + "?" + kPersonFields + "&pageToken=",
                           std::string(kConnections) + "?" + kPersonFields + "&pageToken=page%2B2%2F%3D",
                       }));
  EXPECT_TRUE(web_.RequestsTo("/oauth2/v3/token").empty()) << "a stored grant skips the code exchange";
  EXPECT_EQ(web_.RequestsTo(kConnections)[0].Header("Authorization"), "Bearer at-0");

  // Each list holds its records in the reverse of the JSON order: SIP addresses first, then
  // e-mail addresses, then numbers. Normalised numbers the reply lacks come from the context.
  EXPECT_EQ(Lookup(u"people/c1"), (Lines{
                                      "name Ada|Lovelace|Ada Lovelace",
                                      "info Analytical|Engineer",
                                      "phone 258:sip:ada@work.example:sip:ada@work.example:",
                                      "phone 4:ada@none.example:ada@none.example:",
                                      "phone 4:ada@other.example:ada@other.example:",
                                      "phone 5:ada@home.example:ada@home.example:",
                                      "phone 33:557:557:",
                                      "phone 8:556:556:",
                                      "phone 4096:555:555:Assistant",
                                      "phone 18:+44 1632 960001:+441632960001:",
                                      "address 0:|Nice|||",
                                      "address 1:1 Road|London|N1|LDN|UK",
                                  }));
  // A value that is no string reads as empty; no names or organisations give empty records.
  EXPECT_EQ(Lookup(u"people/c2"), (Lines{"name ||", "info |", "phone 8:::"}));
  EXPECT_EQ(Lookup(u"people/c3"), (Lines{"name ||Third", "info |"}));
  // The person without a resourceName is reported, yet does not end the page: people/c2 comes
  // after it and was found above.
  EXPECT_TRUE(installed_.context.Logged('E', "Invalid contact ID"));
}

// The tokens run A, B, A. The repeat is not of the token just before it, so comparing with the
// previous token alone would miss it and the load would go round for ever.
TEST_F(GoogleSource, RepeatedPageTokenEndsTheLoad) {
  web_.Script(kConnections,
              {HttpReply::Make(200, "OK", R"({"connections":[{"resourceName":"people/a"}],"nextPageToken":"A"})"),
               HttpReply::Make(200, "OK", R"({"connections":[{"resourceName":"people/b"}],"nextPageToken":"B"})"),
               HttpReply::Make(200, "OK", R"({"connections":[{"resourceName":"people/c"}],"nextPageToken":"A"})")});
  StartAuthorised();
  FinishLoad(1);
  // The requests carry the empty token, A and B; the third reply offers A again and no fourth
  // request follows.
  EXPECT_EQ(Targets().size(), 3u);
  // The repeat counts as a normal end, not a failure, and the last page's contact is kept, as the
  // lookup below shows.
  EXPECT_EQ(keeper_->lines, (Lines{"status 1", "status 0"}));
  bool logged = false;
  for (const auto& line : installed_.context.Lines()) {
    logged = logged || (line.level == 'W' && line.text.find("page token came again") != std::string::npos);
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(Lookup(u"people/c"), (Lines{"name ||", "info |"}));
}

// Each failure reaches the handlers once with its source error code; nothing is added.
TEST_F(GoogleSource, FailuresAndTheirErrorCodes) {
  // gets and renewals are the requests expected at the resource and at the token endpoint. They
  // bound the retries: in the second row the first 401 leads to one renewal and a second GET, and
  // the 401 to that one is reported as error 1 with no further renewal.
  struct Row {
    const char* name;
    std::vector<HttpReply> resource;
    std::vector<HttpReply> token;
    bool tokenUnreachable;
    Lines lines;
    size_t gets;
    size_t renewals;
  } rows[] = {
      {"renewal refused",
       {HttpReply::Make(401, "Unauthorized", "")},
       {WebStandIn::Json(400, R"({"error":"invalid_grant"})")},
       false,
       {"status 1", "error 1", "status 2"},
       1,
       1},
      {"resource refuses every renewed token",
       {HttpReply::Make(401, "Unauthorized", "")},
       {WebStandIn::Json(200, R"({"access_token":"at-new"})")},
       false,
       {"status 1", "error 1", "status 2"},
       2,
       1},
      {"token endpoint unreachable",
       {HttpReply::Make(401, "Unauthorized", "")},
       {},
       true,
       {"status 1", "error 3", "status 2"},
       1,
       0},
      {"server error after renewal",
       {HttpReply::Make(401, "Unauthorized", ""), HttpReply::Make(503, "Busy", "")},
       {WebStandIn::Json(200, R"({"access_token":"at-new"})")},
       false,
       {"status 1", "error 7", "status 2"},
       2,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh server for each row, so request counts start at zero and no scripted reply is left
    // over from the row before.
    WebStandIn web;
    ASSERT_TRUE(web.Ok());
    XContact::GoogleEndpoints endpoints{"", row.tokenUnreachable ? "https://127.0.0.1:1/token" : web.Url("/token"), "",
                                        web.Url("")};
    web.Script(kConnections, row.resource);
    if (!row.token.empty()) web.Script("/token", row.token);
    XContact::Service* service = nullptr;
    XCommon::Authorize* authorize = nullptr;
    ASSERT_EQ(XContact::CreateGoogle(u"c", 1, u"s", 1, 0, &service, &authorize, &endpoints), 0);
    auto* keeper = new Keeper;
    service->Subscribe(keeper);
    authorize->SetRefreshToken(u"rt", 2);
    authorize->SetAccessToken(u"at", 2);
    // Two posts for each row: the error report and the end of the load.
    FinishLoad(2);
    EXPECT_EQ(keeper->lines, row.lines);
    EXPECT_EQ(web.RequestsTo(kConnections).size(), row.gets);
    EXPECT_EQ(web.RequestsTo("/token").size(), row.renewals);
    // Released inside the loop, while this row's server still exists.
    service->Release();
    authorize->Release();
    keeper->Release();
  }
  struct Code {
    // The table agrees with the rows above: 401 gives 1, the unreachable endpoint gives 3 as 7
    // does here, and a server error gives 7. Note that 403 goes with the server errors and not
    // with 401.
    int32_t status, error;
  } codes[] = {{5, 2}, {6, 2}, {7, 3}, {400, 1}, {401, 1}, {28, 7}, {60, 7}, {500, 7}, {403, 7}};
  for (const Code& c : codes) EXPECT_EQ(XContactImp::Google::ErrorForStatus(c.status), c.error) << c.status;
}

TEST_F(GoogleSource, SignInAfterAFailureStartsOver) {
  // The replies are used in turn: the first code is refused and the second gets both tokens.
  web_.Script("/oauth2/v3/token", {WebStandIn::Json(400, R"({"error":"invalid_grant"})"),
                                   WebStandIn::Json(200, R"({"access_token":"at-1","refresh_token":"rt-1"})")});
  web_.Script(kConnections, {HttpReply::Make(200, "OK", R"({"connections":[{"resourceName":"people/x"}]})")});
  Create();
  XCommon::XString url;
  ASSERT_EQ(authorize_->GetAuthorizationUrl(u"http://127.0.0.1:5/", 19, &url), 0);
  authorize_->SetAuthorizationCode(u"bad", 3);
  FinishLoad(2);
  EXPECT_EQ(keeper_->lines, (Lines{"status 1", "error 1", "status 2"}));
  authorize_->SetAuthorizationCode(u"good", 4);
  FinishLoad(1);
  // The keeper's lines add up over both attempts. The second adds "status 0" alone, with no new
  // "status 1" after the failure.
  EXPECT_EQ(keeper_->lines, (Lines{"status 1", "error 1", "status 2", "status 0"}));
  XCommon::XString token;
  authorize_->GetRefreshToken(&token);
  // The refresh token from the second reply can be read back.
  EXPECT_EQ(Utf8(token), "rt-1");
  EXPECT_EQ(Lookup(u"people/x"), (Lines{"name ||", "info |"}));
}

TEST_F(GoogleSource, CreationRules) {
  XContact::Service* service = nullptr;
  XCommon::Authorize* authorize = nullptr;
  {
    // Takes the context away for one call to show that creation then gives -7, and puts it back
    // for the rest of the test.
    XCommon::Uninitialize(&installed_.context);
    EXPECT_EQ(XContact::CreateGoogle(u"c", 1, u"s", 1, 0, &service, &authorize), -7);
    XCommon::Initialize(&installed_.context);
  }
  // Any non-null value will do, so the fixture's own address stands in. It is not a service, and
  // the call has to be refused before anything uses it.
  XContact::Service* taken = reinterpret_cast<XContact::Service*>(this);
  EXPECT_EQ(XContact::CreateGoogle(u"c", 1, u"s", 1, 0, &taken, &authorize), -1);
  EXPECT_TRUE(installed_.context.Logged('E', "rpService should point to an empty pointer"));
  XCommon::Authorize* takenAuthorize = reinterpret_cast<XCommon::Authorize*>(this);
  EXPECT_EQ(XContact::CreateGoogle(u"c", 1, u"s", 1, 0, &service, &takenAuthorize), -1);
  EXPECT_TRUE(installed_.context.Logged('E', "rpAuthorize should point to an empty pointer"));
  // The service pointer was acceptable in the last call, but the refusal over the other one must
  // not leave a service behind in it.
  EXPECT_EQ(service, nullptr);
  // The public endpoints by default; the identifier arrives as UTF-16 and is sent as UTF-8.
  ASSERT_EQ(XContact::CreateGoogle(u"id\u00e9", 3, u"s", 1, 0, &service, &authorize), 0);
  XCommon::XString url;
  ASSERT_EQ(authorize->GetAuthorizationUrl(u"http://127.0.0.1:7/", 19, &url), 0);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix and
  // leaves open what follows client_id. The é is one UTF-16 unit, hence the length 3, but two
  // bytes in UTF-8, hence %C3%A9.
  EXPECT_EQ(XCommonImp::ToUTF8(url.data, url.length)
                .rfind("https://accounts.google.com/o/oauth2/auth?scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2F"
                       "contacts&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A7%2F&client_id=id%C3%A9&",
                       0),
            0u);
  int32_t bits = 0;
  service->GetCapabilities(&bits);
  EXPECT_EQ(bits, 33);
  XContact::Contact* contact = nullptr;
  // The source refuses to make contacts, so there is nothing to release here.
  EXPECT_EQ(service->CreateContact(&contact), -6);
  // These are the test's own objects, not the fixture's, so TearDown does not release them.
  service->Release();
  authorize->Release();
}

}  // namespace
