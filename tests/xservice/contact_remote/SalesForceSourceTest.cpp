// The Salesforce source against a TLS stand-in of the login host's token endpoint and an
// organisation's query API: the default field list, the first URL and "nextRecordsUrl", the
// instance URL from each token reply (restored tokens start without one), a repeated page
// ending the load, a field mapped twice, and the failures' error codes.
#include <gtest/gtest.h>

#include "../TestContext.h"
#include "../web/WebStandIn.h"
#include "ContactDump.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact_remote/SalesForce.h"

namespace {

using vorlan_test::HttpReply;
using Lines = std::vector<std::string>;

const char kQuery[] = "/services/data/v45.0/query";
const char kFields[] =
    "Email,Fax,FirstName,HomePhone,LastName,MailingCity,MailingCountry,MailingPostalCode,MailingStreet,MobilePhone,"
    "Name,Phone,Title";

class SalesForceSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Ok());
    endpoints_.token = web_.Url("/services/oauth2/token");
    keeper_ = new Keeper;
  }
  void TearDown() override {
    if (service_) service_->Release();
    if (authorize_) authorize_->Release();
    keeper_->Release();
  }
  void Create(const std::vector<XContact::SalesForceField>& fields = {}) {
    ASSERT_EQ(XContact::CreateSalesForce(u"client", 6, u"secret", 6, 0, &service_, fields.data(),
                                         static_cast<uint32_t>(fields.size()), &authorize_, &endpoints_),
              0);
    ASSERT_EQ(service_->Subscribe(keeper_), 0);
  }
  void FinishLoad(size_t posts) {
    ASSERT_TRUE(installed_.context.WaitForCalls(posts));
    installed_.context.RunDeferred();
  }
  Lines Lookup(const std::u16string& id) {
    XCommon::Control* control = nullptr;
    keeper_->contacts.clear();
    EXPECT_EQ(static_cast<XContactImp::Service*>(service_)->Lookup(id.data(), id.size(), keeper_, &control), 0);
    EXPECT_TRUE(installed_.context.WaitForCalls(1));
    installed_.context.RunDeferred();
    if (control) control->Release();
    auto it = keeper_->contacts.find(XCommonImp::ToUTF8(id.data(), id.size()));
    return it == keeper_->contacts.end() ? Lines{"absent"} : it->second;
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : web_.Requests())
      if (r.target.rfind(kQuery, 0) == 0) out.push_back(r.target);
    return out;
  }
  std::string Tokens(const std::string& instance) {
    return R"({"access_token":"at-sf","refresh_token":"rt-sf","instance_url":")" + instance + R"("})";
  }

  InstalledContext installed_;
  WebStandIn web_;
  XContact::SalesForceEndpoints endpoints_;
  XContact::Service* service_ = nullptr;
  XCommon::Authorize* authorize_ = nullptr;
  Keeper* keeper_ = nullptr;
};

TEST_F(SalesForceSource, SignInThenPagesByNextRecordsUrl) {
  web_.Script("/services/oauth2/token", {WebStandIn::Json(200, Tokens(web_.Url("")))});
  web_.Script(kQuery, {HttpReply::Make(200, "OK", R"({"totalSize":3,"done":false,
                         "nextRecordsUrl":"/services/data/v45.0/query/01g-2000","records":[
                         {"attributes":{"type":"Contact"},"Id":"003A","Name":"Ann Lee","FirstName":"Ann",
                          "LastName":"Lee","Title":"Buyer","Phone":null,"Email":"ann@example.org",
                          "MobilePhone":"+44 7700 900123","MailingCity":"Leeds","MailingCountry":"UK"},
                         {"Id":"003B","Name":"Bo","Phone":42}]})")});
  web_.Script("/services/data/v45.0/query/01g-2000",
              {HttpReply::Make(200, "OK", R"({"done":true,"records":[{"Id":"003C","LastName":"Cole"}]})")});
  Create();
  EXPECT_EQ(static_cast<XContactImp::SalesForce*>(service_)->FieldList(), kFields);
  XCommon::XString url;
  ASSERT_EQ(authorize_->GetAuthorizationUrl(u"http://127.0.0.1:9/", 19, &url), 0);
  EXPECT_EQ(XCommonImp::ToUTF8(url.data, url.length)
                .rfind("https://login.salesforce.com/services/oauth2/authorize?scope=refresh_token%20full"
                       "&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2F&client_id=client&",
                       0),
            0u);
  authorize_->SetAuthorizationCode(u"code", 4);
  FinishLoad(1);
  EXPECT_EQ(keeper_->lines, (Lines{"status 1", "status 0"}));
  std::vector<std::string> targets;
  for (const auto& r : web_.Requests()) targets.push_back(r.method + " " + r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "POST /services/oauth2/token",
                         std::string("GET ") + kQuery + "?q=SELECT+Id," + kFields + "+FROM+Contact",
                         "GET /services/data/v45.0/query/01g-2000",
                     }));
  EXPECT_EQ(web_.Requests()[1].Header("Authorization"), "Bearer at-sf");
  // A null "Phone" gives no work phone; "Email" a work mail; fields in byte order, each
  // record a head insert, so the list reads in reverse.
  EXPECT_EQ(Lookup(u"003A"), (Lines{"name Ann|Lee|Ann Lee", "info |Buyer", "phone 18:+44 7700 900123:+44 7700 900123:",
                                    "phone 6:ann@example.org:ann@example.org:", "address 2:|Leeds|||UK"}));
  EXPECT_EQ(Lookup(u"003B"), (Lines{"name ||Bo", "info |"}));
  EXPECT_EQ(Lookup(u"003C"), (Lines{"name |Cole|", "info |"}));
}

// Restored tokens: the instance URL comes only with a token reply, so the first request
// waits for the renewal; a reply without "instance_url" empties it and the load fails.
TEST_F(SalesForceSource, InstanceUrlOfRestoredTokens) {
  struct Row {
    const char* name;
    bool namesInstance;  // the renewal reply carries "instance_url"
    Lines lines;
    size_t queries;
  } rows[] = {
      {"renewal names the instance", true, {"status 1", "status 0"}, 1},
      {"renewal without instance_url", false, {"status 1", "error 1", "status 2"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WebStandIn web;
    ASSERT_TRUE(web.Ok());
    XContact::SalesForceEndpoints endpoints{"", web.Url("/services/oauth2/token")};
    web.Script("/services/oauth2/token",
               {WebStandIn::Json(200, row.namesInstance ? Tokens(web.Url("")) : R"({"access_token":"at-2"})")});
    web.Script(kQuery, {HttpReply::Make(200, "OK", R"({"records":[{"Id":"003Z","Name":"Zed"}]})")});
    XContact::Service* service = nullptr;
    XCommon::Authorize* authorize = nullptr;
    ASSERT_EQ(XContact::CreateSalesForce(u"c", 1, u"s", 1, 0, &service, nullptr, 0, &authorize, &endpoints), 0);
    auto* keeper = new Keeper;
    service->Subscribe(keeper);
    authorize->SetRefreshToken(u"rt", 2);
    authorize->SetAccessToken(u"at", 2);
    FinishLoad(row.lines.size() == 2 ? 1 : 2);
    EXPECT_EQ(keeper->lines, row.lines);
    EXPECT_EQ(web.RequestsTo("/services/oauth2/token").size(), 1u);
    EXPECT_EQ(web.RequestsTo(kQuery).size(), row.queries);
    service->Release();
    authorize->Release();
    keeper->Release();
  }
}

TEST_F(SalesForceSource, RepeatedPageEndsTheLoadAndRenewalRefusedIsError1) {
  web_.Script("/services/oauth2/token", {WebStandIn::Json(200, Tokens(web_.Url("")))});
  web_.Script(kQuery, {HttpReply::Make(200, "OK", R"({"nextRecordsUrl":"/services/data/v45.0/query/again",
                                                     "records":[{"Id":"003A"}]})")});
  web_.Script("/services/data/v45.0/query/again",
              {HttpReply::Make(200, "OK", R"({"nextRecordsUrl":"/services/data/v45.0/query/again",
                                              "records":[{"Id":"003B"}]})")});
  Create();
  authorize_->SetAuthorizationCode(u"code", 4);
  FinishLoad(1);
  EXPECT_EQ(Targets().size(), 2u) << "the first page and the named page, which names itself";
  EXPECT_EQ(keeper_->lines, (Lines{"status 1", "status 0"}));
  bool logged = false;
  for (const auto& line : installed_.context.Lines())
    logged = logged || line.text.find("records page came again") != std::string::npos;
  EXPECT_TRUE(logged);

  WebStandIn web;
  ASSERT_TRUE(web.Ok());
  XContact::SalesForceEndpoints endpoints{"", web.Url("/services/oauth2/token")};
  web.Script("/services/oauth2/token", {WebStandIn::Json(400, R"({"error":"invalid_grant"})")});
  XContact::Service* service = nullptr;
  XCommon::Authorize* authorize = nullptr;
  ASSERT_EQ(XContact::CreateSalesForce(u"c", 1, u"s", 1, 0, &service, nullptr, 0, &authorize, &endpoints), 0);
  auto* keeper = new Keeper;
  service->Subscribe(keeper);
  authorize->SetRefreshToken(u"rt", 2);
  authorize->SetAccessToken(u"at", 2);
  FinishLoad(2);
  EXPECT_EQ(keeper->lines, (Lines{"status 1", "error 1", "status 2"}));
  service->Release();
  authorize->Release();
  keeper->Release();
}

TEST_F(SalesForceSource, AFieldMappedTwiceIsQueriedOnceWithTheLaterProperty) {
  web_.Script("/services/oauth2/token", {WebStandIn::Json(200, Tokens(web_.Url("")))});
  web_.Script(kQuery, {HttpReply::Make(200, "OK", R"({"records":[{"Id":"003P","Phone":"0113 496 0000",
                                                     "Account":{"Name":"Acme"}}]})")});
  Create({{u"Phone", 5, XContact::kWorkPhone},
          {u"LastName", 8, XContact::kLastName},
          {u"Phone", 5, XContact::kHomePhone},
          {u"Account.Name", 12, XContact::kCompany}});
  EXPECT_EQ(static_cast<XContactImp::SalesForce*>(service_)->FieldList(), "Account.Name,LastName,Phone");
  authorize_->SetAuthorizationCode(u"code", 4);
  FinishLoad(1);
  EXPECT_EQ(Targets()[0], std::string(kQuery) + "?q=SELECT+Id,Account.Name,LastName,Phone+FROM+Contact");
  // The reply nests the account's name: a dotted field name finds nothing.
  EXPECT_EQ(Lookup(u"003P"), (Lines{"name ||", "info |", "phone 9:0113 496 0000:+441134960000:"}));
}

}  // namespace
