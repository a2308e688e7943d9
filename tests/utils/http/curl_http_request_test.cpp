// Tests of CurlHttpRequest: the response-header parser over raw header bytes, and live
// exchanges with a loopback server (methods, statuses, redirects, authentication,
// progress, restart and stop, credentials kept out of the log).
#include "utils/http/curl_http_request.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <memory>
#include <sstream>

#include "utils/base/timer_queue.h"
#include "utils/http/http_test_support.h"
#include "utils/http/test_server.h"

using qtx::utils::CurlHttpRequest;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::RecordingHttpHandler;
using vorlan_test::TestHttpServer;

namespace {

// Feeds a raw header block to the request line by line, as libcurl does, then completes it.
RecordingHttpHandler::Outcome FeedRawHeaders(const std::string& raw, CurlHttpRequest::State* state = nullptr,
                                             qtx::utils::HeaderMap* headers = nullptr) {
  RecordingHttpHandler handler;
  auto request = std::make_shared<CurlHttpRequest>("http://127.0.0.1:1/", &handler, false);
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    end = end == std::string::npos ? raw.size() : end + 1;
    EXPECT_EQ(request->OnHeader(raw.data() + pos, end - pos), end - pos);
    pos = end;
  }
  request->OnComplete(nullptr, CURLE_OK);
  EXPECT_TRUE(handler.Wait());
  if (headers != nullptr) *headers = request->GetResponseHeaders();
  if (state != nullptr) *state = static_cast<CurlHttpRequest::State>(request->GetState());
  return handler.First();
}

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields AsFields(const qtx::utils::HeaderMap& map) { return Fields(map.begin(), map.end()); }

struct ParserCase {
  const char* name;
  std::string raw;
  RecordingHttpHandler::Kind kind;
  int status;
  std::string reason;
  Fields fields;  // in map order
};

TEST(CurlHttpRequestParser, RawHeaderBlocks) {
  const std::vector<ParserCase> cases = {
      {"plain 200", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", RecordingHttpHandler::Success, 200, "OK",
       {{"Content-Length", "5"}}},
      {"folded header", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\n\r\n", RecordingHttpHandler::Success, 200, "OK",
       {{"X-A", "one two"}}},
      {"folded with tab", "HTTP/1.1 200 OK\r\nX-A:  one\r\n\t two \r\n\r\n", RecordingHttpHandler::Success, 200,
       "OK", {{"X-A", "one two"}}},
      {"garbage line", "HTTP/1.1 200 OK\r\ngarbage\r\nX-B: 1\r\n\r\n", RecordingHttpHandler::Success, 200, "OK",
       {{"", ""}, {"X-B", "1"}}},
      {"100 Continue then final", "HTTP/1.1 100 Continue\r\nX-Old: 1\r\n\r\nHTTP/1.1 201 Created\r\nX-C: 3\r\n\r\n",
       RecordingHttpHandler::Success, 201, "Created", {{"X-C", "3"}}},
      {"missing status line", "Content-Type: text/plain\r\nX-D: 4\r\n\r\n", RecordingHttpHandler::HttpFailure, -1,
       "", {{"X-D", "4"}}},
      {"HTTP/2 without reason", "HTTP/2 200 \r\n\r\n", RecordingHttpHandler::Success, 200, "", {}},
      {"code without blank", "HTTP/1.1 200\r\n\r\n", RecordingHttpHandler::Success, 200, "", {}},
      {"reason with blanks", "HTTP/1.0 404 Not  Found\r\n\r\n", RecordingHttpHandler::HttpFailure, 404,
       "Not  Found", {}},
      {"date with colons", "HTTP/1.1 200 OK\r\nDate: Sat, 19 Dec 2026 00:11:39 GMT\r\n\r\n",
       RecordingHttpHandler::Success, 200, "OK", {{"Date", "Sat, 19 Dec 2026 00:11:39 GMT"}}},
      {"repeated names any case", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nAccept: x\r\n\r\n",
       RecordingHttpHandler::Success, 200, "OK", {{"Accept", "x"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}}},
      {"block cut before empty line", "HTTP/1.1 204 No Content\r\nX-E: 5\r\n", RecordingHttpHandler::Success, 204,
       "No Content", {{"X-E", "5"}}},
      {"status 199", "HTTP/1.1 199 Odd\r\n\r\n", RecordingHttpHandler::HttpFailure, 199, "Odd", {}},
      {"status 299", "HTTP/1.1 299 Odd\r\n\r\n", RecordingHttpHandler::Success, 299, "Odd", {}},
      {"status 300", "HTTP/1.1 300 Multiple Choices\r\n\r\n", RecordingHttpHandler::HttpFailure, 300,
       "Multiple Choices", {}},
      {"non-numeric status", "HTTP/1.1 abc OK\r\n\r\n", RecordingHttpHandler::HttpFailure, -1, "", {}},
      {"empty block", "\r\n", RecordingHttpHandler::HttpFailure, -1, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qtx::utils::HeaderMap headers;
    CurlHttpRequest::State state;
    RecordingHttpHandler::Outcome outcome = FeedRawHeaders(c.raw, &state, &headers);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.code, c.status);
    EXPECT_EQ(outcome.text, c.reason);
    EXPECT_EQ(AsFields(headers), c.fields);
    EXPECT_EQ(state, CurlHttpRequest::Complete);
  }
}

TEST(CurlHttpRequestParser, ParseErrorsAreLogged) {
  vorlan_test::ClearLoggedLines();
  FeedRawHeaders("HTTP/1.1 200 OK\r\ngarbage\r\n\r\n");
  EXPECT_TRUE(vorlan_test::LogContains("; Parse error on header line: garbage"));
  FeedRawHeaders("HTTP/1.1 200\r\n\r\n");
  EXPECT_TRUE(vorlan_test::LogContains("; Parse error on status line: HTTP/1.1 200"));
}

TEST(CurlHttpRequestParser, TransportFailureCarriesCurlText) {
  RecordingHttpHandler handler;
  auto request = std::make_shared<CurlHttpRequest>("http://127.0.0.1:1/", &handler, false);
  request->OnComplete(nullptr, CURLE_COULDNT_CONNECT);
  ASSERT_TRUE(handler.Wait());
  EXPECT_EQ(handler.First().kind, RecordingHttpHandler::CurlFailure);
  EXPECT_EQ(handler.First().code, 7);
  EXPECT_EQ(handler.First().text, curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

TEST(CurlHttpRequestBody, OversizedBodyIsDroppedAndFlagged) {
  RecordingHttpHandler handler;
  CurlHttpRequest request("http://127.0.0.1:1/", &handler, false);
  char bytes[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(request.OnWrite(bytes, 4), 4u);
  // The length alone decides: bytes past the limit are never read.
  EXPECT_EQ(request.OnWrite(bytes, CurlHttpRequest::kMaxBody), CurlHttpRequest::kMaxBody);
  EXPECT_TRUE(request.IsBodyTruncated());
  EXPECT_EQ(request.GetResponseBody(), "abcd");
}

TEST(CurlHttpRequestBody, SeekTable) {
  RecordingHttpHandler handler;
  CurlHttpRequest request("http://127.0.0.1:1/", &handler, false);
  request.SetBody("text/plain", "0123456789");
  struct Step {
    int64_t offset;
    int origin;
    int result;
    std::string next;  // what a read of 3 bytes gives afterwards
  };
  const std::vector<Step> steps = {
      {4, SEEK_SET, 0, "456"}, {-2, SEEK_CUR, 0, "567"}, {-1, SEEK_END, 0, "9"},  {0, SEEK_END, 0, ""},
      {11, SEEK_SET, 1, ""},   {-1, SEEK_SET, 1, ""},    {0, 7, 1, ""},            {10, SEEK_SET, 0, ""},
      {0, SEEK_SET, 0, "012"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.offset) + "/" + std::to_string(s.origin));
    EXPECT_EQ(request.OnSeek(s.offset, s.origin), s.result);
    if (s.result == 0) {
      char buffer[3];
      size_t n = request.OnRead(buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer, n), s.next);
    }
  }
}

TEST(CurlHttpRequestLog, CredentialHeadersAreRedacted) {
  const std::string block =
      "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"
      "proxy-authorization: Digest response=\"abc\"\r\nAccept: */*\r\n\r\n";
  const std::string logged = qtx::utils::RedactHeaderBlock(block.data(), block.size());
  EXPECT_EQ(logged.find("dXNlcjpzZWNyZXQ="), std::string::npos);
  EXPECT_EQ(logged.find("response="), std::string::npos);
  EXPECT_NE(logged.find("Authorization:"), std::string::npos);
  EXPECT_NE(logged.find("proxy-authorization:"), std::string::npos);
  EXPECT_NE(logged.find("Accept: */*\r\n"), std::string::npos);
}

TEST(CurlHttpRequestLog, UrlQueriesAreHidden) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Issue another request to this URL: 'http://h/p?token=abc'", "Issue another request to this URL: 'http://h/p?<hidden>'"},
      {"https://a/x?k=1 and https://b/y?z=2", "https://a/x?<hidden> and https://b/y?<hidden>"},
      {"http://h/p", "http://h/p"},
      {"http://h/p?", "http://h/p?"},
      {"Is this fine? yes", "Is this fine? yes"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qtx::utils::HideUrlQueries(c.in), c.out);
  const std::string block = "GET /p?api_key=k3y HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(qtx::utils::RedactHeaderBlock(block.data(), block.size()),
            "GET /p?<hidden> HTTP/1.1\r\nHost: h\r\n\r\n");
}

// ---- live exchanges ----

class LiveRequest : public ::testing::Test {
 protected:
  std::shared_ptr<CurlHttpRequest> Make(const std::string& url, bool progress = false) {
    return std::make_shared<CurlHttpRequest>(url, &handler_, progress);
  }
  RecordingHttpHandler::Outcome Run(const std::shared_ptr<CurlHttpRequest>& request) {
    EXPECT_EQ(request->Start(), 0);
    EXPECT_TRUE(handler_.Wait());
    return handler_.First();
  }
  RecordingHttpHandler handler_;
};

TEST_F(LiveRequest, OkResponseReachesHandlerWithHeaders) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "hello"); });
  auto request = Make(server.BaseUrl() + "/a");
  auto outcome = Run(request);
  EXPECT_EQ(outcome.kind, RecordingHttpHandler::Success);
  EXPECT_EQ(outcome.code, 200);
  EXPECT_EQ(outcome.text, "OK");
  EXPECT_EQ(outcome.body, "hello");
  auto length = request->GetResponseHeaders().find("content-length");
  ASSERT_NE(length, request->GetResponseHeaders().end());
  EXPECT_EQ(length->second, "5");
  EXPECT_GE(request->GetResponseBody().capacity(), 5u);
  EXPECT_TRUE(request->IsComplete());
  EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "Vorlan");
}

TEST_F(LiveRequest, InterimAndFoldedResponsesOverTheWire) {
  TestHttpServer server([](const HttpRequestSeen&) {
    return HttpReply{
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-A: one\r\n two\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\nok"};
  });
  auto request = Make(server.BaseUrl() + "/");
  auto outcome = Run(request);
  EXPECT_EQ(outcome.kind, RecordingHttpHandler::Success);
  EXPECT_EQ(outcome.code, 201);
  EXPECT_EQ(outcome.body, "ok");
  auto folded = request->GetResponseHeaders().find("x-a");
  ASSERT_NE(folded, request->GetResponseHeaders().end());
  EXPECT_EQ(folded->second, "one two");
}

TEST_F(LiveRequest, StatusDecidesOutcome) {
  struct Case {
    int status;
    RecordingHttpHandler::Kind kind;
  };
  for (const Case c : {Case{404, RecordingHttpHandler::HttpFailure}, Case{204, RecordingHttpHandler::Success},
                       Case{500, RecordingHttpHandler::HttpFailure}}) {
    SCOPED_TRACE(c.status);
    RecordingHttpHandler handler;
    TestHttpServer server([&](const HttpRequestSeen&) { return HttpReply::Make(c.status, "Why", "b"); });
    auto request = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/", &handler, false);
    ASSERT_EQ(request->Start(), 0);
    ASSERT_TRUE(handler.Wait());
    EXPECT_EQ(handler.First().kind, c.kind);
    EXPECT_EQ(handler.First().code, c.status);
  }
}

TEST_F(LiveRequest, RefusedConnectionIsCurlFailure) {
  int port;
  {
    TestHttpServer closed([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
    port = closed.Port();
  }
  auto outcome = Run(Make("http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(outcome.kind, RecordingHttpHandler::CurlFailure);
  EXPECT_EQ(outcome.code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(handler_.OutcomeCount(), 1u);
}

struct MethodCase {
  int method;
  std::string custom;
  std::string body;
  std::string verb;
  std::string bodySeen;
};

TEST_F(LiveRequest, MethodTable) {
  const std::vector<MethodCase> cases = {
      {1, "", "", "GET", ""},          {2, "", "{}", "POST", "{}"},           {3, "", "", "PUT", ""},
      {3, "", "put-body", "PUT", "put-body"}, {4, "", "", "DELETE", ""},     {5, "", "", "GET", ""},
      {6, "", "", "UPDATE", ""},       {7, "", "", "PROPFIND", ""},           {9, "", "", "GET", ""},
      {2, "PATCH", "patch", "PATCH", "patch"},
  };
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + c.custom);
    RecordingHttpHandler handler;
    auto request = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/m", &handler, false);
    request->SetMethod(c.method, c.custom);
    if (!c.body.empty()) request->SetBody("application/json", c.body);
    ASSERT_EQ(request->Start(), 0);
    ASSERT_TRUE(handler.Wait());
    ASSERT_TRUE(server.WaitForRequests(++seen, 5000));
    const HttpRequestSeen got = server.Requests().back();
    EXPECT_EQ(got.method, c.verb);
    EXPECT_EQ(got.body, c.bodySeen);
  }
}

TEST_F(LiveRequest, ContentTypeReplacesHeaderOfAnyCase) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
  auto request = Make(server.BaseUrl() + "/");
  request->AddHeader("content-TYPE", "text/old");
  request->AddHeader("X-Twice", "1");
  request->AddHeader("X-Twice", "2");
  request->SetMethod(2, "");
  request->SetBody("application/json", "{}");
  Run(request);
  const HttpRequestSeen got = server.Requests().at(0);
  EXPECT_EQ(got.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.HeaderCount("X-Twice"), 2u);
  EXPECT_EQ(got.body, "{}");
}

TEST_F(LiveRequest, HeaderTextCannotInjectLines) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
  auto request = Make(server.BaseUrl() + "/");
  request->AddHeader("X-A", "1\r\nX-Injected: yes");
  Run(request);
  const HttpRequestSeen got = server.Requests().at(0);
  EXPECT_EQ(got.HeaderCount("X-Injected"), 0u);
  EXPECT_EQ(got.Header("X-A"), "1X-Injected: yes");
}

TEST_F(LiveRequest, RedirectsFollowedOrReported) {
  TestHttpServer server([](const HttpRequestSeen& r) {
    if (r.target == "/from") return HttpReply::Make(302, "Found", "", {{"Location", "/to"}});
    return HttpReply::Make(200, "OK", "arrived");
  });
  auto followed = Make(server.BaseUrl() + "/from");
  auto outcome = Run(followed);
  EXPECT_EQ(outcome.kind, RecordingHttpHandler::Success);
  EXPECT_EQ(outcome.body, "arrived");
  EXPECT_EQ(followed->GetEffectiveUrl(), server.BaseUrl() + "/to");

  RecordingHttpHandler handler;
  auto stopped = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/from", &handler, false);
  stopped->SetFollowLocation(false);
  ASSERT_EQ(stopped->Start(), 0);
  ASSERT_TRUE(handler.Wait());
  EXPECT_EQ(handler.First().kind, RecordingHttpHandler::HttpFailure);
  EXPECT_EQ(handler.First().code, 302);
}

// ---- authentication ----

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string Base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Digest parameter from an Authorization header (quoted or not).
std::string DigestParam(const std::string& header, const std::string& name) {
  size_t pos = header.find(name + "=");
  while (pos != std::string::npos && pos > 0 && header[pos - 1] != ' ' && header[pos - 1] != ',') {
    pos = header.find(name + "=", pos + 1);
  }
  if (pos == std::string::npos) return std::string();
  pos += name.size() + 1;
  if (header[pos] == '"') {
    size_t end = header.find('"', pos + 1);
    return header.substr(pos + 1, end - pos - 1);
  }
  size_t end = header.find_first_of(", ", pos);
  return header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// A server that accepts only "user"/"secret" by the given scheme.
HttpReply AuthServer(const HttpRequestSeen& r, bool digest) {
  const std::string auth = r.Header("Authorization");
  if (!digest) {
    if (auth == "Basic " + Base64("user:secret")) return HttpReply::Make(200, "OK", "welcome");
    return HttpReply::Make(401, "Unauthorized", "", {{"WWW-Authenticate", "Basic realm=\"test\""}});
  }
  if (auth.rfind("Digest ", 0) == 0) {
    const std::string ha1 = Md5Hex("user:test:secret");
    const std::string ha2 = Md5Hex(r.method + ":" + DigestParam(auth, "uri"));
    const std::string expected = Md5Hex(ha1 + ":" + DigestParam(auth, "nonce") + ":" + DigestParam(auth, "nc") +
                                        ":" + DigestParam(auth, "cnonce") + ":" + DigestParam(auth, "qop") + ":" +
                                        ha2);
    if (DigestParam(auth, "username") == "user" && DigestParam(auth, "response") == expected) {
      return HttpReply::Make(200, "OK", "welcome");
    }
  }
  return HttpReply::Make(401, "Unauthorized", "",
                         {{"WWW-Authenticate", "Digest realm=\"test\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5"}});
}

TEST_F(LiveRequest, AuthenticationKinds) {
  struct Case {
    const char* name;
    bool digestServer;
    int kind;
    std::string password;
    int status;
  };
  const std::vector<Case> cases = {
      {"basic with Any", false, qtx::utils::Any, "secret", 200},
      {"basic refused by SafeOnly", false, qtx::utils::SafeOnly, "secret", 401},
      {"no auth configured", false, qtx::utils::AllowUnsafe, "secret", 401},
      {"digest with SafeOnly", true, qtx::utils::SafeOnly, "secret", 200},
      {"digest with Any", true, qtx::utils::Any, "secret", 200},
      {"digest wrong password", true, qtx::utils::SafeOnly, "wrong", 401},
      {"unknown kind acts as none", false, 0, "secret", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&](const HttpRequestSeen& r) { return AuthServer(r, c.digestServer); });
    RecordingHttpHandler handler;
    auto request = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/private", &handler, false);
    request->SetAuthentication(c.kind, "user", c.password);
    ASSERT_EQ(request->Start(), 0);
    ASSERT_TRUE(handler.Wait());
    EXPECT_EQ(handler.First().code, c.status);
  }
}

TEST_F(LiveRequest, SentCredentialsNeverReachTheLog) {
  TestHttpServer server([](const HttpRequestSeen& r) { return AuthServer(r, false); });
  vorlan_test::ClearLoggedLines();
  auto request = Make(server.BaseUrl() + "/private?access_token=qu3ry-secret");
  request->SetAuthentication(qtx::utils::Any, "user", "secret");
  request->AddHeader("Authorization", "Bearer tok3n-value");
  auto outcome = Run(request);
  EXPECT_TRUE(vorlan_test::LogContains("Request Header: "));
  for (const auto& line : vorlan_test::LoggedLines()) {
    EXPECT_EQ(line.find(Base64("user:secret")), std::string::npos) << line;
    EXPECT_EQ(line.find("tok3n-value"), std::string::npos) << line;
    EXPECT_EQ(line.find("qu3ry-secret"), std::string::npos) << line;
  }
}

// ---- progress, restart, stop, lifetime ----

TEST_F(LiveRequest, ProgressReportsDownloadAndCanAbort) {
  const std::string big(512 * 1024, 'x');
  TestHttpServer server([&](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", big); });
  auto request = Make(server.BaseUrl() + "/big", true);
  auto outcome = Run(request);
  EXPECT_EQ(outcome.kind, RecordingHttpHandler::Success);
  EXPECT_EQ(outcome.body.size(), big.size());
  auto progress = handler_.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, static_cast<int64_t>(big.size()));
  EXPECT_EQ(progress.back().second, static_cast<int64_t>(big.size()));

  RecordingHttpHandler aborting;
  aborting.AbortProgress(true);
  auto aborted = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/big", &aborting, true);
  ASSERT_EQ(aborted->Start(), 0);
  ASSERT_TRUE(aborting.Wait());
  EXPECT_EQ(aborting.First().kind, RecordingHttpHandler::CurlFailure);
  EXPECT_EQ(aborting.First().code, CURLE_ABORTED_BY_CALLBACK);
}

TEST_F(LiveRequest, UploadProgressWhenNothingToDownload) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
  auto request = Make(server.BaseUrl() + "/up", true);
  request->SetMethod(2, "");
  request->SetBody("application/octet-stream", std::string(256 * 1024, 'u'));
  Run(request);
  auto progress = handler_.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, 256 * 1024);
  EXPECT_EQ(progress.back().second, 256 * 1024);
}

TEST_F(LiveRequest, CompleteRequestStartsAgainWithWholeBody) {
  TestHttpServer server([](const HttpRequestSeen& r) { return HttpReply::Make(200, "OK", "n" + r.body); });
  auto request = Make(server.BaseUrl() + "/again");
  request->SetMethod(2, "");
  request->SetBody("text/plain", "payload");
  Run(request);
  ASSERT_TRUE(request->IsComplete());

  RecordingHttpHandler second;
  // Same request object, handler stays; wait for a second outcome.
  ASSERT_EQ(request->Start(), 0);
  ASSERT_TRUE(vorlan_test::WaitUntil([&] { return handler_.OutcomeCount() == 2; }));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "payload");
  EXPECT_EQ(requests[1].body, "payload");
}

TEST_F(LiveRequest, StopAndRestartWhileWorking) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestHttpServer server([&](const HttpRequestSeen&) {
    released.wait_for(std::chrono::seconds(5));
    return HttpReply::Make(200, "OK", "late");
  });
  auto request = Make(server.BaseUrl() + "/slow");
  ASSERT_EQ(request->Start(), 0);
  // A restart keeps it Working.
  ASSERT_EQ(request->Start(), 0);
  EXPECT_EQ(request->GetState(), CurlHttpRequest::Working);
  // A stop ends it without any outcome.
  EXPECT_EQ(request->Stop(), 0);
  EXPECT_EQ(request->GetState(), CurlHttpRequest::Init);
  release.set_value();
  vorlan_test::DrainTimerQueue();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  vorlan_test::DrainTimerQueue();
  EXPECT_EQ(handler_.OutcomeCount(), 0u);
  // Stop on an Init request is fine.
  EXPECT_EQ(request->Stop(), 0);
}

TEST(CurlHttpRequestLifetime, StartNeedsSharedOwnership) {
  RecordingHttpHandler handler;
  CurlHttpRequest request("http://127.0.0.1:1/", &handler, false);
  EXPECT_THROW(request.Start(), std::bad_weak_ptr);
}

TEST(CurlHttpRequestLifetime, OutcomeOfReleasedRequestIsDropped) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "x"); });
  RecordingHttpHandler handler;
  // Hold the timer queue so the outcome waits behind this task.
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  std::promise<void> blocking;
  qtx::utils::TimerQueue::GetInstance().Schedule(
      [unblocked, &blocking] {
        blocking.set_value();
        unblocked.wait_for(std::chrono::seconds(10));
      },
      qtx::utils::kNoId, 0);
  blocking.get_future().wait();
  auto request = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/", &handler, false);
  ASSERT_EQ(request->Start(), 0);
  ASSERT_TRUE(vorlan_test::WaitUntil([&] { return request->IsComplete(); }));
  request.reset();
  unblock.set_value();
  vorlan_test::DrainTimerQueue();
  EXPECT_EQ(handler.OutcomeCount(), 0u);
}

}  // namespace
