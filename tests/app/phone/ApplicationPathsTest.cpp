// The phone's application paths: joins, the data folder and its creation, the search for
// the provisioning file (never the working directory), the crash folder, and the protocol
// code conversion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "PhoneTestHost.h"
#include "app/base/CommonPaths.h"
#include "app/phone/ApplicationPaths.h"

namespace phonetest {
namespace {

class ApplicationPathsTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv data{"XDG_DATA_HOME", home.path};
  ApplicationPaths paths{u"Vorlan5",  u"Config.xml",     u"HistoryV2.db", u"ContactsV2.db",
                         u"zidcache.txt", u"NewMessage.wav", u"Provision.xml"};
};

TEST(ApplicationPathsJoin, Rows) {
  const std::tuple<const char16_t*, const char16_t*, const char16_t*> rows[] = {
      {u"/x/y/", u"Config.xml", u"/x/y/Config.xml"}, {u"/x/y", u"/Crashpad/", u"/x/y/Crashpad/"},
      {u"/x/y//", u"a", u"/x/y/a"},                  {u"/", u"a", u"a"},
      {u"", u"a", u"a"},                             {u"/x", u"", u"/x/"},
  };
  for (const auto& [folder, name, joined] : rows)
    EXPECT_EQ(ApplicationPaths::Join(folder, name), joined) << U16ToUTF8(folder) << " + " << U16ToUTF8(name);
}

TEST_F(ApplicationPathsTest, DataFolderAndFiles) {
  EXPECT_EQ(U16ToUTF8(paths.OptionsFilePath()), home.path + "/Vorlan5/Config.xml");
  EXPECT_TRUE(std::filesystem::is_directory(home.path + "/Vorlan5"));
  const std::string deep = home.path + "/a/b/c/";
  paths.SetDataFolder(UTF8ToU16(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(U16ToUTF8(paths.HistoryServicePath()), home.path + "/a/b/c/HistoryV2.db");
  EXPECT_EQ(U16ToUTF8(paths.ContactServicePath()), home.path + "/a/b/c/ContactsV2.db");
  EXPECT_EQ(U16ToUTF8(paths.ZrtpCachePath()), home.path + "/a/b/c/zidcache.txt");
  EXPECT_EQ(U16ToUTF8(paths.CrashReportFolder()), home.path + "/Vorlan5/Crashpad/");
  paths.SetDataFolder(u"");
  EXPECT_EQ(paths.OptionsFilePath(), u"Config.xml");
}

TEST_F(ApplicationPathsTest, ProvisioningFileIsNeverTakenFromTheWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string work = home.path + "/work";
  std::filesystem::create_directories(work);
  WriteBytes(work + "/Provision.xml", "<provision/>");
  ASSERT_EQ(::chdir(work.c_str()), 0);
  const std::u16string found = paths.ProvisionFilePath();
  std::filesystem::current_path(before);
  EXPECT_EQ(U16ToUTF8(found), home.path + "/Vorlan5/Provision.xml");

  // A file beside the executable wins over the data folder's.
  const std::string beside = U16ToUTF8(ApplicationPaths::Join(GetApplicationFolder(), u"PathsTestMarker.txt"));
  WriteBytes(beside, "x");
  EXPECT_EQ(U16ToUTF8(paths.FindFile(u"PathsTestMarker.txt")), beside);
  std::filesystem::remove(beside);
  EXPECT_EQ(U16ToUTF8(paths.FindFile(u"PathsTestMarker.txt")), home.path + "/Vorlan5/PathsTestMarker.txt");
}

TEST(ToAccountProtocol, Rows) {
  const std::pair<int, eAccountProtocol_tag> rows[] = {{0, EACCOUNT_PROTOCOL_SIP},     {1, EACCOUNT_PROTOCOL_IAX},
                                                       {2, EACCOUNT_PROTOCOL_UNKNOWN}, {3, EACCOUNT_PROTOCOL_RTSP},
                                                       {4, EACCOUNT_PROTOCOL_UNKNOWN}, {-1, EACCOUNT_PROTOCOL_UNKNOWN}};
  for (const auto& [engine, account] : rows) EXPECT_EQ(ToAccountProtocol(engine), account) << engine;
}

}  // namespace
}  // namespace phonetest
