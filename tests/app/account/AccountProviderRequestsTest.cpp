// The provider requests against a provider stand-in of the test's own on 127.0.0.1: the
// balance and call-rate replies in their data objects and error records, the URL templates
// as the provider receives them, the call-quality rating that reports nothing, the URLs that
// are never fetched ("file:" and other schemes), the data objects' API, and the requests an
// account starts with its own credentials.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "AccountHTTPFixture.h"
#include "app/account/AccountBalance.h"
#include "app/account/AccountCallQualityRating.h"
#include "app/account/AccountCallRate.h"

namespace accounttest {
namespace {

class AccountProviderRequestsTest : public AccountHTTPTest {
 protected:
  // The request line the provider received for the one request since the last Forget.
  std::string Received() {
    const std::vector<HttpRequest> requests = provider_.Requests();
    provider_.Forget();
    return requests.size() == 1 ? requests[0].line : "requests: " + std::to_string(requests.size());
  }
  std::u16string Template(const std::string& pathAndQuery) { return UTF8ToU16(provider_.Url(pathAndQuery)); }
  template <class Fetcher>
  static void Fetch(Fetcher& fetcher) {
    ASSERT_TRUE(fetcher.Start());
    ASSERT_TRUE(fetcher.Join());
  }
  static std::string Error(const CDetailedError& e) {
    if (!e.IsError()) return "none";
    return std::to_string(e.cause.GetValue()) + "|" + U16ToUTF8(e.text.GetValue()) + "|" +
           std::to_string(static_cast<int>(e.layer.GetValue())) + "|" + std::to_string(e.layerCode.GetValue());
  }

  RecordingHttpServer provider_;
};

TEST_F(AccountProviderRequestsTest, BalanceReplies) {
  struct Row {
    int status;
    const char* body;
    const char* values;  // amount|currency|minutes
    const char* error;   // cause|text|layer|layer code, or none
    const char* logged;
  };
  const Row rows[] = {
      {200, "<options><amount>12.50</amount><currency>EUR</currency></options>", "12.50|EUR|", "none", nullptr},
      {200, "<OPTIONS><minutes>30</minutes></OPTIONS>", "||30", "none", nullptr},
      {200, "<options/>", "||", "none", nullptr},
      {200, "<error><amount>Unknown user</amount><currency>EUR</currency></error>", "Unknown user|EUR|",
       "111|Unknown user|16|7", "Account balance : Error from the server"},
      {200, "<Error/>", "||", "111||16|7", "Account balance : Error from the server"},
      {204, "", "||", "127|XML parsing error|16|9", "Account balance : Failed to process XML."},
      {200, "not a document", "||", "127|XML parsing error|16|9", "Account balance : Failed to process XML."},
      {200, "<balance><amount>1</amount></balance>", "||", "127|Invalid XML data|16|10",
       "Account balance : Invalid XML data."},
      {404, "<options><amount>1</amount></options>", "||", "127|HTTP error|12|404", "Account balance : HTTP error."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    provider_.Reply(row.status, row.body);
    CAccountBalance fetcher(phone, Template("/balance"), u"", u"", u"");
    Fetch(fetcher);
    const CAccountBalanceData& data = fetcher.GetData();
    EXPECT_EQ(U16ToUTF8(data.amount.GetValue()) + "|" + U16ToUTF8(data.currency.GetValue()) + "|" +
                  U16ToUTF8(data.minutes.GetValue()),
              row.values);
    EXPECT_EQ(Error(*data.error), row.error);
    if (row.logged) {
      EXPECT_TRUE(log_.Contains(row.logged));
    }
  }
  // Nothing listens: the transfer library's "could not connect".
  CAccountBalance unreachable(phone, u"http://127.0.0.1:1/balance", u"", u"", u"");
  Fetch(unreachable);
  EXPECT_EQ(Error(*unreachable.GetData().error), "127|HTTP error|12|7");
}

TEST_F(AccountProviderRequestsTest, BalanceURL) {
  struct Row {
    const char* path;  // the template's path and query
    const char16_t* user;
    const char16_t* password;
    const char16_t* currency;
    const char* line;
  };
  const Row rows[] = {
      {"/b?u=${USERNAME}&p=${PASSWORD}&c=${CURRENCY}", u"a b", u"", u"EUR", "GET /b?u=a%20b&p=&c=EUR HTTP/1.1"},
      {"/b?u=${USERNAME}&again=${USERNAME}", u"alice", u"x", u"", "GET /b?u=alice&again=alice HTTP/1.1"},
      // An inserted value never forms a placeholder, nor ends the part it stands in.
      {"/b?u=${USERNAME}&p=${PASSWORD}", u"${PASSWORD}", u"p/w,#&=", u"",
       "GET /b?u=%24%7BPASSWORD%7D&p=p%2Fw%2C%23%26%3D HTTP/1.1"},
      {"/b?u=${username}", u"alice", u"", u"", "GET /b?u=${username} HTTP/1.1"},
      {"/plain", u"alice", u"secret", u"EUR", "GET /plain HTTP/1.1"},
  };
  provider_.Reply(200, "<options/>");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    CAccountBalance fetcher(phone, Template(row.path), row.user, row.password, row.currency);
    Fetch(fetcher);
    EXPECT_EQ(Received(), row.line);
  }
}

TEST_F(AccountProviderRequestsTest, CallRate) {
  struct Row {
    const char* path;
    const char16_t* destination;
    const char16_t* currency;
    int status;
    const char* body;
    const char* line;
    const char* values;  // price|currency|destination
    const char* error;
  };
  const Row rows[] = {
      {"/r?d=${DESTINATION}&c=${CURRENCY}", u"+4930", u"EUR", 200,
       "<options><price>0.02</price><currency>EUR</currency><destination>other</destination></options>",
       "GET /r?d=%2B4930&c=EUR HTTP/1.1", "0.02|EUR|+4930", "none"},
      // A rate template carries no credentials: their placeholders stay as written.
      {"/r?u=${USERNAME}&p=${PASSWORD}&d=${DESTINATION}", u"100", u"", 200, "<options/>",
       "GET /r?u=${USERNAME}&p=${PASSWORD}&d=100 HTTP/1.1", "||100", "none"},
      {"/r", u"100", u"", 200, "<error><price>No route</price></error>", "GET /r HTTP/1.1", "No route||100",
       "111|No route|16|7"},
      {"/r", u"100", u"", 200, "<error/>", "GET /r HTTP/1.1", "||100", "111||16|7"},
      {"/r", u"100", u"", 200, "<rate/>", "GET /r HTTP/1.1", "||100", "127|Invalid XML data|16|10"},
      {"/r", u"100", u"", 503, "", "GET /r HTTP/1.1", "||100", "127|HTTP error|12|503"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    provider_.Reply(row.status, row.body);
    CAccountCallRate fetcher(phone, nullptr, Template(row.path), row.destination, row.currency);
    // Before the fetch: the destination asked for, nothing else.
    EXPECT_EQ(U16ToUTF8(fetcher.GetData().destination.GetValue()), U16ToUTF8(row.destination));
    EXPECT_TRUE(fetcher.GetData().price.GetValue().empty());
    Fetch(fetcher);
    EXPECT_EQ(Received(), row.line);
    const CAccountCallRateData& data = fetcher.GetData();
    EXPECT_EQ(U16ToUTF8(data.price.GetValue()) + "|" + U16ToUTF8(data.currency.GetValue()) + "|" +
                  U16ToUTF8(data.destination.GetValue()),
              row.values);
    EXPECT_EQ(Error(*data.error), row.error);
  }
  EXPECT_TRUE(log_.Contains("Account call rate : Error from the server"));
  EXPECT_TRUE(log_.Contains("Account call rate : HTTP error."));
}

TEST_F(AccountProviderRequestsTest, CallRateKeepsItsObject) {
  TWeakPtr<CDetailedError> weak;
  auto fetcher = std::make_unique<CAccountCallRate>(phone, nullptr, Template("/r"), u"1", u"");
  {
    TRefCountPtr<CDetailedError> kept = MakeCounted<CDetailedError>();
    weak = kept.Get();
    fetcher = std::make_unique<CAccountCallRate>(phone, kept.Get(), Template("/r"), u"1", u"");
  }
  EXPECT_TRUE(weak.IsAlive());
  fetcher.reset();
  EXPECT_FALSE(weak.IsAlive());
}

TEST_F(AccountProviderRequestsTest, CallQualityRating) {
  struct Row {
    const char* path;
    const char16_t* call;
    const char16_t* rating;
    int status;
    const char* line;
  };
  const Row rows[] = {
      {"/q?call=${CALL_IDENTIFIER}&rating=${RATING}", u"abc", u"5", 200, "GET /q?call=abc&rating=5 HTTP/1.1"},
      {"/q?call=${CALL_IDENTIFIER}&rating=${RATING}", u"a b@c", u"4+", 200, "GET /q?call=a%20b%40c&rating=4%2B HTTP/1.1"},
      {"/q/fixed", u"abc", u"5", 200, "GET /q/fixed HTTP/1.1"},
      // An error answer ends the request as normally as any other.
      {"/q?r=${RATING}", u"abc", u"1", 500, "GET /q?r=1 HTTP/1.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    provider_.Reply(row.status);
    CAccountCallQualityRating request(phone, Template(row.path), row.call, row.rating);
    Fetch(request);
    EXPECT_EQ(Received(), row.line);
  }
  CAccountCallQualityRating unreachable(phone, u"http://127.0.0.1:1/q", u"abc", u"5");
  Fetch(unreachable);
}

// libcurl would read a "file:" URL from the local disk: its content must never become a reply.
TEST_F(AccountProviderRequestsTest, OnlyHttpAndHttpsAreFetched) {
  TempDir dir;
  const std::string path = dir.path + "/reply.xml";
  {
    std::ofstream out(path);
    out << "<options><amount>from the disk</amount><price>from the disk</price></options>";
  }
  const std::u16string file = UTF8ToU16("file://" + path);
  CAccountBalance balance(phone, file, u"", u"", u"");
  Fetch(balance);
  EXPECT_TRUE(balance.GetData().amount.GetValue().empty());
  EXPECT_EQ(Error(*balance.GetData().error), "127|HTTP error|12|1");
  CAccountCallRate rate(phone, nullptr, file, u"1", u"");
  Fetch(rate);
  EXPECT_TRUE(rate.GetData().price.GetValue().empty());
  EXPECT_EQ(Error(*rate.GetData().error), "127|HTTP error|12|1");

  auto account = MakeCounted<CAccount>(phone);
  const size_t mark = log_.Lines().size();
  for (const std::u16string& url : {file, std::u16string(u"ftp://127.0.0.1/x"), std::u16string(u"/relative")}) {
    SCOPED_TRACE(U16ToUTF8(url));
    EXPECT_FALSE(account->StartBalanceRetrieval(url, u"", [](CAccountBalanceData&) { ADD_FAILURE(); }));
    EXPECT_FALSE(account->StartCallRateRetrieval(url, u"1", u"", [](CAccountCallRateData&) { ADD_FAILURE(); }));
    EXPECT_FALSE(account->SendCallQualityRating(url, u"abc", u"5"));
  }
  // Refused before any thread started.
  const auto lines = log_.Lines();
  for (size_t i = mark; i < lines.size(); ++i) EXPECT_EQ(lines[i].text.find("Starting thread"), std::string::npos);
}

TEST_F(AccountProviderRequestsTest, DataObjectsAreReadOnly) {
  RecordingProvider api;
  auto balance = MakeCounted<CAccountBalanceData>(u"12.50", u"EUR", u"30");
  auto rate = MakeCounted<CAccountCallRateData>(u"0.02", u"USD", u"+1");
  struct Row {
    CAPIObject* object;
    const char16_t* name;
    const char* value;
  };
  const Row rows[] = {
      {balance.Get(), u"amount", "12.50"}, {balance.Get(), u"currency", "EUR"}, {balance.Get(), u"minutes", "30"},
      {rate.Get(), u"price", "0.02"},      {rate.Get(), u"currency", "USD"},    {rate.Get(), u"destination", "+1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.name));
    auto [read, value] = api.Get(*row.object, row.name);
    EXPECT_TRUE(read);
    EXPECT_EQ(value.GetType(), CVariant::STRING);
    EXPECT_EQ(U16ToUTF8(value.GetText()), row.value);
    EXPECT_FALSE(api.Set(*row.object, row.name, CVariant(u"changed")));
    EXPECT_EQ(U16ToUTF8(api.Get(*row.object, row.name).second.GetText()), row.value);
  }
  for (CAPIObject* object : {static_cast<CAPIObject*>(balance.Get()), static_cast<CAPIObject*>(rate.Get())}) {
    const CVariant first = api.Get(*object, u"error").second;
    EXPECT_EQ(first.GetType(), CVariant::SCRIPTOBJECT);
    EXPECT_EQ(first.GetObject().Get(), api.Get(*object, u"error").second.GetObject().Get());
    EXPECT_FALSE(api.Set(*object, u"error", CVariant(u"x")));
  }
  // Reset: every balance text empties; of the rate only the price.
  balance->Reset();
  rate->Reset();
  EXPECT_TRUE(balance->amount.GetValue().empty() && balance->currency.GetValue().empty() &&
              balance->minutes.GetValue().empty());
  EXPECT_EQ(U16ToUTF8(rate->price.GetValue() + u"|" + rate->currency.GetValue() + u"|" + rate->destination.GetValue()),
            "|USD|+1");
}

TEST_F(AccountProviderRequestsTest, AccountStartsRequestsWithItsCredentials) {
  auto account = MakeCounted<CAccount>(phone);
  account->username = CPropertyString(u"a b");
  account->password = CPropertyPassword(u"p/w");

  provider_.Reply(200, "<options><amount>7</amount><currency>EUR</currency></options>");
  std::string amount;
  ASSERT_TRUE(account->StartBalanceRetrieval(Template("/b?u=${USERNAME}&p=${PASSWORD}&c=${CURRENCY}"), u"EUR",
                                             [&](CAccountBalanceData& data) { amount = U16ToUTF8(data.amount.GetValue()); }));
  EXPECT_TRUE(RunCompletionsUntil([&] { return !amount.empty(); }));
  EXPECT_EQ(amount, "7");
  EXPECT_EQ(Received(), "GET /b?u=a%20b&p=p%2Fw&c=EUR HTTP/1.1");
  // The transfer's log line leaves the query, and with it the password, out.
  EXPECT_FALSE(log_.Contains("p%2Fw"));
  EXPECT_TRUE(log_.Contains("GET " + provider_.Url("/b")));

  provider_.Reply(200, "<options><price>0.10</price></options>");
  std::string price;
  ASSERT_TRUE(account->StartCallRateRetrieval(Template("/r?d=${DESTINATION}"), u"+49", u"EUR",
                                              [&](CAccountCallRateData& data) {
                                                price = U16ToUTF8(data.price.GetValue() + u"|" + data.destination.GetValue());
                                              }));
  EXPECT_TRUE(RunCompletionsUntil([&] { return !price.empty(); }));
  EXPECT_EQ(price, "0.10|+49");
  EXPECT_EQ(Received(), "GET /r?d=%2B49 HTTP/1.1");

  provider_.Reply(204);
  bool sent = false;
  ASSERT_TRUE(account->SendCallQualityRating(Template("/q?c=${CALL_IDENTIFIER}&r=${RATING}"), u"call-1", u"5",
                                             [&] { sent = true; }));
  EXPECT_TRUE(RunCompletionsUntil([&] { return sent; }));
  EXPECT_EQ(Received(), "GET /q?c=call-1&r=5 HTTP/1.1");
}

}  // namespace
}  // namespace accounttest
