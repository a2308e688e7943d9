// XDG base directories, autostart entry quoting and URL checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/xdg/Autostart.h"
#include "platform/xdg/UrlOpener.h"
#include "platform/xdg/XdgPaths.h"

namespace {

TEST(XdgPaths, BaseDirectoriesFallBackUnderHome) {
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::xdg::ConfigHome("/home/u/"), "/home/u/.config");
  setenv("XDG_CONFIG_HOME", "/etc/u", 1);
  EXPECT_EQ(platform::xdg::ConfigHome("/home/u/"), "/etc/u");
  setenv("XDG_CONFIG_HOME", "rel", 1);
  EXPECT_EQ(platform::xdg::ConfigHome("/home/u/"), "/home/u/.config");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(platform::xdg::ExecutablePath().empty());
  EXPECT_EQ(platform::xdg::ExecutablePath()[0], '/');
}

TEST(Autostart, ExecQuotingRoundTrips) {
  for (const char* path : {"/opt/Vorlan5/Vorlan5", "/opt/My Phone/v5", "/opt/a\"b/$x`y`\\z", "/opt/100%/v"}) {
    std::string quoted = platform::xdg::QuoteExecProgram(path);
    EXPECT_EQ(platform::xdg::ExecProgram(quoted), path) << quoted;
  }
  EXPECT_EQ(platform::xdg::QuoteExecProgram("/opt/a b"), "\"/opt/a b\"");
  EXPECT_EQ(platform::xdg::ExecProgram("/usr/bin/other --flag"), "/usr/bin/other");
  EXPECT_EQ(platform::xdg::ExecProgram(""), "");
}

TEST(UrlOpener, Checks) {
  EXPECT_EQ(platform::xdg::TrimBlanksAndTabs(" \thttp://a\t "), "http://a");
  EXPECT_EQ(platform::xdg::TrimBlanksAndTabs("http://a\n"), "http://a\n");
  EXPECT_TRUE(platform::xdg::IsAbsoluteUrl("https://example.com/x?y=1"));
  EXPECT_TRUE(platform::xdg::IsAbsoluteUrl("mailto:a@b"));
  EXPECT_TRUE(platform::xdg::IsAbsoluteUrl("sip+x.y-z:100"));
  for (const char* bad : {"", "example.com", "/etc/passwd", "-x:y", "http:", "1http://a", "http://a b", "http://a\n"})
    EXPECT_FALSE(platform::xdg::IsAbsoluteUrl(bad)) << bad;
  EXPECT_EQ(platform::xdg::UrlOpenerProgram(), "xdg-open");
}

}  // namespace
