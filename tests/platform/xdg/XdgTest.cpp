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

// The entry is written only where no one else can replace it: a config folder or autostart
// folder that is a link, or that others may write, refuses it with the reason (the same before
// a write and from it), nothing is written there or where a link leads, and no folder the
// program did not make changes its mode (an older start narrowed them, and a user's own 0775
// config folder too); folders it makes are the user's alone whatever the umask. A removal
// takes the entry out of whatever folder holds it, other programs' entries untouched.
TEST(Autostart, TheEntryIsWrittenOnlyIntoFoldersNoOneElseCanWrite) {
  enum Link { kNone, kAutostartLinked, kConfigLinked };
  struct Row {
    const char* name;
    int config, autostart;  // their modes before (that of the folder a link leads to); -1: missing
    Link link;
    bool fromHome;     // XDG_CONFIG_HOME unset: the config folder is ~/.config
    const char* why;   // the reason after the folder's path; nullptr: written
    const char* what;  // the folder the reason names: "config" or "autostart"
  };
  const char* const only = ": the entry is written only into a folder of the user's own that no one else can write";
  const Row rows[] = {
      {"both the user's", 0700, 0700, kNone, false, nullptr, ""},
      {"both missing: made the user's", -1, -1, kNone, false, nullptr, ""},
      {"the autostart folder 0777", 0755, 0777, kNone, false, " may be written by others (mode 0777)", "autostart"},
      {"the autostart folder group-writable and sticky", 0700, 01775, kNone, false,
       " may be written by others (mode 1775)", "autostart"},
      {"the config folder 0775", 0775, 0700, kNone, false, " may be written by others (mode 0775)", "config"},
      {"the config folder 0777", 0777, -1, kNone, false, " may be written by others (mode 0777)", "config"},
      {"the autostart folder a link to a 0777 folder", 0700, 0777, kAutostartLinked, false, " is a link", "autostart"},
      {"the autostart folder a link to a folder of the user's", 0700, 0700, kAutostartLinked, false, " is a link",
       "autostart"},
      {"~/.config a link to a 0777 folder", 0777, -1, kConfigLinked, true, " is a link", "config"},
      {"XDG_CONFIG_HOME a link", 0700, 0700, kConfigLinked, false, " is a link", "config"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string made = (std::filesystem::temp_directory_path() / "autostart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const std::string root = made, elsewhere = root + "/elsewhere";
    const std::string config = root + (row.fromHome ? "/.config" : "/config"), folder = config + "/autostart";
    // The folders as they are before; where a link stands, the folder it leads to.
    const std::string configTarget = row.link == kConfigLinked ? elsewhere : config;
    const std::string autostartTarget = row.link == kAutostartLinked ? elsewhere : configTarget + "/autostart";
    if (row.config >= 0) {
      ASSERT_EQ(::mkdir(configTarget.c_str(), 0700), 0);
    }
    if (row.autostart >= 0) {
      ASSERT_EQ(::mkdir(autostartTarget.c_str(), 0700), 0);
    }
    if (row.link == kConfigLinked) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), config.c_str()), 0);
    }
    if (row.link == kAutostartLinked) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    }
    const std::string other = autostartTarget + "/other.desktop", otherText = "[Desktop Entry]\nExec=/usr/bin/other\n";
    if (row.autostart >= 0) {
      { std::ofstream(other) << otherText; }
      ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
      ASSERT_EQ(::chmod(autostartTarget.c_str(), static_cast<mode_t>(row.autostart)), 0);
    }
    if (row.config >= 0) {
      ASSERT_EQ(::chmod(configTarget.c_str(), static_cast<mode_t>(row.config)), 0);
    }
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (row.fromHome) {
      unsetenv("XDG_CONFIG_HOME");
      setenv("HOME", root.c_str(), 1);
    } else {
      setenv("XDG_CONFIG_HOME", (config + "/").c_str(), 1);  // a trailing slash follows no link either
    }
    const mode_t umask = ::umask(0);
    const std::string before = platform::xdg::AutostartRefusal();
    std::string refusal = "not told";
    const bool written =
        platform::xdg::AddAutostartEntry("vorlan5.desktop", "Vorlan5", "/opt/Vorlan5/Vorlan5", "", &refusal);
    ::umask(umask);
    const std::string why =
        row.why ? std::string("the ") + row.what + " folder " + (row.what[0] == 'c' ? config : folder) + row.why + only
                : "";
    EXPECT_EQ(written, row.why == nullptr);
    EXPECT_EQ(refusal, why);
    EXPECT_EQ(before, why);
    EXPECT_EQ(ModeOf(autostartTarget + "/vorlan5.desktop"), row.why ? -1 : 0600);
    EXPECT_EQ(ModeOf(configTarget), row.config >= 0 ? row.config : row.why ? -1 : 0700);
    EXPECT_EQ(ModeOf(autostartTarget), row.autostart >= 0 ? row.autostart : row.why ? -1 : 0700);
    if (row.autostart >= 0) {
      // A removal finds the entry wherever it is; what else the folder holds stays.
      if (row.why) { std::ofstream(autostartTarget + "/vorlan5.desktop") << "[Desktop Entry]\nExec=/opt/Vorlan5/Vorlan5\n"; }
      EXPECT_EQ(platform::xdg::RemoveAutostartEntries("/opt/Vorlan5/Vorlan5"), 1);
      EXPECT_EQ(ModeOf(autostartTarget + "/vorlan5.desktop"), -1);
      EXPECT_EQ(ModeOf(autostartTarget), row.autostart);
      EXPECT_EQ(ModeOf(other), 0666);
      std::ifstream in(other);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), otherText);
    }
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", savedHome.c_str(), 1);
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
