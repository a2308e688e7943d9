// HTTP transfers against a loopback server: methods, status mapping, authentication modes,
// redirects, reply documents, progress and cancel, and what reaches the log.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <sstream>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "app/framework/EngineServices.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/Tools.h"
#include "app/framework/UpDown.h"

namespace {

// "user:pa:ss" in base64.
constexpr char kBasic[] = "Basic dXNlcjpwYTpzcw==";

HttpResponse Route(const HttpRequest& r) {
  HttpResponse res;
  const std::string p = r.path.substr(0, r.path.find('?'));
  if (p == "/text") {
    res.body = "hello \xC3\xA9";
  } else if (p.rfind("/status/", 0) == 0) {
    res.status = std::stoi(p.substr(8));
    res.body = "status page";
  } else if (p == "/echo") {
    auto ct = r.headers.find("content-type");
    res.body = r.method + " [" + r.body + "] " + (ct == r.headers.end() ? "-" : ct->second);
  } else if (p == "/basic") {
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != kBasic) {
      res.status = 401;
      res.headers["WWW-Authenticate"] = "Basic realm=\"test\"";
    } else {
      res.body = "welcome";
    }
  } else if (p == "/anyauth") {
    auto auth = r.headers.find("authorization");
    res.body = auth == r.headers.end() ? "none" : auth->second;
  } else if (p.rfind("/redirect/", 0) == 0) {
    int n = std::stoi(p.substr(10));
    if (n > 0) {
      res.status = 302;
      res.headers["Location"] = "/redirect/" + std::to_string(n - 1);
    } else {
      res.body = "done";
    }
  } else if (p == "/xml") {
    res.body = "<?xml version=\"1.0\"?><reply><a>1</a></reply>";
  } else if (p == "/big") {
    res.body.assign(4 * 1024 * 1024, 'z');
  } else {
    res.status = 404;
  }
  return res;
}

class Progress : public CUpDownProgressHandler {
 public:
  explicit Progress(uint64_t cancelAfter = UINT64_MAX) : cancelAfter_(cancelAfter) {}
  int OnProgress(uint64_t now, uint64_t total) override {
    ++calls;
    if (cancelRequested.load()) ++callsAfterCancel;
    last = now;
    lastTotal = total;
    if (now >= cancelAfter_) cancelRequested = true;
    return 0;
  }
  int calls = 0;
  int callsAfterCancel = 0;
  uint64_t last = 0, lastTotal = 0;

 private:
  uint64_t cancelAfter_;
};

class HttpTransferTest : public ::testing::Test {
 protected:
  std::u16string U(const std::string& path) { return UTF8ToU16(server.Url(path)); }
  LoopbackHttpServer server{Route};
};

TEST_F(HttpTransferTest, MethodsAndBodies) {
  struct Row {
    const char* name;
    std::function<int64_t(CUpDown&, std::ostream*, std::istream*)> run;
    std::string expected;
  } rows[] = {
      {"GET", [&](CUpDown& u, std::ostream* o, std::istream*) { return u.Get(U("/echo"), o, u"", u"", 0); }, "GET [] -"},
      {"POST", [&](CUpDown& u, std::ostream* o, std::istream* i) { return u.Post(U("/echo"), o, i, u"text/plain", u"", u"", 0); },
       "POST [payload \xC3\xA9] text/plain"},
      {"PUT", [&](CUpDown& u, std::ostream* o, std::istream* i) { return u.Put(U("/echo"), o, i, u"application/json", u"", u"", 0); },
       "PUT [payload \xC3\xA9] application/json"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    CUpDown transfer(nullptr);
    std::ostringstream out;
    std::istringstream in("payload \xC3\xA9");
    EXPECT_EQ(r.run(transfer, &out, &in), 200);
    EXPECT_EQ(out.str(), r.expected);
  }
  CUpDown del(nullptr);
  EXPECT_EQ(del.Delete(U("/echo"), u"", u"", 0), 200);
  CUpDown noSink(nullptr);
  EXPECT_EQ(noSink.Get(U("/text"), nullptr, u"", u"", 0), 200);
}

TEST_F(HttpTransferTest, StatusMapping) {
  struct Row {
    const char* path;
    int64_t result;
  } rows[] = {{"/status/201", 200}, {"/status/204", 200}, {"/status/404", 404}, {"/status/500", 500},
              {"/status/304", 304}, {"/redirect/5", 200}, {"/redirect/6", 47}};
  for (const Row& r : rows) {
    CUpDown transfer(nullptr);
    std::ostringstream out;
    EXPECT_EQ(transfer.Get(U(r.path), &out, u"", u"", 0), r.result) << r.path;
  }
  CUpDown unreachable(nullptr);
  int64_t r = unreachable.Get(u"http://127.0.0.1:1/x", nullptr, u"", u"", 0);
  EXPECT_EQ(r, 7);
}

TEST_F(HttpTransferTest, AuthenticationModes) {
  struct Row {
    int authMode;
    const char16_t* user;
    const char16_t* password;
    int64_t result;
  } rows[] = {{0, u"user", u"pa:ss", 200}, {2, u"user", u"pa:ss", 200}, {1, u"user", u"pa:ss", 401},
              {0, u"user", u"wrong", 401}, {0, u"", u"", 401}};
  for (const Row& r : rows) {
    CUpDown transfer(nullptr);
    std::ostringstream out;
    EXPECT_EQ(transfer.Get(U("/basic"), &out, r.user, r.password, r.authMode), r.result) << r.authMode;
  }
  CUpDown emptyPassword(nullptr);
  std::ostringstream out;
  EXPECT_EQ(emptyPassword.Get(U("/anyauth"), &out, u"me", u"", 2), 200);
  EXPECT_EQ(out.str(), "Basic bWU6");  // the user and a colon
}

TEST_F(HttpTransferTest, ReplyDocumentsAndRequestDocuments) {
  CXMLParser reply;
  CUpDown get(nullptr);
  EXPECT_EQ(get.Get(U("/xml"), reply, u"", u"", 0), 200);
  ASSERT_NE(reply.GetRootElement(), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.GetRootElement()->name), "reply");

  CXMLParser untouched;
  CUpDown missing(nullptr);
  EXPECT_EQ(missing.Get(U("/status/404"), untouched, u"", u"", 0), 404);
  EXPECT_EQ(untouched.GetRootElement(), nullptr);

  CJSONParser request;
  std::istringstream json("{\"id\": 1}");
  ASSERT_TRUE(request.Load(json));
  CXMLParser echoed;
  CUpDown post(nullptr);
  EXPECT_EQ(post.Post(U("/echo"), echoed, request, u"application/json", u"", u"", 0), 200);
}

TEST_F(HttpTransferTest, BodyStreamInFailedStateSendsNothing) {
  LogCapture log;
  CUpDown transfer(nullptr);
  std::istringstream broken("x");
  broken.setstate(std::ios::failbit);
  EXPECT_EQ(transfer.Post(U("/echo"), nullptr, &broken, u"", u"", u"", 0), -2);
  EXPECT_TRUE(log.Contains("GetRemainingSize() has thrown"));
  EXPECT_FALSE(log.Contains("HTTP error"));
}

TEST_F(HttpTransferTest, ProgressAndCancel) {
  Progress watch;
  {
    CUpDown transfer(&watch);
    std::ostringstream out;
    EXPECT_EQ(transfer.Get(U("/big"), &out, u"", u"", 0), 200);
    EXPECT_EQ(out.str().size(), 4u * 1024 * 1024);
  }
  EXPECT_GT(watch.calls, 0);
  EXPECT_EQ(watch.last, 4u * 1024 * 1024);
  EXPECT_EQ(watch.lastTotal, 4u * 1024 * 1024);

  Progress cancelling(1);
  CUpDown transfer(&cancelling);
  std::ostringstream out;
  EXPECT_EQ(transfer.Get(U("/big"), &out, u"", u"", 0), 23);
  EXPECT_LT(out.str().size(), 4u * 1024 * 1024);
  EXPECT_EQ(cancelling.callsAfterCancel, 0);
}

TEST_F(HttpTransferTest, LogShowsNeitherQueryNorCredentials) {
  LogCapture log;
  FrameworkEngineTable table;
  table.proxyGetForUrl = [](const char*, char*, int, int*) { return -4; };
  SetFrameworkEngine(&table);
  CUpDown transfer(nullptr);
  std::string url = "http://user:pa%3Ass@127.0.0.1:" + std::to_string(server.Port()) + "/basic?token=SECRETTOKEN";
  EXPECT_EQ(transfer.Get(UTF8ToU16(url), nullptr, u"", u"", 0), 200);
  SetFrameworkEngine(nullptr);
  EXPECT_TRUE(log.Contains("GET http://127.0.0.1:" + std::to_string(server.Port()) + "/basic"));
  EXPECT_TRUE(log.Contains("Failed to get proxy configuration."));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find("SECRETTOKEN"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("pa%3Ass"), std::string::npos) << line.text;
  }
  EXPECT_EQ(CUpDown::UrlForLog("https://a:b@h/p?q"), "https://h/p");
  EXPECT_EQ(CUpDown::UrlForLog("https://h/p@x?q"), "https://h/p@x");
}

TEST_F(HttpTransferTest, RedirectsKeepCredentialsOffPlainHttpAfterHttps) {
  EXPECT_STREQ(CUpDown::RedirectProtocols("https://h/p", true), "https");
  EXPECT_STREQ(CUpDown::RedirectProtocols("HTTPS://h/p", true), "https");
  EXPECT_STREQ(CUpDown::RedirectProtocols("https://h/p", false), "http,https");
  EXPECT_STREQ(CUpDown::RedirectProtocols("http://h/p", true), "http,https");
  // Plain http redirects with credentials still work.
  CUpDown transfer(nullptr);
  std::ostringstream out;
  EXPECT_EQ(transfer.Get(U("/redirect/2"), &out, u"user", u"pa:ss", 0), 200);
  EXPECT_EQ(out.str(), "done");
}

TEST_F(HttpTransferTest, DownloadTextReportsErrorStatusAsFailure) {
  int64_t result = 0;
  EXPECT_EQ(DownloadText(U("/text"), u"", u"", &result), u"hello \u00e9");
  EXPECT_EQ(result, 200);
  EXPECT_EQ(DownloadText(U("/status/404"), u"", u"", &result), u"");
  EXPECT_EQ(result, 404);
  EXPECT_EQ(DownloadText(u"http://127.0.0.1:1/", u"", u""), u"");
}

}  // namespace

// A destination that stops taking bytes (a full disk) fails the transfer with libcurl's write
// error, rather than passing a cut-short body for a complete one.
TEST_F(HttpTransferTest, ADestinationThatFailsEndsTheTransfer) {
  class Full : public std::streambuf {
   protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } full;
  std::ostream out(&full);
  CUpDown transfer(nullptr);
  EXPECT_EQ(transfer.Get(U("/text"), &out, u"", u"", 0), 23);  // CURLE_WRITE_ERROR
}
