// Proxy entries (clamps, copying into the host's 128-byte buffer) and regex entries
// (initialised check, syntax clamp).
#include "engine/core/proxy_entries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/log_capture.h"
#include "engine/core/regex_entries.h"

namespace {

class ProxyEntries : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (int p = 0; p <= 3; ++p) qtxProxySet(p, 0, nullptr, 0);
  }
};

TEST_F(ProxyEntries, ManualEntryReadBackAndRemovedByUnknownMode) {
  ASSERT_EQ(qtxProxySet(0, 2, "proxy.example", 8080), 0);
  char host[128] = {};
  int port = 0;
  ASSERT_EQ(qtxProxyGet(0, 1, host, &port), 0);
  EXPECT_STREQ(host, "proxy.example");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(qtxProxyGet(0, 0, host, &port), -1);
  EXPECT_EQ(qtxProxySet(0, 7, nullptr, 0), 0);  // unknown mode = remove
  EXPECT_EQ(qtxProxyGet(0, 1, host, &port), -4);
}

TEST_F(ProxyEntries, ArgumentErrors) {
  char host[128] = {};
  int port = 0;
  EXPECT_EQ(qtxProxySet(0, 2, nullptr, 80), -1);
  EXPECT_EQ(qtxProxySet(0, 2, "", 80), -1);
  EXPECT_EQ(qtxProxySet(0, 2, "h", 0), -1);
  EXPECT_EQ(qtxProxyGet(0, 1, nullptr, &port), -1);
  EXPECT_EQ(qtxProxyGet(0, 1, host, nullptr), -1);
  EXPECT_EQ(qtxProxyGetForUrl(nullptr, host, &port), -1);
  EXPECT_EQ(qtxProxySetCredentials(0, nullptr, "p"), -1);
  EXPECT_EQ(qtxProxySetCredentials(0, "u", nullptr), -1);
  EXPECT_EQ(qtxProxySetCredentials(0, "u", "p"), -4);  // no entry
}

TEST_F(ProxyEntries, UrlLookupFallsBackToTheCatchAllEntry) {
  char host[128] = {};
  int port = 0;
  EXPECT_EQ(qtxProxyGetForUrl("no scheme here", host, &port), -1);
  EXPECT_EQ(qtxProxyGetForUrl("ftp://files.example/x", host, &port), -4);
  ASSERT_EQ(qtxProxySet(9, 2, "any.example", 3128), 0);  // protocol 9 clamps to 3
  for (const char* url : {"http://a/", "https://b/", "ftp://c/", "gopher://d/"}) {
    std::memset(host, 0, sizeof host);
    ASSERT_EQ(qtxProxyGetForUrl(url, host, &port), 0) << url;
    EXPECT_STREQ(host, "any.example");
    EXPECT_EQ(port, 3128);
  }
  EXPECT_EQ(qtxProxySetCredentials(3, "u", "p"), 0);
}

TEST_F(ProxyEntries, HostThatDoesNotFitTheBufferIsRefused) {
  // The host's buffer is 128 bytes; a guard area behind it must stay untouched.
  struct {
    char host[128];
    char guard[64];
  } buf;
  std::memset(&buf, 0x5a, sizeof buf);
  int port = -1;
  const std::string fits(127, 'a');
  ASSERT_EQ(qtxProxySet(1, 2, fits.c_str(), 443), 0);
  ASSERT_EQ(qtxProxyGet(1, 1, buf.host, &port), 0);
  EXPECT_EQ(std::string(buf.host), fits);
  EXPECT_EQ(port, 443);

  const std::string tooLong(200, 'b');
  ASSERT_EQ(qtxProxySet(1, 2, tooLong.c_str(), 444), 0);
  std::memset(&buf, 0x5a, sizeof buf);
  port = -1;
  EXPECT_EQ(qtxProxyGet(1, 1, buf.host, &port), -2);
  EXPECT_EQ(qtxProxyGetForUrl("https://x/", buf.host, &port), -2);
  EXPECT_EQ(port, -1);
  for (char c : buf.guard) ASSERT_EQ(c, 0x5a);
  EXPECT_EQ(buf.host[0], 0x5a);
  ASSERT_EQ(qtxProxySet(1, 2, std::string(128, 'c').c_str(), 445), 0);
  EXPECT_EQ(qtxProxyGet(1, 1, buf.host, &port), -2);  // 128 bytes leave no room for the NUL
}

TEST(RegexEntries, NeedTheEngineAndClampTheSyntax) {
  qtx::test::LogCapture log;
  qtx_id id = 0;
  int start = -1, end = -1;
  qtx::test::SetEngineInitialized(false);
  EXPECT_EQ(qtxAddRegex("a+", 1, &id), -7);
  EXPECT_EQ(qtxRegexMatch(1, "a", &start, &end), -7);
  EXPECT_EQ(qtxRemoveRegex(1), -7);
  for (const char* line : {"AddRegex: Not initialized!", "RegexMatch: Not initialized!",
                           "RemoveRegex: Not initialized!"}) {
    EXPECT_TRUE(log.Has(line, 2)) << line;
  }

  qtx::test::SetEngineInitialized(true);
  qtx_id ecma = 0, basic = 0;
  ASSERT_EQ(qtxAddRegex("a+", 1, &ecma), 0);
  ASSERT_EQ(qtxAddRegex("a+", 5, &basic), 0);  // POSIX basic: "+" is a plain character
  EXPECT_EQ(qtxRegexMatch(ecma, "xaaa", &start, &end), 0);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 4);
  EXPECT_EQ(qtxRegexMatch(basic, "aaa", &start, &end), -2);
  EXPECT_EQ(qtxRegexMatch(basic, "xa+y", &start, &end), 0);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(qtxAddRegex(nullptr, 1, &id), -1);
  EXPECT_EQ(qtxRemoveRegex(ecma), 0);
  EXPECT_EQ(qtxRemoveRegex(ecma), -2);
  EXPECT_EQ(qtxRemoveRegex(basic), 0);
  qtx::test::SetEngineInitialized(false);
}

}  // namespace
