// The asynchronous HTTP request against a loopback server of the test's own: what a GET and
// a POST send, the result codes and bodies the "http-request" callback reports to every
// provider, and the requests that send nothing (another method, a URL that is not http or
// https).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/HTTPRequestAsync.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppThread.h"
#include "app/framework/LoopbackHttpServer.h"
#include "app/framework/TextConvert.h"

namespace {

void WriteFileForTest(const std::string& path) {
  std::ofstream out(path);
  out << "the user's own file";
}

// Records "http-request" callbacks by request id; fired on the application thread.
class CallbackRecorder : public IAPIProvider {
 public:
  struct NoBinding : IAPIBindingBase {};
  struct Outcome {
    std::string url;
    int64_t code = 0;
    std::string body;
  };
  IAPIBindingBase* CreateBinding(CAPIClass*, CAPIObject*) override { return new NoBinding; }
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind != eAPICallbackHttpRequest || args.size() != 4) return true;
    received_.insert({args[0].GetLong(), {U16ToUTF8(args[1].GetText()), args[2].GetLong(), U16ToUTF8(args[3].GetText())}});
    return true;
  }
  bool ExecuteCallback(const CVariant&, const std::vector<CVariant>&) override { return true; }
  void SetRootObject(IPhoneBase*) override {}

  bool Wait(int64_t id, Outcome& out) {
    const bool arrived = WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return received_.count(id) > 0;
        },
        std::chrono::seconds(60));
    if (!arrived) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    out = received_.find(id)->second;
    return true;
  }
  size_t Count(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.count(id);
  }

 private:
  std::mutex mutex_;
  std::multimap<int64_t, Outcome> received_;
};

// The process's scheduler driven by a stand-in application thread, with two providers.
class HTTPRequestAsyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CTimerScheduler& scheduler = CAPIProviderManager::GetInstance().GetScheduler();
    {
      std::lock_guard<std::mutex> lock(AppMutex());
      App() = std::make_unique<AppThread>(scheduler);
    }
    ASSERT_TRUE(scheduler.Start([] {
      std::lock_guard<std::mutex> lock(AppMutex());
      return App() ? App()->Poke() : false;
    }));
    CAPIProviderManager::GetInstance().AddProvider(&First());
    CAPIProviderManager::GetInstance().AddProvider(&Second());
  }
  static void TearDownTestSuite() {
    CAPIProviderManager::GetInstance().RemoveProvider(&First());
    CAPIProviderManager::GetInstance().RemoveProvider(&Second());
    std::lock_guard<std::mutex> lock(AppMutex());
    App().reset();
  }
  static std::mutex& AppMutex() {
    static std::mutex m;
    return m;
  }
  static std::unique_ptr<AppThread>& App() {
    static std::unique_ptr<AppThread> app;
    return app;
  }
  static CallbackRecorder& First() {
    static CallbackRecorder r;
    return r;
  }
  static CallbackRecorder& Second() {
    static CallbackRecorder r;
    return r;
  }
  static int64_t NextId() {
    static int64_t id = 1000;
    return ++id;
  }

  // Starts a request and waits for its callback on the first provider.
  CallbackRecorder::Outcome Run(int32_t method, const std::string& url, const std::u16string& data,
                                int64_t id = NextId()) {
    CallbackRecorder::Outcome out;
    EXPECT_TRUE(CHTTPRequestAsync::Launch(id, method, UTF8ToU16(url), data));
    EXPECT_TRUE(First().Wait(id, out)) << url;
    return out;
  }

  std::mutex seenMutex_;
  std::vector<HttpRequest> seen_;
  LoopbackHttpServer server_{[this](const HttpRequest& request) {
    {
      std::lock_guard<std::mutex> lock(seenMutex_);
      seen_.push_back(request);
    }
    if (request.path.rfind("/empty", 0) == 0) return HttpResponse{204, "", {}};
    if (request.path.rfind("/missing", 0) == 0) return HttpResponse{404, "no such page", {}};
    if (request.path.rfind("/nul", 0) == 0) return HttpResponse{200, std::string("before\0after", 12), {}};
    if (request.path.rfind("/latin1", 0) == 0) return HttpResponse{200, "caf\xE9", {}};
    return HttpResponse{200, "hello \xC3\xA9", {}};
  }};
  HttpRequest Last() {
    std::lock_guard<std::mutex> lock(seenMutex_);
    return seen_.empty() ? HttpRequest{} : seen_.back();
  }
  size_t Seen() {
    std::lock_guard<std::mutex> lock(seenMutex_);
    return seen_.size();
  }
};

TEST_F(HTTPRequestAsyncTest, GetAppendsTheEncodedDataAsOneItem) {
  struct Row {
    std::string path;
    std::u16string data;
    std::string sent;
  } rows[] = {
      {"/page", u"", "/page"},
      {"/page", u"a b=c&d~\u00e9,-./_Z9", "/page?a%20b%3Dc%26d%7E%C3%A9,-./_Z9"},
      {"/page?x=1", u"k v", "/page?x=1&k%20v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    const int64_t id = NextId();
    const CallbackRecorder::Outcome out = Run(CHTTPRequestAsync::kGet, server_.Url(row.path), row.data, id);
    EXPECT_EQ(Last().method, "GET");
    EXPECT_EQ(Last().path, row.sent);
    EXPECT_EQ(out.url, server_.Url(row.path));  // the URL as the client gave it
    EXPECT_EQ(out.code, 200);
    EXPECT_EQ(out.body, "hello \xC3\xA9");
    // Every provider receives every answer.
    CallbackRecorder::Outcome second;
    ASSERT_TRUE(Second().Wait(id, second));
    EXPECT_EQ(second.body, out.body);
    EXPECT_EQ(First().Count(id), 1u);
  }
}

TEST_F(HTTPRequestAsyncTest, PostSendsTheDataUnencodedWithTheFormContentType) {
  for (const std::u16string& data : {std::u16string(u"a b=c&\u00e9"), std::u16string()}) {
    const CallbackRecorder::Outcome out = Run(CHTTPRequestAsync::kPost, server_.Url("/form?q=1"), data);
    const HttpRequest request = Last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/form?q=1");
    EXPECT_EQ(request.body, U16ToUTF8(data));
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.headers.count("authorization"), 0u);
    EXPECT_EQ(out.code, 200);
  }
}

TEST_F(HTTPRequestAsyncTest, ResultCodesAndBodies) {
  struct Row {
    std::string path;
    int64_t code;
    std::string body;
  } rows[] = {
      {"/empty", 200, ""},                 // 204 is reported as 200
      {"/missing", 404, "no such page"},   // the server's page comes along
      {"/nul", 200, "before"},             // cut at the NUL byte
      {"/latin1", 200, "caf\xEF\xBF\xBD"},  // a byte that is not UTF-8 becomes U+FFFD
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const CallbackRecorder::Outcome out = Run(CHTTPRequestAsync::kGet, server_.Url(row.path), u"");
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.body, row.body);
  }
  // Nobody listens on a closed port: libcurl's code, no body.
  int closedPort = 0;
  {
    LoopbackHttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
    closedPort = gone.Port();
  }
  const CallbackRecorder::Outcome out =
      Run(CHTTPRequestAsync::kGet, "http://127.0.0.1:" + std::to_string(closedPort) + "/", u"");
  EXPECT_GT(out.code, 0);
  EXPECT_LT(out.code, 100);
  EXPECT_EQ(out.body, "");
}

TEST_F(HTTPRequestAsyncTest, RequestIdsAreEchoedUnchanged) {
  for (const int64_t id : {int64_t{-1}, int64_t{1} << 40}) {
    const CallbackRecorder::Outcome out = Run(CHTTPRequestAsync::kGet, server_.Url("/"), u"", id);
    EXPECT_EQ(out.code, 200);
  }
}

// Another method or a URL of another scheme sends nothing and still answers once, with a
// code that says nothing was sent.
TEST_F(HTTPRequestAsyncTest, WhatSendsNothing) {
  const std::string secret = ::testing::TempDir() + "secret.txt";
  WriteFileForTest(secret);
  struct Row {
    int32_t method;
    std::string url;
  } rows[] = {
      {2, server_.Url("/page")},
      {-1, server_.Url("/page")},
      {CHTTPRequestAsync::kGet, "file://" + secret},
      {CHTTPRequestAsync::kPost, "FILE://" + secret},
      {CHTTPRequestAsync::kGet, "ftp://127.0.0.1/"},
      {CHTTPRequestAsync::kGet, "httpx://127.0.0.1/"},
  };
  const size_t before = Seen();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const CallbackRecorder::Outcome out = Run(row.method, row.url, u"");
    EXPECT_EQ(out.code, CHTTPRequestAsync::kNotSent);
    EXPECT_EQ(out.body, "");
  }
  EXPECT_EQ(Seen(), before);
  // Both schemes that are fetched, in any letter case.
  EXPECT_TRUE(CHTTPRequestAsync::IsAllowedURL(u"HTTPS://example.org/"));
  EXPECT_TRUE(CHTTPRequestAsync::IsAllowedURL(u"Http://example.org/"));
  EXPECT_FALSE(CHTTPRequestAsync::IsAllowedURL(u"http:/example.org/"));
}

TEST_F(HTTPRequestAsyncTest, SeveralRequestsEachAnswerOnce) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(NextId());
    ASSERT_TRUE(CHTTPRequestAsync::Launch(ids.back(), CHTTPRequestAsync::kGet, UTF8ToU16(server_.Url("/")), u""));
  }
  for (const int64_t id : ids) {
    CallbackRecorder::Outcome out;
    ASSERT_TRUE(First().Wait(id, out));
    EXPECT_EQ(out.code, 200);
  }
  for (const int64_t id : ids) EXPECT_EQ(First().Count(id), 1u);
}

}  // namespace
