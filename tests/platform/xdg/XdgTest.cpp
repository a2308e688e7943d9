// XDG base directories, autostart entry quoting and the modes of its folders, and URL checks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

// The mode bits of path itself (a link's own), or -1.
int ModeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// An autostart folder, and the config folder above it, that an older start left open to
// others (made under umask 000, 0777) are made writable by the user alone when the entry is
// written or removed, their other bits kept; another program's entry in it keeps its mode and
// text; a link in place of the autostart folder is not followed (its folder keeps its mode).
TEST(Autostart, FoldersLeftOpenToOthersAreTheUsersToWriteAlone) {
  struct Row {
    const char* name;
    int config, autostart;  // their modes before
    bool linked;            // the autostart folder is a link to a folder elsewhere
    bool remove;            // the entry removed rather than written
    int configAfter, autostartAfter;
  };
  const Row rows[] = {
      {"both 0777, the entry written", 0777, 0777, false, false, 0755, 0755},
      {"both 0777, the entry removed", 0777, 0777, false, true, 0755, 0755},
      {"writable by the group, sticky", 0770, 01775, false, false, 0750, 01755},
      {"already the user's", 0700, 0700, false, false, 0700, 0700},
      {"the autostart folder a link", 0777, 0777, true, false, 0755, 0777},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string made = (std::filesystem::temp_directory_path() / "autostart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const std::string root = made, config = root + "/config", elsewhere = root + "/elsewhere";
    const std::string folder = config + "/autostart";
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    if (row.linked) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
      ASSERT_EQ(::chmod(elsewhere.c_str(), row.autostart), 0);
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), row.autostart), 0);
    }
    ASSERT_EQ(::chmod(config.c_str(), row.config), 0);
    const std::string other = folder + "/other.desktop";
    { std::ofstream(other) << "[Desktop Entry]\nExec=/usr/bin/other\n"; }
    ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_TRUE(platform::xdg::AddAutostartEntry("vorlan5.desktop", "Vorlan5", "/opt/Vorlan5/Vorlan5"));
    if (row.remove) {
      ASSERT_EQ(::chmod(config.c_str(), row.config), 0);  // as an older start left them
      ASSERT_EQ(::chmod(folder.c_str(), row.autostart), 0);
      EXPECT_EQ(platform::xdg::RemoveAutostartEntries("/opt/Vorlan5/Vorlan5"), 1);
      EXPECT_EQ(ModeOf(folder + "/vorlan5.desktop"), -1);
    } else {
      EXPECT_EQ(ModeOf(folder + "/vorlan5.desktop"), 0600);
    }
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ModeOf(config), row.configAfter);
    EXPECT_EQ(ModeOf(row.linked ? elsewhere : folder), row.autostartAfter);
    EXPECT_EQ(ModeOf(other), 0666);
    std::ifstream in(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Desktop Entry]\nExec=/usr/bin/other\n");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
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
