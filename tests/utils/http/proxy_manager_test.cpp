// Tests of the proxy registry: manual and system entries, lookups by URL scheme,
// credentials, the environment as the system's settings, and live requests that go
// through a loopback proxy only while one is set.
#include "utils/http/proxy_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "utils/http/http_test_support.h"
#include "utils/http/test_server.h"

using qtx::utils::ProxyManager;
using qtx::utils::ProxyResult;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::RecordingHttpHandler;
using vorlan_test::TestHttpServer;

namespace {

// Both spellings are listed so that nothing inherited from the shell that starts the tests can
// reach a lookup.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                                       "FTP_PROXY",  "no_proxy",   "NO_PROXY"};

// The registry is one instance for the whole process, and the environment is shared too, so each
// test clears both beforehand, against leftovers, and afterwards, for whatever runs next.
class ProxyRegistry : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    // Mode 0 removes the entry of a protocol. The loop must include 3, the fallback entry, or it
    // would answer later lookups for schemes without an entry.
    for (int protocol = 0; protocol <= 3; ++protocol) ProxyManager::GetInstance().Set(protocol, 0, nullptr, 0);
    for (const char* name : kProxyVariables) unsetenv(name);
  }
  ProxyManager& registry_ = ProxyManager::GetInstance();
};

// Flattens a result into one string so that a single comparison covers host, port and credentials:
// "h:8080" without credentials, "h:8080 as u/p" with them, "error -4" without an entry.
std::string Describe(const ProxyResult& result) {
  if (!result.HasEntry()) return "error " + std::to_string(result.Error());
  const auto& e = result.Entry();
  std::string text = e.host + ":" + std::to_string(e.port);
  if (e.credentials) text += " as " + e.credentials->userName + "/" + e.credentials->password;
  return text;
}

TEST_F(ProxyRegistry, LookupByScheme) {
  // Two errors are told apart here: -4 when the URL is usable but no proxy is set for it, -1 when
  // no scheme can be read from the argument, null included.
  EXPECT_EQ(Describe(registry_.GetForUrl("http://example.com/")), "error -4");
  EXPECT_EQ(Describe(registry_.GetForUrl("no-scheme")), "error -1");
  EXPECT_EQ(Describe(registry_.GetForUrl("ab")), "error -1");
  EXPECT_EQ(Describe(registry_.GetForUrl(nullptr)), "error -1");

  ASSERT_EQ(registry_.Set(0, 2, "web.proxy", 8080), 0);
  EXPECT_EQ(Describe(registry_.GetForUrl("http://example.com/")), "web.proxy:8080");
  EXPECT_EQ(Describe(registry_.GetForUrl("https://example.com/")), "error -4");
  // The scheme is matched by exact case, so the upper-case URL misses the entry of protocol 0.
  // Once protocol 3 is set below, the same URL gets any.proxy instead of web.proxy.
  EXPECT_EQ(Describe(registry_.GetForUrl("HTTP://example.com/")), "error -4");

  // Protocol 3 serves URLs whose scheme has no entry of its own: https and ftp now get any.proxy,
  // while http keeps web.proxy.
  ASSERT_EQ(registry_.Set(3, 2, "any.proxy", 8081), 0);
  EXPECT_EQ(Describe(registry_.GetForUrl("https://example.com/")), "any.proxy:8081");
  EXPECT_EQ(Describe(registry_.GetForUrl("HTTP://example.com/")), "any.proxy:8081");
  EXPECT_EQ(Describe(registry_.GetForUrl("ftp://example.com/")), "any.proxy:8081");
  EXPECT_EQ(Describe(registry_.GetForUrl("http://example.com/")), "web.proxy:8080");

  ASSERT_EQ(registry_.Set(0, 2, "other.proxy", 3128), 0);
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "other.proxy:3128");
  EXPECT_EQ(Describe(registry_.Get(1, 1)), "error -4");  // no fallback to protocol 3
  EXPECT_EQ(Describe(registry_.Get(0, 0)), "error -1");
  // An unknown mode changes nothing.
  EXPECT_EQ(registry_.Set(0, 9, "ignored", 1), 0);
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "other.proxy:3128");
  EXPECT_EQ(registry_.Set(0, 0, nullptr, 0), 0);
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "error -4");
}

TEST_F(ProxyRegistry, ManualEntryArguments) {
  // This entry is a marker: after the refused calls below it must still read back as "keep:1",
  // which shows that a rejected Set leaves the stored entry alone.
  ASSERT_EQ(registry_.Set(0, 2, "keep", 1), 0);
  EXPECT_EQ(registry_.Set(0, 2, nullptr, 8080), -1);
  EXPECT_EQ(registry_.Set(0, 2, "", 8080), -1);
  EXPECT_EQ(registry_.Set(0, 2, "h", 0), -1);
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "keep:1");
  EXPECT_EQ(registry_.Set(0, 2, "neg", -5), 0);
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "neg:-5");
}

TEST_F(ProxyRegistry, Credentials) {
  // Credentials belong to an existing entry; protocol 1 has none, hence -4 rather than the -1
  // given for null arguments.
  EXPECT_EQ(registry_.SetCredentials(1, "u", "p"), -4);
  ASSERT_EQ(registry_.Set(0, 2, "h", 8080), 0);
  EXPECT_EQ(registry_.SetCredentials(0, nullptr, "p"), -1);
  EXPECT_EQ(registry_.SetCredentials(0, "u", nullptr), -1);
  ASSERT_EQ(registry_.SetCredentials(0, "u", "p"), 0);
  EXPECT_EQ(Describe(registry_.GetForUrl("http://x/")), "h:8080 as u/p");
  // Empty strings are accepted where null is not, and they still count as credentials: the text
  // ends in " as /" instead of stopping after the port.
  ASSERT_EQ(registry_.SetCredentials(0, "", ""), 0);
  EXPECT_EQ(Describe(registry_.GetForUrl("http://x/")), "h:8080 as /");
  ASSERT_EQ(registry_.Set(0, 2, "h", 8080), 0);  // a new entry drops them
  EXPECT_EQ(Describe(registry_.GetForUrl("http://x/")), "h:8080");
}

TEST_F(ProxyRegistry, SystemSettingsFromTheEnvironment) {
  // One value carries a scheme and the other does not; both must come out as plain host and port.
  setenv("http_proxy", "http://env.proxy:3128", 1);
  setenv("https_proxy", "https.proxy:8443", 1);
  // Mode 2 reads them now without storing.
  EXPECT_EQ(Describe(registry_.Get(0, 2)), "env.proxy:3128");
  // The live read just before must not have created an entry, so mode 1, which reads the stored
  // one, still finds nothing.
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "error -4");
  EXPECT_EQ(Describe(registry_.Get(2, 2)), "error -4");
  ASSERT_EQ(registry_.Set(0, 1, nullptr, 0), 0);
  ASSERT_EQ(registry_.Set(1, 1, nullptr, 0), 0);
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "env.proxy:3128");
  EXPECT_EQ(Describe(registry_.Get(1, 1)), "https.proxy:8443");
  // The fallback protocol cannot be filled from the system, even though the http and https
  // variables are both set at this point.
  EXPECT_EQ(registry_.Set(3, 1, nullptr, 0), -4);

  // Switched off later: the registry keeps what it took.
  unsetenv("http_proxy");
  // The capture collects lines from the whole process, so it is emptied first; otherwise a match
  // could come from an earlier call or test.
  vorlan_test::ClearLoggedLines();
  EXPECT_EQ(registry_.Set(0, 1, nullptr, 0), -4);
  EXPECT_TRUE(vorlan_test::LogContains("LoadProtocolProxyFromCF failed to load proxy data (0)"));
  EXPECT_EQ(Describe(registry_.Get(0, 1)), "env.proxy:3128");
}

TEST_F(ProxyRegistry, UnusableSystemHosts) {
  struct Case {
    std::string value;
    const char* logLine;  // nullptr: no line expected
  };
  // The number in the log line tells the causes apart: 0 for an unset variable (previous test), 1
  // for an empty host, 2 for a host that is too long or not ASCII. For the port above 65535 the
  // test checks the return value alone and does not look at the log.
  const std::vector<Case> cases = {
      {"http://:3128", "LoadProtocolProxyFromCF failed to load proxy data (1)"},
      {"http://" + std::string(128, 'h') + ":3128", "LoadProtocolProxyFromCF failed to load proxy data (2)"},
      {"http://pr\xc3\xb6xy:3128", "LoadProtocolProxyFromCF failed to load proxy data (2)"},
      {"http://bad.port:99999", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("http_proxy", c.value.c_str(), 1);
    vorlan_test::ClearLoggedLines();
    EXPECT_EQ(registry_.Set(0, 1, nullptr, 0), -4);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(vorlan_test::LogContains(c.logLine));
    }
  }
  // The longest host that is accepted has 127 characters; the table above refuses one of 128.
  setenv("http_proxy", ("http://" + std::string(127, 'h') + ":1").c_str(), 1);
  EXPECT_EQ(registry_.Set(0, 1, nullptr, 0), 0);
}

TEST_F(ProxyRegistry, SystemNoProxyListExemptsHosts) {
  setenv("http_proxy", "http://env.proxy:3128", 1);
  setenv("no_proxy", "localhost,.internal.example", 1);
  ASSERT_EQ(registry_.Set(0, 1, nullptr, 0), 0);
  // An exempt host gives the same -4 as a missing proxy, so a caller needs no separate case for
  // it. The port and path of the URL play no part in the match.
  EXPECT_EQ(Describe(registry_.GetForUrl("http://localhost:8080/x")), "error -4");
  EXPECT_EQ(Describe(registry_.GetForUrl("http://db.internal.example/")), "error -4");
  // The user name and port have to be cut away first: the host left over is db.internal.example,
  // which ends in the listed .internal.example.
  EXPECT_EQ(Describe(registry_.GetForUrl("http://user@db.internal.example:81/")), "error -4");
  EXPECT_EQ(Describe(registry_.GetForUrl("http://outside.example/")), "env.proxy:3128");
  // A proxy typed in applies to every host.
  ASSERT_EQ(registry_.Set(0, 2, "manual.proxy", 1), 0);
  EXPECT_EQ(Describe(registry_.GetForUrl("http://localhost/")), "manual.proxy:1");
}

// ---- live: the proxy is used only while one is set ----

class LiveProxy : public ProxyRegistry {
 protected:
  // Neither server forwards anything. They differ in the body they return, so the body alone tells
  // which way a request went.
  LiveProxy()
      : origin_([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "direct"); }),
        proxy_([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "via-proxy"); }) {}
  // The setup callback runs before Start, while the request can still be configured. The request
  // gets a bare pointer to the local handler, hence the wait for the outcome before the function
  // returns. A timeout or a curl failure gives an empty string, which matches none of the expected
  // bodies.
  std::string Fetch(const std::function<void(qtx::utils::CurlHttpRequest&)>& setup = nullptr) {
    RecordingHttpHandler handler;
    auto request = std::make_shared<qtx::utils::CurlHttpRequest>(origin_.BaseUrl() + "/page", &handler, false);
    if (setup) setup(*request);
    EXPECT_EQ(request->Start(), 0);
    EXPECT_TRUE(handler.Wait());
    return handler.First().body;
  }
  TestHttpServer origin_;
  TestHttpServer proxy_;
};

TEST_F(LiveProxy, RegistryProxyOnlyWhileSet) {
  EXPECT_EQ(Fetch(), "direct");
  // The environment's exceptions do not apply to a proxy typed in.
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  ASSERT_EQ(registry_.Set(0, 2, "127.0.0.1", proxy_.Port()), 0);
  EXPECT_EQ(Fetch(), "via-proxy");
  // No wait is needed before counting, as the server records a request before it sends the reply.
  ASSERT_EQ(proxy_.RequestCount(), 1u);
  // A proxy is sent the absolute URL on the request line, whereas the origin would see just
  // "/page".
  EXPECT_EQ(proxy_.Requests()[0].target, origin_.BaseUrl() + "/page");
  ASSERT_EQ(registry_.Set(0, 0, nullptr, 0), 0);
  EXPECT_EQ(Fetch(), "direct");
  // Of the three fetches the second went through the proxy, and the first and third reached the
  // origin: counts 1 and 2.
  EXPECT_EQ(proxy_.RequestCount(), 1u);
  EXPECT_EQ(origin_.RequestCount(), 2u);
}

TEST_F(LiveProxy, EnvironmentAloneIsNotUsed) {
  // libcurl reads http_proxy by itself when no proxy option is set, so a direct answer shows that
  // the request overrides this default and relies on the registry.
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy_.Port());
  setenv("http_proxy", proxyUrl.c_str(), 1);
  setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
  EXPECT_EQ(Fetch(), "direct");
  // Taken over as the system proxy, it is.
  ASSERT_EQ(registry_.Set(0, 1, nullptr, 0), 0);
  EXPECT_EQ(Fetch(), "via-proxy");
}

TEST_F(LiveProxy, SystemProxySkipsExemptHosts) {
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy_.Port())).c_str(), 1);
  // Origin and proxy share this address, but the exemption is matched against the host of the
  // requested URL, so the request goes straight to the origin.
  setenv("no_proxy", "127.0.0.1", 1);
  ASSERT_EQ(registry_.Set(0, 1, nullptr, 0), 0);
  EXPECT_EQ(Fetch(), "direct");
}

TEST_F(LiveProxy, RequestsOwnProxyWithCredentials) {
  EXPECT_EQ(Fetch([&](qtx::utils::CurlHttpRequest& r) {
              r.SetProxy("http://127.0.0.1:" + std::to_string(proxy_.Port()));
            }),
            "via-proxy");
  // A registry entry that carries credentials sends them once the proxy asks.
  TestHttpServer asking([](const HttpRequestSeen& r) {
    // The first request arrives without credentials and is answered with a Digest challenge; the
    // repeat carries the header and gets the 200.
    if (r.Header("Proxy-Authorization").empty()) {
      return HttpReply::Make(407, "Proxy Authentication Required", "",
                             {{"Proxy-Authenticate", "Digest realm=\"p\", nonce=\"n\", qop=\"auth\""}});
    }
    return HttpReply::Make(200, "OK", "authed-proxy");
  });
  ASSERT_EQ(registry_.Set(0, 2, "127.0.0.1", asking.Port()), 0);
  ASSERT_EQ(registry_.SetCredentials(0, "pu", "pp"), 0);
  EXPECT_EQ(Fetch(), "authed-proxy");
  auto seen = asking.Requests();
  // One bare request plus one authenticated repeat. Searching backwards from position 0 is a
  // prefix test: the result is 0 exactly when the header starts with "Digest ".
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Header("Proxy-Authorization").rfind("Digest ", 0), 0u);
}

}  // namespace
