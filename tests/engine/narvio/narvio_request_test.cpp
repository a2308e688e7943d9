// The request base through entries 415 to 420 and 425 and slot 148, against the HTTPS
// stand-in: parameter order and encoding, body against form files, the multipart bytes
// after a retry, the retry rule, an empty reply, progress, the upload's name and type, and
// the operations refused in the wrong state.
#include "engine/narvio/narvio_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "engine/narvio/narvio_entries.h"
#include "engine/narvio/narvio_test_support.h"
#include "peer/temp_folder.h"

using narvio_test::NarvioFixture;
using vorlan_test::HttpReply;
using vorlan_test::NarvioStandIn;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string templ = peertest::TempPattern("narvio-test-");
    path_ = mkdtemp(templ.data()) != nullptr ? templ : "";
  }
  ~TempDir() {
    if (!path_.empty()) (void)std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::string full = path_ + "/" + relative;
    const size_t slash = full.rfind('/');
    (void)std::system(("mkdir -p '" + full.substr(0, slash) + "'").c_str());
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }

 private:
  std::string path_;
};

class NarvioRequests : public NarvioFixture {
 protected:
  void SetUp() override {
    NarvioFixture::SetUp();
    standIn_.Script("/oauth/token",
                    {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-SECRET-7", "ref-SECRET-7"))});
    InitReady();
    ASSERT_EQ(qtxNarvioServiceSetTokens("", "ref-SECRET-6"), 0);
    ASSERT_TRUE(Pump([&] { return HasState(3); }));
  }

  qtx_id Add(int method, const std::string& route) {
    qtx_id id = 0;
    EXPECT_EQ(qtxNarvioServiceAddRequest(method, route.c_str(), &id), 0);
    return id;
  }
  // Waits for the request's final report (state 0, 1, 3 or 4).
  narvio_test::RequestState Final(qtx_id id, int timeoutMs = 60000) {
    narvio_test::RequestState out{};
    EXPECT_TRUE(Pump(
        [&] {
          for (const auto& r : RequestStates(id)) {
            if (r.state != 2) {
              out = r;
              return true;
            }
          }
          return false;
        },
        timeoutMs));
    return out;
  }
};

TEST_F(NarvioRequests, ParametersComeOutInNameOrderEncodedOnce) {
  standIn_.Script("/api/v1/echo", {NarvioStandIn::Json(200, "{}")});
  const qtx_id id = Add(2, "v1/echo");
  ASSERT_EQ(qtxNarvioRequestAddParameter(id, qtx::narvio::Form, "scope", "a b&c=/"), 0);
  ASSERT_EQ(qtxNarvioRequestAddParameter(id, qtx::narvio::Form, "client_id", "x"), 0);
  ASSERT_EQ(qtxNarvioRequestAddParameter(id, qtx::narvio::Query, "scope", "dup"), 0) << "the first entry stays";
  ASSERT_EQ(qtxNarvioRequestAddParameter(id, qtx::narvio::Query, "q", "1 2"), 0);
  EXPECT_EQ(qtxNarvioRequestAddParameter(id, qtx::narvio::Query, "", "v"), -1);
  EXPECT_TRUE(log_->HasPrefix("Narvio request : requestId= 0x"));
  ASSERT_EQ(qtxNarvioRequestStart(id), 0);
  EXPECT_EQ(qtxNarvioRequestStart(id), -2) << "already running";
  EXPECT_EQ(qtxNarvioRequestAddParameter(id, qtx::narvio::Query, "late", "v"), -2);
  const auto done = Final(id);
  EXPECT_EQ(done.state, 0);
  EXPECT_EQ(done.httpCode, 200);
  EXPECT_EQ(done.response, "{}");
  const auto seen = standIn_.Seen("/api/v1/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "q=1+2&");
  EXPECT_EQ(seen[0].request.body, "client_id=x&scope=a+b%26c=/&");
  EXPECT_EQ(seen[0].request.Header("Authorization"), "Bearer acc-SECRET-7");
  EXPECT_EQ(seen[0].request.HeaderCount("Expect"), 0u);
  ExpectNotLogged({"acc-SECRET-7", "ref-SECRET-7", "ref-SECRET-6"});
}

TEST_F(NarvioRequests, BodyAndFormFilesExcludeEachOther) {
  TempDir dir;
  const std::string file = dir.Write("a.wav", "RIFF");
  const qtx_id withFile = Add(3, "v1/a");
  ASSERT_EQ(qtxServiceRequestAddFormFile(withFile, "f", "a.wav", "audio/wav", file.c_str()), 0);
  ASSERT_EQ(qtxServiceRequestAddFormFile(withFile, "g", "a.wav", "audio/wav", file.c_str()), 0) << "more files";
  EXPECT_EQ(qtxNarvioRequestSetBody(withFile, "text/plain", "x", 1), -2);
  EXPECT_TRUE(log_->HasPrefix("Narvio request : requestId= "));
  EXPECT_EQ(log_->Count("Narvio request : requestId= " +
                        [&] {
                          std::ostringstream o;
                          o << "0x" << std::hex << withFile;
                          return o.str();
                        }() +
                        "; Failed to set body because it is already set."),
            1);
  EXPECT_EQ(qtxServiceRequestAddFormFile(withFile, "f", "missing", "audio/wav", (file + ".none").c_str()), -2);

  const qtx_id withBody = Add(2, "v1/b");
  ASSERT_EQ(qtxNarvioRequestSetBody(withBody, "application/json", "{}", 2), 0);
  log_->Clear();
  EXPECT_EQ(qtxServiceRequestAddFormFile(withBody, "f", "a.wav", "audio/wav", file.c_str()), -2);
  EXPECT_TRUE(log_->Lines().empty()) << "refused silently";
  EXPECT_EQ(qtxNarvioRequestSetBody(withBody, "application/json", nullptr, 0), -1);
  EXPECT_EQ(qtxNarvioRequestSetBody(withBody, "", "x", 1), -1);
  EXPECT_EQ(qtxNarvioRequestStart(0x12345), -1) << "unknown";
  EXPECT_EQ(qtxNarvioRequestCancel(0x12345), -4);
  EXPECT_EQ(qtxNarvioServiceAddRequest(5, "v1/x", nullptr), -1);
  EXPECT_EQ(qtxNarvioServiceAddRequest(1, "", nullptr), -1);
}

TEST_F(NarvioRequests, RetryRuleAndTheMultipartBytesAfterARetry) {
  struct Row {
    std::vector<HttpReply> replies;
    int32_t state;
    int32_t httpCode;
    size_t sent;
    std::string response;
  };
  const std::vector<Row> rows = {
      {{NarvioStandIn::Json(503, "a"), NarvioStandIn::Json(503, "b"), NarvioStandIn::Json(503, "c"),
        NarvioStandIn::Json(200, "{\"ok\":1}")},
       0,
       200,
       4,
       "{\"ok\":1}"},
      {{NarvioStandIn::Json(503, "last")}, 3, 503, 4, "last"},
      {{NarvioStandIn::Json(501, "no")}, 3, 501, 1, "no"},
      {{NarvioStandIn::Json(200, "")}, 0, 200, 1, ""},
  };
  TempDir dir;
  const std::string bytes("wave\0data\r\n--not-a-boundary", 27);
  const std::string file = dir.Write("rec.wav", bytes);
  int n = 0;
  for (const Row& row : rows) {
    const std::string route = "v1/retry" + std::to_string(n++);
    standIn_.Script("/api/" + route, row.replies);
    const qtx_id id = Add(3, route);
    ASSERT_EQ(qtxServiceRequestAddFormFile(id, "recordingfile", "rec.wav", "audio/wav", file.c_str()), 0);
    ASSERT_EQ(qtxNarvioRequestStart(id), 0);
    const auto end = Final(id, 90000);
    EXPECT_EQ(end.state, row.state) << route;
    EXPECT_EQ(end.httpCode, row.httpCode) << route;
    EXPECT_EQ(end.response, row.response) << route;
    const auto seen = standIn_.Seen("/api/" + route);
    ASSERT_EQ(seen.size(), row.sent) << route;
    for (const auto& s : seen) {
      EXPECT_EQ(s.request.method, "PUT");
      int closings = 0;
      const auto parts = vorlan_test::ParseMultipart(s.request.Header("Content-Type"), s.request.body, &closings);
      EXPECT_EQ(closings, 1) << route;
      ASSERT_EQ(parts.size(), 1u) << route;
      EXPECT_EQ(parts[0].disposition, "form-data; name=\"recordingfile\"; filename=\"rec.wav\"");
      EXPECT_EQ(parts[0].contentType, "audio/wav");
      EXPECT_EQ(parts[0].body, bytes);
    }
  }
}

TEST_F(NarvioRequests, UploadNamesTypesProgressAndRoute) {
  struct Row {
    std::string relative;  // under the temporary folder
    std::string id;
    std::string route;
    std::string fileName;
    std::string contentType;
  };
  const std::vector<Row> rows = {
      {"rec/call.mp3", "file-1", "/api/v1/media/file-1", "call.mp3", "audio/mp3"},
      {"a.b/rec", "file-2", "/api/v1/media/file-2", "rec", "audio/wav"},
      {"x/y.wav", "a/b?c#d", "/api/v1/media/a%2Fb%3Fc%23d", "y.wav", "audio/wav"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    standIn_.Script(row.route, {NarvioStandIn::Json(200, "{}")});
    const std::string path = dir.Write(row.relative, std::string(200000, 'x'));
    qtx_id id = 0;
    ASSERT_EQ(qtxNarvioUploadFile(row.id.c_str(), path.c_str(), &id), 0) << row.relative;
    const auto end = Final(id);
    EXPECT_EQ(end.state, 0) << row.relative;
    const auto seen = standIn_.Seen(row.route);
    ASSERT_EQ(seen.size(), 1u) << row.route;
    int closings = 0;
    const auto parts =
        vorlan_test::ParseMultipart(seen[0].request.Header("Content-Type"), seen[0].request.body, &closings);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].disposition, "form-data; name=\"recordingfile\"; filename=\"" + row.fileName + "\"");
    EXPECT_EQ(parts[0].contentType, row.contentType);
    EXPECT_EQ(seen[0].request.Header("Authorization"), "Bearer acc-SECRET-7");
    // Progress reports come before the end, each with a new byte count.
    const auto states = RequestStates(id);
    int64_t last = -1;
    bool progress = false;
    for (const auto& s : states) {
      if (s.state != 2) continue;
      progress = true;
      EXPECT_NE(s.transferred, last);
      last = s.transferred;
      if (s.total > 0) {
        EXPECT_EQ(s.percent, s.transferred * 100 / s.total);
      }
    }
    EXPECT_TRUE(progress) << row.relative;
    EXPECT_NE(states.back().state, 2);
  }
  qtx_id id = 7;
  EXPECT_EQ(qtxNarvioUploadFile("", "/x", &id), -1);
  EXPECT_EQ(id, ~qtx_id{0});
  EXPECT_EQ(qtxNarvioUploadFile("f", "", &id), -1);
  EXPECT_EQ(qtxNarvioUploadFile("f", "/nonexistent/file.wav", &id), -2);
}

TEST_F(NarvioRequests, UnauthorizedRepliesRefreshOnceAndRestartTheQueue) {
  standIn_.Script("/oauth/token",
                  {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-SECRET-8", "ref-SECRET-8"))});
  standIn_.Script("/api/v1/a", {NarvioStandIn::Json(401, "{}"), NarvioStandIn::Json(200, "{\"a\":1}")});
  standIn_.Script("/api/v1/c", {NarvioStandIn::Json(401, "{}"), NarvioStandIn::Json(200, "{\"c\":1}")});
  standIn_.Script("/api/v1/b", {NarvioStandIn::Json(200, "{\"b\":1}")});
  standIn_.Hold("/oauth/token");
  const qtx_id a = Add(1, "v1/a");
  const qtx_id c = Add(1, "v1/c");
  ASSERT_EQ(qtxNarvioRequestStart(a), 0);
  ASSERT_EQ(qtxNarvioRequestStart(c), 0);
  ASSERT_TRUE(standIn_.WaitFor("/api/v1/a", 1));
  ASSERT_TRUE(standIn_.WaitFor("/api/v1/c", 1));
  ASSERT_TRUE(standIn_.WaitFor("/oauth/token", 2));  // the first refresh of SetUp, then this one
  // Both 401s are handled before the held refresh answers: wait for the second's error line.
  ASSERT_TRUE(vorlan_test::WaitUntil([&] {
    int errors = 0;
    for (const auto& l : log_->Lines()) errors += l.text.find("; HTTP error = 401") != std::string::npos ? 1 : 0;
    return errors >= 2;
  }));
  const qtx_id b = Add(1, "v1/b");
  ASSERT_EQ(qtxNarvioRequestStart(b), 0) << "queued while the refresh runs";
  Pump([] { return false; }, 300);
  EXPECT_TRUE(standIn_.Seen("/api/v1/b").empty());
  standIn_.Release("/oauth/token");
  for (qtx_id id : {a, b, c}) EXPECT_EQ(Final(id).state, 0);
  EXPECT_EQ(standIn_.Seen("/oauth/token").size(), 2u) << "one refresh for both 401s";
  const auto seenA = standIn_.Seen("/api/v1/a");
  ASSERT_EQ(seenA.size(), 2u);
  EXPECT_EQ(seenA[0].request.Header("Authorization"), "Bearer acc-SECRET-7");
  EXPECT_EQ(seenA[1].request.Header("Authorization"), "Bearer acc-SECRET-8");
  ASSERT_EQ(standIn_.Seen("/api/v1/c").size(), 2u);
  EXPECT_EQ(standIn_.Seen("/api/v1/c")[1].request.Header("Authorization"), "Bearer acc-SECRET-8");
  ASSERT_EQ(standIn_.Seen("/api/v1/b").size(), 1u);
  EXPECT_EQ(standIn_.Seen("/api/v1/b")[0].request.Header("Authorization"), "Bearer acc-SECRET-8");
  EXPECT_EQ(States().back().state, 3);
  EXPECT_EQ(States().back().accessToken, "acc-SECRET-8");
  ExpectNotLogged({"acc-SECRET-7", "acc-SECRET-8", "ref-SECRET-8", "ref-SECRET-6"});
}

TEST_F(NarvioRequests, StateRefusalsAndTheStallLimit) {
  // A stalled transfer ends as a time-out, retried like one, then reported.
  qtx::narvio::Request::SetStallSecondsForTesting(1);
  standIn_.Hold("/api/v1/stall");
  const qtx_id stalled = Add(1, "v1/stall");
  ASSERT_EQ(qtxNarvioRequestStart(stalled), 0);
  const auto end = Final(stalled, 120000);
  qtx::narvio::Request::SetStallSecondsForTesting(qtx::narvio::Request::kStallSeconds);
  EXPECT_EQ(end.state, 3);
  EXPECT_EQ(end.httpCode, 28);
  EXPECT_EQ(standIn_.Seen("/api/v1/stall").size(), 4u);
  standIn_.Release("/api/v1/stall");

  standIn_.Script("/api/v1/done", {NarvioStandIn::Json(200, "{}")});
  auto request = std::make_shared<qtx::narvio::Request>(1, standIn_.Base() + "api/v1/done", false, false);
  ASSERT_EQ(request->Start(""), 0);
  ASSERT_TRUE(vorlan_test::WaitUntil([&] { return request->GetResult().state == qtx::narvio::RequestState::Done; }));
  EXPECT_EQ(request->Cancel(false), -2);
  EXPECT_EQ(request->Start(""), -2);
  EXPECT_EQ(standIn_.Seen("/api/v1/done")[0].request.HeaderCount("Authorization"), 0u);

  const qtx_id canceled = Add(1, "v1/never");
  EXPECT_EQ(qtxNarvioRequestCancel(canceled), 0);
  Pump([] { return false; }, 200);
  EXPECT_TRUE(RequestStates(canceled).empty()) << "the application's cancel is silent";
}

}  // namespace
