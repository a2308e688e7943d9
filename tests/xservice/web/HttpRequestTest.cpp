// HTTP requests against a TLS stand-in trusted through the test CA: statuses, body and
// headers sent, credentials, an untrusted server and an unreachable port; the encoding of
// form values and the URL form of the log.
#include <gtest/gtest.h>

#include "WebStandIn.h"
#include "peer/peer_port.h"
#include "xservice/web/HttpRequest.h"

namespace {

using vorlan_test::HttpReply;
using XCommonImp::HttpRequest;

TEST(HttpRequest, StatusesBodyAndHeaders) {
  WebStandIn web;
  ASSERT_TRUE(web.Ok());
  web.Script("/ok", {HttpReply::Make(200, "OK", "hello")});
  web.Script("/private", {HttpReply::Make(401, "Unauthorized", "", {{"WWW-Authenticate", "Basic realm=\"pb\""}}),
                          HttpReply::Make(200, "OK", "")});
  web.Script("/created", {HttpReply::Make(201, "Created", "")});
  web.Script("/empty", {HttpReply::Make(204, "No Content", "")});
  web.Script("/gone", {HttpReply::Make(410, "Gone", "bye")});
  struct Row {
    const char* path;
    int status;
  } rows[] = {{"/ok", 200}, {"/created", 200}, {"/empty", 200}, {"/gone", 410}, {"/missing", 404}};
  for (const Row& row : rows) {
    HttpRequest request;
    request.Get(web.Url(row.path));
    EXPECT_EQ(request.Perform(), row.status) << row.path;
  }
  HttpRequest get;
  get.Get(web.Url("/ok"));
  get.SetUserAgent("V 5.6.13");
  get.AddHeader("X-Extra", "1");
  ASSERT_EQ(get.Perform(), 200);
  EXPECT_EQ(get.TakeResponse(), "hello");
  HttpRequest post;
  post.Post(web.Url("/private"));
  const std::string form = "a=1&b=%20";
  post.SetBody(form.data(), form.size(), "application/x-www-form-urlencoded");
  post.SetCredentials("user", "p:ss");
  ASSERT_EQ(post.Perform(), 200);
  auto seen = web.RequestsTo("/ok");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].Header("User-Agent"), "V 5.6.13");
  EXPECT_EQ(seen[1].Header("X-Extra"), "1");
  // Any scheme the server offers: the credentials go with the answer to its challenge.
  auto private_ = web.RequestsTo("/private");
  ASSERT_EQ(private_.size(), 2u);
  EXPECT_EQ(private_[0].Header("Authorization"), "");
  EXPECT_EQ(private_[1].method, "POST");
  EXPECT_EQ(private_[1].body, form);
  EXPECT_EQ(private_[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(private_[1].Header("Authorization"), "Basic dXNlcjpwOnNz");
}

TEST(HttpRequest, UntrustedServerAndUnreachablePort) {
  WebStandIn web;
  ASSERT_TRUE(web.Ok());
  web.Script("/ok", {HttpReply::Make(200, "OK", "x")});
  // Another CA as the bundle: the stand-in's chain reaches no trusted root.
  vorlan_test::TestPki other;
  ASSERT_TRUE(other.ok);
  ::setenv("SSL_CERT_FILE", other.caCert.c_str(), 1);
  HttpRequest untrusted;
  untrusted.Get(web.Url("/ok"));
  EXPECT_EQ(untrusted.Perform(), 60);  // CURLE_PEER_FAILED_VERIFICATION
  EXPECT_TRUE(untrusted.TakeResponse().empty());
  ::setenv("SSL_CERT_FILE", web.Pki().caCert.c_str(), 1);

  const int port = peertest::FreeLoopbackPort();
  HttpRequest nobody;
  nobody.Get("https://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_EQ(nobody.Perform(), 7);  // CURLE_COULDNT_CONNECT
}

TEST(HttpText, PercentEncodingAndUrlsForTheLog) {
  struct Encode {
    std::string in, out;
  } encodes[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"http://127.0.0.1:5/cb", "http%3A%2F%2F127.0.0.1%3A5%2Fcb"},
      {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
      {"4/0A\xC3\xA9", "4%2F0A%C3%A9"},
      {"", ""},
  };
  for (const Encode& e : encodes) {
    EXPECT_EQ(XCommonImp::PercentEncode(e.in), e.out) << e.in;
    EXPECT_EQ(XCommonImp::PercentDecode(e.out), e.in) << e.out;
  }
  struct Decode {
    std::string in, out;
  } decodes[] = {{"4%2f0A", "4/0A"}, {"100%", "100%"}, {"%zz%4", "%zz%4"}, {"a+b", "a+b"}};
  for (const Decode& d : decodes) EXPECT_EQ(XCommonImp::PercentDecode(d.in), d.out) << d.in;
  struct Log {
    std::string in, out;
  } logs[] = {
      {"https://user:secret@host:8/p/b.xml?key=1#f", "https://host:8/p/b.xml"},
      {"http://host/path?user=a&pass=b", "http://host/path"},
      {"https://host", "https://host"},
      {"https://a@b@host/x", "https://host/x"},
  };
  for (const Log& l : logs) EXPECT_EQ(XCommonImp::UrlForLog(l.in), l.out) << l.in;
}

}  // namespace
