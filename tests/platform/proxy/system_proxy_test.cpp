// Tests of the environment proxy settings: value parsing, lower- before upper-case
// variables, and the no_proxy matching rules.
#include "platform/proxy/system_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

using qtx::platform::NoProxyMatches;
using qtx::platform::ParseProxyVariable;
using qtx::platform::SystemProxyRecord;

namespace {

struct ParseCase {
  const char* value;
  std::optional<int> enable;
  std::optional<std::string> host;
  std::optional<int> port;
};

TEST(SystemProxy, ParseTable) {
  const std::vector<ParseCase> cases = {
      {nullptr, 0, std::nullopt, std::nullopt},
      {"", 0, std::nullopt, std::nullopt},
      {"   ", 0, std::nullopt, std::nullopt},
      {"http://proxy.example:3128", 1, "proxy.example", 3128},
      {"http://proxy.example:3128/", 1, "proxy.example", 3128},
      {"proxy.example:8080", 1, "proxy.example", 8080},
      {"proxy.example", 1, "proxy.example", 80},
      {"http://proxy.example", 1, "proxy.example", 80},
      {"https://secure.example", 1, "https://secure.example", 443},
      {"socks5h://sock.example", 1, "socks5h://sock.example", 1080},
      {"HTTP://Up.Example:81", 1, "Up.Example", 81},
      {"http://user:pw@auth.example:9000", 1, "auth.example", 9000},
      {"http://[::1]:3128", 1, "[::1]", 3128},
      {"http://[::1", 1, std::nullopt, std::nullopt},
      {"http://:3128", 1, std::nullopt, 3128},
      {"http://proxy.example:0", 1, "proxy.example", std::nullopt},
      {"http://proxy.example:70000", 1, "proxy.example", std::nullopt},
      {"http://proxy.example:80a", 1, "proxy.example", std::nullopt},
      {"gopher://odd.example", 1, "gopher://odd.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    SystemProxyRecord record = ParseProxyVariable(c.value);
    EXPECT_EQ(record.enable, c.enable);
    EXPECT_EQ(record.host, c.host);
    EXPECT_EQ(record.port, c.port);
  }
}

TEST(SystemProxy, NoProxyTable) {
  struct Case {
    const char* list;
    const char* host;
    bool bypass;
  };
  const std::vector<Case> cases = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"a.example, b.example", "x.b.example", true},
      {"EXAMPLE.com", "Www.Example.COM", true},
      {"127.0.0.1,localhost", "127.0.0.1", true},
      {"0.0.1", "10.0.0.1", false},
      {"::1", "[::1]", true},
      {"[::1]", "::1", true},
      {"", "example.com", false},
      {",,", "example.com", false},
      {"example.com", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.bypass) << c.list << " / " << c.host;
  }
}

TEST(SystemProxy, LowerCaseVariablesWin) {
  setenv("http_proxy", "http://lower.example:1111", 1);
  setenv("HTTP_PROXY", "http://upper.example:2222", 1);
  setenv("HTTPS_PROXY", "http://upper-s.example:3333", 1);
  unsetenv("https_proxy");
  unsetenv("ftp_proxy");
  unsetenv("FTP_PROXY");
  setenv("NO_PROXY", "internal.example", 1);
  unsetenv("no_proxy");
  auto settings = qtx::platform::CopySystemProxies();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->http.host, "lower.example");
  EXPECT_EQ(settings->https.host, "upper-s.example");
  EXPECT_EQ(settings->https.port, 3333);
  EXPECT_EQ(settings->ftp.enable, 0);
  EXPECT_EQ(settings->noProxy, "internal.example");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"}) unsetenv(name);
}

}  // namespace
