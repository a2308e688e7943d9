// Common paths over the XDG variables, Concat's pieces, login items and URL opening, each in
// a temporary HOME of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "app/base/CommonPaths.h"
#include "app/base/DesktopHelpers.h"
#include "app/framework/Persistent.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/Property.h"
#include "app/framework/TestSupport.h"
#include "app/framework/Tools.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class PathsTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv homeEnv{"HOME", home.path.c_str()};
  ScopedEnv data{"XDG_DATA_HOME", nullptr};
  ScopedEnv cache{"XDG_CACHE_HOME", nullptr};
  ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
  std::u16string Home() const { return UTF8ToU16(home.path); }
};

TEST_F(PathsTest, DataFolderFollowsXdgDataHome) {
  EXPECT_EQ(GetUserDataFolder(), Home() + u"/.local/share");
  EXPECT_EQ(GetUserDataPath(u"Vorlan5"), Home() + u"/.local/share/Vorlan5");
  {
    ScopedEnv set("XDG_DATA_HOME", (home.path + "/data/").c_str());
    EXPECT_EQ(GetUserDataFolder(), Home() + u"/data");
    EXPECT_EQ(GetUserDataPath(u"/Vorlan5"), Home() + u"/data/Vorlan5");
  }
  {
    ScopedEnv empty("XDG_DATA_HOME", "");
    EXPECT_EQ(GetUserDataFolder(), Home() + u"/.local/share");
  }
  {
    ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // ignored: XDG paths are absolute
    EXPECT_EQ(GetUserDataFolder(), Home() + u"/.local/share");
  }
}

TEST_F(PathsTest, DataFolderIsCreatedPrivate) {
  std::string folder = U16ToUTF8(GetUserDataPath(u"Vorlan5"));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(home.path + "/.local/share"), 0700u);
  chmod(folder.c_str(), 0755);
  GetUserDataPath(u"Vorlan5");
  EXPECT_EQ(ModeOf(folder), 0700u);
  // Files the application writes there are private as well.
  std::u16string file = UTF8ToU16(folder + "/note.txt");
  ASSERT_TRUE(WriteTextFile(u"x", file, true));
  EXPECT_EQ(ModeOf(folder + "/note.txt"), 0600u);
  struct Settings : CPersistent {
    void Persist(PropertyBag& bag, bool save) override { value.Persist(bag, u"value", save, false); }
    CPropertyString value{u"secret"};
  } settings;
  ASSERT_TRUE(settings.PersistXMLFile(UTF8ToU16(folder + "/Config.xml"), u"options", true, false));
  EXPECT_EQ(ModeOf(folder + "/Config.xml"), 0600u);
}

TEST_F(PathsTest, CacheAndHome) {
  EXPECT_EQ(GetHomeFolder(), Home() + u"/");
  EXPECT_EQ(GetUserCachePath(u"x"), Home() + u"/.cache/x");
  ScopedEnv set("XDG_CACHE_HOME", "/var/cache/u");
  EXPECT_EQ(GetUserCachePath(u"x"), u"/var/cache/u/x");
}

TEST(Paths, HomeRows) {
  {
    ScopedEnv h("HOME", "/home/u");
    EXPECT_EQ(GetHomeFolder(), u"/home/u/");
  }
  {
    ScopedEnv h("HOME", "/home/u/");
    EXPECT_EQ(GetHomeFolder(), u"/home/u/");
  }
  {
    ScopedEnv h("HOME", "");
    EXPECT_EQ(GetHomeFolder(), u"/");
  }
  LogCapture log;
  ScopedEnv h("HOME", nullptr);
  EXPECT_EQ(GetHomeFolder(), u"./");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].text, "Can't find user's HOME, using current directory.");
  EXPECT_EQ(log.Lines()[0].level, eLogLevelError);
}

TEST(Paths, TemporaryFolderRows) {
  ScopedEnv a("TMPDIR", nullptr), b("TMP", nullptr), c("TEMP", nullptr);
  EXPECT_EQ(GetTemporaryFolder(), u"/tmp");
  {
    ScopedEnv t("TEMP", "/temp/");
    EXPECT_EQ(GetTemporaryFolder(), u"/temp/");
    ScopedEnv t2("TMP", "/tmp2");
    EXPECT_EQ(GetTemporaryFolder(), u"/tmp2");
  }
  ScopedEnv t("TMPDIR", "/var/folders/ab/T/");
  EXPECT_EQ(GetTemporaryFolder(), u"/var/folders/ab/T/");
  ScopedEnv empty("TMPDIR", "");
  ScopedEnv tmp("TMP", "/ignored");
  EXPECT_EQ(GetTemporaryFolder(), u"/tmp");  // an empty TMPDIR wins over TMP
}

TEST(Paths, ExecutableApplicationAndPluginPaths) {
  std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(GetExecutablePath(), UTF8ToU16(exe));
  std::u16string folder = UTF8ToU16(std::filesystem::path(exe).parent_path().string());
  EXPECT_EQ(GetApplicationFolder(), folder);
  EXPECT_EQ(GetMainBundlePath(), folder);
  EXPECT_EQ(GetPluginLibraryPath(u"headlink-rest.so"), folder + u"/Plugins/headlink-rest.so");
  EXPECT_EQ(GetThirdPartyPluginFolder(), u"/usr/lib/VorlanPlugins");
  EXPECT_EQ(GetFrontmostApplicationBundlePath(), u"");
  EXPECT_EQ(GetFrontmostApplicationExecutablePath(), u"");
}

// A process running another program's executable (WebKit's web process) is told where ours
// is: everything found beside the program is found there, until the setting is cleared.
TEST(Paths, ANamedApplicationFolderStandsForTheExecutablesFolder) {
  const std::u16string own = GetApplicationFolder();
  const struct {
    std::u16string named;
    std::u16string folder;  // empty: the executable's own
  } rows[] = {
      {u"/opt/vorlan", u"/opt/vorlan"},
      {u"/opt/vorlan/", u"/opt/vorlan"},
      {u"", u""},
  };
  for (const auto& row : rows) {
    SetApplicationFolder(row.named);
    const std::u16string folder = row.folder.empty() ? own : row.folder;
    EXPECT_EQ(GetApplicationFolder(), folder) << U16ToUTF8(row.named);
    EXPECT_EQ(GetMainBundlePath(), folder);
    EXPECT_EQ(GetHelperProgramPath(), folder + u"/Vorlan5Helper");
    // The autostart entry and the link handler name the main program beside it, not the
    // process that writes them.
    EXPECT_EQ(GetLauncherPath(), folder + u"/Vorlan5");
    EXPECT_EQ(GetPluginLibraryPath(u"headlink-ws.so"), folder + u"/Plugins/headlink-ws.so");
  }
  EXPECT_EQ(GetExecutablePath().rfind(own, 0), 0u);
}

TEST(Paths, ResourceBesideTheExecutable) {
  std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  std::string sub = folder + "/res-test";
  std::filesystem::create_directories(sub);
  WriteBytes(sub + "/Skin.vs2", "x");
  EXPECT_EQ(GetBundleResourcePath(u"Skin", u"vs2", u"res-test"), UTF8ToU16(sub + "/Skin.vs2"));
  EXPECT_EQ(GetBundleResourcePath(u"Skin.vs2", u"", u"res-test"), UTF8ToU16(sub + "/Skin.vs2"));
  LogCapture log;
  EXPECT_EQ(GetBundleResourcePath(u"Missing.vs2", u"", u""), u"");
  EXPECT_TRUE(log.Lines().empty());
  std::filesystem::remove_all(sub);
}

TEST(Paths, JoinAndCut) {
  EXPECT_EQ(JoinPath(u"/a/", u"b"), u"/a/b");
  EXPECT_EQ(JoinPath(u"/a", u"/b"), u"/a/b");
  EXPECT_EQ(JoinPath(u"/a", u""), u"/a/");
  EXPECT_EQ(JoinPath(u"", u"b"), u"b");
  EXPECT_EQ(CutLastPathComponent(u"/a/b/c"), u"/a/b");
  EXPECT_EQ(CutLastPathComponent(u"/a"), u"");
  EXPECT_EQ(CutLastPathComponent(u"/a/b//"), u"/a");
}

TEST(Paths, CreateFolderPathRows) {
  TempDir dir;
  EXPECT_FALSE(CreateFolderPath(u""));
  EXPECT_TRUE(CreateFolderPath(UTF8ToU16(dir.path)));
  EXPECT_TRUE(CreateFolderPath(UTF8ToU16(dir.path + "/a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/a/b/c"));
  WriteBytes(dir.path + "/file", "x");
  LogCapture log;
  EXPECT_FALSE(CreateFolderPath(UTF8ToU16(dir.path + "/file/sub")));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Concat, PieceRows) {
  EXPECT_EQ(Concat(u"lit"), u"lit");
  EXPECT_EQ(Concat(u"", std::u16string(), CPropertyString()), u"");
  std::u16string withZero(u"a\0b", 3);
  EXPECT_EQ(Concat(withZero, u"c"), std::u16string(u"a\0bc", 4));
  const char* nullText = nullptr;
  EXPECT_EQ(Concat(u"<", nullText, u">"), u"<>");
  EXPECT_EQ(Concat("\xc3\xa9"), u"\u00e9");
  EXPECT_EQ(Concat("\xf0\x9f\x98\x80").size(), 2u);
  EXPECT_EQ(Concat(u"x", "\xff", u"y"), u"x\ufffdy");
  EXPECT_EQ(Concat(0, u" ", -1, u" ", INT_MIN, u" ", UINT_MAX), u"0 -1 -2147483648 4294967295");
  EXPECT_EQ(Concat(LLONG_MIN), u"-9223372036854775808");
  EXPECT_EQ(Concat(ULONG_MAX), u"18446744073709551615");
  EXPECT_EQ(Concat(static_cast<long>(1) << 40), u"1099511627776");
  CPropertyString property(u"prop");
  EXPECT_EQ(Concat(u"[", property, u"]"), u"[prop]");
  EXPECT_EQ(Concat(u"--", u"dial", u"=", "sip:100@host"), u"--dial=sip:100@host");
  EXPECT_EQ(Concat(u"%s {0} \\"), u"%s {0} \\");
}

class LoginItemsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.path.c_str()};
  std::string Autostart() const { return dir.path + "/autostart"; }
  size_t Entries() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Autostart()))
      if (e.path().extension() == ".desktop") ++n;
    return n;
  }
};

TEST_F(LoginItemsTest, AddTwiceGivesOneEntryAndRemoveLeavesOthers) {
  LogCapture log;
  AddLoginItem();
  AddLoginItem();
  EXPECT_EQ(Entries(), 1u);
  // The user learns at info level what the start wrote and which option switches it off.
  bool told = false;
  for (const LogCapture::Line& line : log.Lines())
    told = told || (line.level == eLogLevelInfo && line.text.find("vorlan5.desktop") != std::string::npos &&
                    line.text.find("\"start_with_os\"") != std::string::npos);
  EXPECT_TRUE(told);
  std::string entry = ReadBytes(Autostart() + "/vorlan5.desktop");
  // The graphical session starts the window: the main program beside this executable (whichever
  // process writes the entry), with no option.
  const std::string program = (std::filesystem::canonical("/proc/self/exe").parent_path() / "Vorlan5").string();
  EXPECT_NE(entry.find("Exec=\"" + program + "\"\n"), std::string::npos) << entry;
  WriteBytes(Autostart() + "/other.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --x\n");
  WriteBytes(Autostart() + "/copy.desktop", "[Desktop Entry]\nType=Application\nExec=" + program + "\n");
  RemoveLoginItem();
  EXPECT_EQ(Entries(), 1u);
  EXPECT_TRUE(std::filesystem::exists(Autostart() + "/other.desktop"));
}

TEST_F(LoginItemsTest, RemoveWithoutEntriesDoesNothing) {
  RemoveLoginItem();
  EXPECT_FALSE(std::filesystem::exists(Autostart()));
}

class OpenURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + Record() + ".part'; done\nmv '" +
                         Record() + ".part' '" + Record() + "'\n";
    WriteBytes(dir.path + "/xdg-open", script);
    chmod((dir.path + "/xdg-open").c_str(), 0700);
  }
  std::string Record() const { return dir.path + "/record"; }
  // The recorded arguments, once the opener has finished.
  std::string WaitForRecord() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(Record())) {
      if (std::chrono::steady_clock::now() > deadline) return "<timeout>";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ReadBytes(Record());
  }
  TempDir dir;
  ScopedEnv path{"PATH", (dir.path + ":/usr/bin:/bin").c_str()};
};

TEST_F(OpenURLTest, ShellCharactersArriveAsOneArgument) {
  ASSERT_TRUE(OpenURL(u" \thttps://example.com/a;b?x=$(id)&y=`id`\t "));
  EXPECT_EQ(WaitForRecord(), "https://example.com/a;b?x=$(id)&y=`id`\n");
}

TEST_F(OpenURLTest, TextThatIsNoAbsoluteURLOpensNothing) {
  EXPECT_FALSE(OpenURL(u"www.example.com"));
  EXPECT_FALSE(OpenURL(u""));
  EXPECT_FALSE(OpenURL(u"https://example.com/\n"));  // a line break is not trimmed
  EXPECT_FALSE(OpenURL(u"-x:--help"));
}

}  // namespace

namespace {
TEST(ShowAlert, WritesTheMessageToStandardError) {
  ::testing::internal::CaptureStderr();
  ShowAlert(u"Title", u"The skin cannot be loaded.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "The skin cannot be loaded.\n");
}
}  // namespace
