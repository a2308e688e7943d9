// HTTPS against a loopback server whose certificate comes from a test CA made at set-up:
// unchecked when verification is off, refused while the CA is unknown, accepted once the
// server's certificate is known. One test, because known certificates only accumulate.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "utils/http/curl_http_request.h"
#include "utils/http/fetch_manager.h"
#include "utils/http/http_test_support.h"
#include "utils/http/test_server.h"
#include "utils/security/security.h"
#include "peer/temp_folder.h"

using qtx::utils::CurlHttpRequest;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::RecordingHttpHandler;
using vorlan_test::TestHttpServer;

namespace {

// The sockets this process holds open ("socket:[inode]").
std::set<std::string> OpenSockets() {
  std::set<std::string> sockets;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored); it != std::filesystem::end(it);
       it.increment(ignored)) {
    std::string target = std::filesystem::read_symlink(it->path(), ignored).string();
    if (target.rfind("socket:", 0) == 0) sockets.insert(std::move(target));
  }
  return sockets;
}

RecordingHttpHandler::Outcome Get(const std::string& url, bool verify) {
  RecordingHttpHandler handler;
  auto request = std::make_shared<CurlHttpRequest>(url, &handler, false);
  request->SetVerifyPeer(verify);
  EXPECT_EQ(request->Start(), 0);
  EXPECT_TRUE(handler.Wait());
  return handler.First();
}

TEST(HttpsRequest, VerificationAgainstTestCa) {
  vorlan_test::TestPki pki;
  ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "secure"); }, pki.leafCert,
                        pki.leafKey);
  const std::string url = server.BaseUrl() + "/tls";
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  auto unchecked = Get(url, false);
  EXPECT_EQ(unchecked.kind, RecordingHttpHandler::Success);
  EXPECT_EQ(unchecked.body, "secure");

  // A host fetch created with verification skipped.
  class Done : public qtx::utils::FetchHandler {
   public:
    int OnProgress(uint64_t, uint64_t, int, int) override { return 0; }
    void OnHeader(uint64_t, uint64_t, const std::string&, const std::string&) override {}
    void OnBody(uint64_t, uint64_t, const std::string&, const std::string&) override {}
    int OnComplete(uint64_t, uint64_t, int r, int c) override {
      code = c;
      result = r;  // last: the test stops waiting on it
      return 0;
    }
    std::atomic<int> result{1};
    std::atomic<int> code{0};
  };
  for (bool skip : {true, false}) {
    Done done;
    uint64_t id = 0;
    auto& fetches = qtx::utils::FetchManager::GetInstance();
    ASSERT_EQ(fetches.FetchCreate(1, url.c_str(), skip, &done, 0, &id), 0);
    ASSERT_EQ(fetches.FetchStart(id), 0);
    ASSERT_TRUE(vorlan_test::WaitUntil([&] { return done.result.load() != 1; }));
    EXPECT_EQ(done.result.load(), skip ? 0 : -2) << skip;
    EXPECT_EQ(done.code.load(), skip ? 200 : CURLE_PEER_FAILED_VERIFICATION) << skip;
  }

  auto refused = Get(url, true);
  EXPECT_EQ(refused.kind, RecordingHttpHandler::CurlFailure);
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION);

  const std::string pem = pki.ReadLeafPem();
  ASSERT_EQ(qtx::utils::security::addKnownCertPEM(pem.c_str(), static_cast<int>(pem.size())), 0);
  auto accepted = Get(url, true);
  EXPECT_EQ(accepted.kind, RecordingHttpHandler::Success);
  EXPECT_EQ(accepted.body, "secure");
}

// A machine without a CA bundle (a minimal system without ca-certificates): a server the user
// accepted is still reached, and any other fails with a text that names the missing file.
TEST(HttpsRequest, WithoutACaBundleTheFailureNamesItAndAcceptedServersStillWork) {
  vorlan_test::TestPki pki;
  ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
  std::string pattern = peertest::TempPattern("vorlan-nobundle-");
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string missing = std::string(pattern) + "/ca-certificates.crt";
  const char* before = ::getenv("SSL_CERT_FILE");
  const std::string saved = before ? before : "";
  ::setenv("SSL_CERT_FILE", missing.c_str(), 1);
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "secure"); }, pki.leafCert,
                        pki.leafKey);
  const std::string url = server.BaseUrl() + "/nobundle";

  auto refused = Get(url, true);
  EXPECT_EQ(refused.kind, RecordingHttpHandler::CurlFailure);
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(refused.text.find(missing), std::string::npos) << refused.text;
  EXPECT_NE(refused.text.find("ca-certificates"), std::string::npos) << refused.text;

  const std::string pem = pki.ReadLeafPem();
  ASSERT_EQ(qtx::utils::security::addKnownCertPEM(pem.c_str(), static_cast<int>(pem.size())), 0);
  auto accepted = Get(url, true);
  EXPECT_EQ(accepted.kind, RecordingHttpHandler::Success) << accepted.text;
  EXPECT_EQ(accepted.body, "secure");

  if (before) {
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

// Nothing older than TLS 1.2 is spoken, whether the certificate is checked or not: a server
// that offers only TLS 1.1 fails with a text that says why. The stand-in's side of each
// refused handshake is closed, as after an answer.
TEST(HttpsRequest, ServerOfferingOnlyTlsOneOneIsRefusedWithTheReason) {
  vorlan_test::TestPki pki;
  ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
  auto reply = [](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "old"); };
  TestHttpServer modern(reply, pki.leafCert, pki.leafKey, TLS1_2_VERSION);
  EXPECT_EQ(Get(modern.BaseUrl() + "/v12", false).kind, RecordingHttpHandler::Success);
  const std::set<std::string> before = OpenSockets();
  {
    TestHttpServer old(reply, pki.leafCert, pki.leafKey, TLS1_1_VERSION);
    for (bool verify : {false, true}) {
      SCOPED_TRACE(verify);
      auto refused = Get(old.BaseUrl() + "/v11", verify);
      EXPECT_EQ(refused.kind, RecordingHttpHandler::CurlFailure);
      EXPECT_EQ(refused.code, CURLE_SSL_CONNECT_ERROR);
      EXPECT_NE(refused.text.find("protocol version"), std::string::npos) << refused.text;
    }
    EXPECT_EQ(old.RequestCount(), 0u);
  }
  // Sockets of other parts may close meanwhile; none may be left of the stand-in's.
  std::vector<std::string> left;
  for (const std::string& socket : OpenSockets())
    if (before.count(socket) == 0) left.push_back(socket);
  EXPECT_EQ(left, std::vector<std::string>{}) << "a refused handshake left the stand-in's side open";
}

}  // namespace
