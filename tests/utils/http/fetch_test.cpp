// Tests of the fetch manager and fetch requests: operations by id, URL parameters,
// multipart bodies (checked byte for byte by a loopback server), outcomes as handler calls,
// truncated bodies as failures, release of finished requests, and what reaches the log.
#include "utils/http/fetch_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <unistd.h>

#include "utils/http/http_test_support.h"
#include "utils/http/test_server.h"
#include "peer/temp_folder.h"

using qtx::utils::FetchManager;
using qtx::utils::FetchRequest;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::TestHttpServer;

namespace {

class RecordingFetchHandler : public qtx::utils::FetchHandler {
 public:
  int OnProgress(uint64_t id, uint64_t user, int progress, int transferred) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.emplace_back(progress, transferred);
    return 0;
  }
  void OnHeader(uint64_t id, uint64_t user, const std::string& name, const std::string& value) override {
    Add("header " + name + "=" + value, id, user);
  }
  void OnBody(uint64_t id, uint64_t user, const std::string& type, const std::string& body) override {
    Add("body " + type + " " + body, id, user);
  }
  int OnComplete(uint64_t id, uint64_t user, int result, int code) override {
    Add("complete " + std::to_string(result) + " " + std::to_string(code), id, user);
    return 0;
  }
  bool WaitComplete() {
    return vorlan_test::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return !calls_.empty() && calls_.back().rfind("complete", 0) == 0;
    });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::pair<int, int>> Progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  uint64_t lastId = 0;
  uint64_t lastUser = 0;

 private:
  void Add(std::string call, uint64_t id, uint64_t user) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    lastId = id;
    lastUser = user;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<int, int>> progress_;
};

class Fetch : public ::testing::Test {
 protected:
  uint64_t Create(const std::string& url, int method = 1) {
    uint64_t id = 0;
    EXPECT_EQ(manager_.FetchCreate(method, url.c_str(), false, &handler_, 77, &id), 0);
    return id;
  }
  FetchManager& manager_ = FetchManager::GetInstance();
  RecordingFetchHandler handler_;
};

TEST_F(Fetch, IdsDifferAndUnknownIdsAreRefused) {
  uint64_t a = Create("http://127.0.0.1:1/a");
  uint64_t b = Create("http://127.0.0.1:1/b");
  EXPECT_NE(a, b);
  EXPECT_GE(b, a + 1);
  const uint64_t unknown = b + 1000000;
  vorlan_test::ClearLoggedLines();
  EXPECT_EQ(manager_.FetchStart(unknown), -2);
  EXPECT_EQ(manager_.FetchCancel(unknown), -2);
  EXPECT_EQ(manager_.AddHeader(unknown, "a", "b"), -2);
  EXPECT_EQ(manager_.SetBody(unknown, "t", "b", 1), -2);
  EXPECT_EQ(manager_.AddFormField(unknown, "a", 0, "b", 0, ""), -2);
  EXPECT_EQ(manager_.AddFormFile(unknown, "a", 0, "b", 0, "", "/nonexistent"), -2);
  EXPECT_TRUE(vorlan_test::LogContains("GetFetchRequest: FetchRequest " + qtx::utils::IdText(unknown) +
                                       " does not exists"));
  EXPECT_TRUE(handler_.Calls().empty());
}

TEST_F(Fetch, NullAndNegativeArgumentsAreBadArguments) {
  uint64_t id = Create("http://127.0.0.1:1/");
  uint64_t out;
  EXPECT_EQ(manager_.FetchCreate(1, nullptr, false, &handler_, 0, &out), -1);
  EXPECT_EQ(manager_.AddHeader(id, nullptr, "v"), -1);
  EXPECT_EQ(manager_.SetBody(id, "t", nullptr, 3), -1);
  EXPECT_EQ(manager_.SetBody(id, "t", "abc", -1), -1);
  EXPECT_EQ(manager_.AddFormField(id, "n", -1, "v", 0, ""), -1);
  EXPECT_EQ(manager_.AddFormFileDirect(id, "n", 0, "f", 0, "", nullptr, 4), -1);
}

TEST_F(Fetch, UrlParameters) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://h/p", {{"q", "a b"}}, "http://h/p?q=a+b"},
      {"http://h/p", {{"q", "a b"}, {"r", "1/2"}}, "http://h/p?q=a+b&r=1/2"},
      {"http://h/p?", {{"q", "1"}}, "http://h/p?q=1"},
      {"http://h/p?x=1&", {{"q", "&="}}, "http://h/p?x=1&q=%26="},
  };
  for (const auto& c : cases) {
    uint64_t id = Create(c.url);
    for (const auto& [n, v] : c.params) EXPECT_EQ(manager_.AddUrlParam(id, n.c_str(), v.c_str()), 0);
    EXPECT_EQ(manager_.GetFetchRequest(id)->GetUrl(), c.expected);
  }
}

TEST_F(Fetch, RawBodyAndFormPartsExcludeEachOther) {
  uint64_t raw = Create("http://127.0.0.1:1/", 2);
  EXPECT_EQ(manager_.SetBody(raw, "application/json", "{}", 2), 0);
  EXPECT_EQ(manager_.AddFormField(raw, "a", 0, "1", 0, ""), -6);
  EXPECT_EQ(manager_.AddFormFileDirect(raw, "a", 0, "", 0, "", "x", 1), -6);
  uint64_t form = Create("http://127.0.0.1:1/", 2);
  EXPECT_EQ(manager_.AddFormField(form, "a", 0, "1", 0, ""), 0);
  EXPECT_EQ(manager_.SetBody(form, "application/json", "{}", 2), -6);
}

TEST_F(Fetch, MissingFileAddsNothing) {
  uint64_t id = Create("http://127.0.0.1:1/", 2);
  vorlan_test::ClearLoggedLines();
  EXPECT_EQ(manager_.AddFormFile(id, "f", 0, "shown.txt", 0, "", "/nonexistent/dir/file"), -2);
  EXPECT_TRUE(vorlan_test::LogContains("Failed to open file shown.txt"));
  EXPECT_EQ(manager_.GetFetchRequest(id)->GetBodyKind(), FetchRequest::BodyNone);
  // A directory opens, but has no size to read.
  EXPECT_EQ(manager_.AddFormFile(id, "f", 0, "dir", 0, "", "/tmp"), -2);
  EXPECT_TRUE(vorlan_test::LogContains("Failed to seek to end of dir"));
  EXPECT_EQ(manager_.GetFetchRequest(id)->GetBodyKind(), FetchRequest::BodyNone);
}

TEST(FetchBoundary, IsRandomVersion4Uuid) {
  const std::string a = FetchRequest::MakeBoundary();
  const std::string b = FetchRequest::MakeBoundary();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

TEST(FetchQuoting, NamesCannotBreakOutOfTheirQuotes) {
  EXPECT_EQ(FetchRequest::QuoteSafe("plain.txt"), "plain.txt");
  EXPECT_EQ(FetchRequest::QuoteSafe("a\"b"), "a%22b");
  EXPECT_EQ(FetchRequest::QuoteSafe("x\r\nContent-Type: evil"), "x%0D%0AContent-Type: evil");
}

// Multipart body as a loopback server receives it, byte for byte.
TEST_F(Fetch, MultipartUploadArrivesByteForByte) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
  std::string path = peertest::TempPattern("vorlan-fetch-");
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  const std::string fileBytes("file\0bytes\r\n", 12);
  ASSERT_EQ(write(fd, fileBytes.data(), fileBytes.size()), static_cast<ssize_t>(fileBytes.size()));
  close(fd);
  const std::string direct("\x01\x02\x00\xff", 4);

  uint64_t id = Create(server.BaseUrl() + "/upload", 2);
  ASSERT_EQ(manager_.AddFormField(id, "a", 0, "1", 0, ""), 0);
  ASSERT_EQ(manager_.AddFormField(id, "note", 4, "hi there", 8, "text/plain"), 0);
  ASSERT_EQ(manager_.AddFormFile(id, "doc", 0, "f.txt", 0, "ignored/type", path.c_str()), 0);
  ASSERT_EQ(manager_.AddFormFileDirect(id, "raw", 0, "x.bin", 0, "", direct.data(), 4), 0);
  ASSERT_EQ(manager_.AddFormFileDirect(id, "nofile", 0, "", 0, "", "z", 1), 0);
  ASSERT_EQ(manager_.AddFormField(id, "evil\"\r\nX: y", 0, "v", 0, ""), 0);
  ASSERT_EQ(manager_.FetchStart(id), 0);
  ASSERT_TRUE(handler_.WaitComplete());
  std::remove(path.c_str());

  ASSERT_EQ(server.RequestCount(), 1u);
  const HttpRequestSeen got = server.Requests()[0];
  const std::string type = got.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string b = type.substr(prefix.size());
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(b[14], '4');
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\nContent-Type: text/plain\r\n\r\nhi there\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"f.txt\"\r\n\r\n" + fileBytes + "\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"raw\"; filename=\"x.bin\"\r\n\r\n" + direct + "\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"nofile\"\r\n\r\nz\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"evil%22%0D%0AX: y\"\r\n\r\nv\r\n" +
      "--" + b + "--\r\n";
  EXPECT_EQ(got.body, expected);
}

TEST_F(Fetch, SuccessDeliversHeadersBodyThenCompletion) {
  TestHttpServer server([](const HttpRequestSeen& r) {
    if (r.target == "/typed") return HttpReply::Make(200, "OK", "ok", {{"Content-Type", "text/plain"}, {"X-B", "1"}});
    return HttpReply::Make(200, "OK", "ok", {{"X-B", "1"}});
  });
  uint64_t id = Create(server.BaseUrl() + "/typed");
  ASSERT_EQ(manager_.FetchStart(id), 0);
  ASSERT_TRUE(handler_.WaitComplete());
  EXPECT_EQ(handler_.Calls(), (std::vector<std::string>{"header Connection=close", "header Content-Length=2",
                                                         "header Content-Type=text/plain", "header X-B=1",
                                                         "body text/plain ok", "complete 0 200"}));
  EXPECT_EQ(handler_.lastId, id);
  EXPECT_EQ(handler_.lastUser, 77u);

  RecordingFetchHandler untyped;
  uint64_t id2 = 0;
  ASSERT_EQ(manager_.FetchCreate(1, (server.BaseUrl() + "/plain").c_str(), false, &untyped, 5, &id2), 0);
  ASSERT_EQ(manager_.FetchStart(id2), 0);
  ASSERT_TRUE(untyped.WaitComplete());
  for (const auto& call : untyped.Calls()) EXPECT_EQ(call.rfind("body", 0), std::string::npos) << call;
  EXPECT_EQ(untyped.Calls().back(), "complete 0 200");
}

TEST_F(Fetch, FailuresDeliverOnlyCompletion) {
  TestHttpServer server([](const HttpRequestSeen&) {
    return HttpReply::Make(404, "Not Found", "gone", {{"Content-Type", "text/plain"}});
  });
  uint64_t id = Create(server.BaseUrl() + "/missing");
  ASSERT_EQ(manager_.FetchStart(id), 0);
  ASSERT_TRUE(handler_.WaitComplete());
  EXPECT_EQ(handler_.Calls(), (std::vector<std::string>{"complete -2 404"}));

  int port;
  {
    TestHttpServer closed([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
    port = closed.Port();
  }
  RecordingFetchHandler refused;
  uint64_t id2 = 0;
  ASSERT_EQ(manager_.FetchCreate(1, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), false, &refused, 0,
                                 &id2),
            0);
  ASSERT_EQ(manager_.FetchStart(id2), 0);
  ASSERT_TRUE(refused.WaitComplete());
  EXPECT_EQ(refused.Calls(), (std::vector<std::string>{"complete -2 7"}));
}

TEST_F(Fetch, FinishedRequestsAreReleased) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "x"); });
  const size_t before = manager_.GetRequestCount();
  uint64_t id = Create(server.BaseUrl() + "/");
  ASSERT_EQ(manager_.AddFormFileDirect(id, "f", 0, "big.bin", 0, "", std::string(4096, 'b').data(), 4096), 0);
  std::weak_ptr<FetchRequest> watch = manager_.GetFetchRequest(id);
  EXPECT_EQ(manager_.GetRequestCount(), before + 1);
  ASSERT_EQ(manager_.FetchStart(id), 0);
  ASSERT_TRUE(handler_.WaitComplete());
  ASSERT_TRUE(vorlan_test::WaitUntil([&] { return watch.expired(); }));
  EXPECT_EQ(manager_.GetRequestCount(), before);
  EXPECT_EQ(manager_.FetchStart(id), -2);
}

TEST_F(Fetch, CancelledRequestStaysAndCanRunAgain) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  TestHttpServer server([&](const HttpRequestSeen&) {
    if (served++ == 0) released.wait_for(std::chrono::seconds(5));
    return HttpReply::Make(200, "OK", "");
  });
  uint64_t id = Create(server.BaseUrl() + "/");
  ASSERT_EQ(manager_.FetchStart(id), 0);
  ASSERT_EQ(manager_.FetchCancel(id), 0);
  release.set_value();
  ASSERT_NE(manager_.GetFetchRequest(id), nullptr);
  ASSERT_EQ(manager_.FetchStart(id), 0);
  ASSERT_TRUE(handler_.WaitComplete());
  EXPECT_EQ(handler_.Calls().back(), "complete 0 200");
}

TEST_F(Fetch, TruncatedBodyIsAFailure) {
  uint64_t id = Create("http://127.0.0.1:1/");
  std::shared_ptr<FetchRequest> request = manager_.GetFetchRequest(id);
  char bytes[2] = {'o', 'k'};
  request->OnWrite(bytes, 2);
  request->OnWrite(bytes, qtx::utils::CurlHttpRequest::kMaxBody);  // dropped: past the limit
  ASSERT_TRUE(request->IsBodyTruncated());
  request->OnSuccess(200, "OK", request->GetResponseBody());
  EXPECT_EQ(handler_.Calls(), (std::vector<std::string>{"complete -2 63"}));
}

TEST_F(Fetch, ProgressValues) {
  uint64_t id = Create("http://127.0.0.1:1/");
  std::shared_ptr<FetchRequest> request = manager_.GetFetchRequest(id);
  struct Case {
    int64_t now, total;
    int progress, transferred;
  };
  const std::vector<Case> cases = {{0, 0, -1, 0}, {10, 0, -1, 10}, {50, 200, 25, 50}, {200, 200, 100, 200},
                                   {5, -1, -1, 5}, {int64_t{1} << 40, int64_t{1} << 41, 50, 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(request->OnProgress(c.now, c.total), 0);
  const auto progress = handler_.Progress();
  ASSERT_EQ(progress.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(progress[i].first, cases[i].progress) << i;
    EXPECT_EQ(progress[i].second, cases[i].transferred) << i;
  }
}

TEST_F(Fetch, SecretsStayOutOfTheLog) {
  uint64_t id = Create("http://127.0.0.1:1/", 2);
  vorlan_test::ClearLoggedLines();
  manager_.SetBody(id, "application/x-www-form-urlencoded", "password=hunter2", 0 + 16);
  manager_.FetchSetAuthentication(id, qtx::utils::Any, "alice", "s3cret-pw");
  manager_.SetProxy(id, qtx::utils::Any, "http://proxy:3128", "bob", "pr0xy-pw");
  manager_.AddHeader(id, "Authorization", "Bearer t0ken");
  manager_.AddHeader(id, "X-Plain", "visible");
  for (const auto& line : vorlan_test::LoggedLines()) {
    for (const char* secret : {"hunter2", "s3cret-pw", "pr0xy-pw", "t0ken"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(vorlan_test::LogContains("FetchSetAuthentication: id= " + qtx::utils::IdText(id) +
                                       ", flags= Any, username= alice"));
  EXPECT_TRUE(vorlan_test::LogContains("AddHeader: id= " + qtx::utils::IdText(id) + ", name= X-Plain, value= visible"));
}

}  // namespace
