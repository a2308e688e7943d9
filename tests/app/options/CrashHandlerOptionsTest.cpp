// The crash-handler options over a database of the test: the switches and their section,
// the pending reports of earlier runs and the user's answer about them (skipped, or the
// answer file beside each dump), the argument checks, and the handler start that tells the
// host which process handles crashes (none with "enabled" off).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "app/options/CrashHandlerOptions.h"
#include "app/options/NetworkMediaFixture.h"
#include "app/phone/Phone.h"
#include "platform/crash/CrashHandler.h"

namespace optionstest {
namespace {

namespace fs = std::filesystem;

class CrashHandlerOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(db.path + "/pending");
    for (const char* name : {"x.dmp", "y.dmp"}) std::ofstream(db.path + "/pending/" + name) << "MDMP";
    shell.sent.clear();  // the shortcut options ask for the key detector when the phone is made
  }
  std::unique_ptr<CCrashHandlerOptions> Make() {
    return std::make_unique<CCrashHandlerOptions>(&phone, UTF8ToU16(db.path + "/"), nullptr, "");
  }
  bool Pending(CCrashHandlerOptions& crash) { return api.Get(crash, u"hasPendingReports").second.GetBool(); }
  std::string Read(const std::string& path) { return ReadBytes(path); }

  TempDir home;
  ScopedEnv data{"XDG_DATA_HOME", home.path.c_str()};
  TempDir db;
  RecordingMessageSender shell;
  CPhone phone{&shell};
  RecordingProvider api;
  LogCapture log;
};

TEST_F(CrashHandlerOptionsTest, SwitchesAndTheirSection) {
  auto crash = Make();
  EXPECT_TRUE(api.Get(*crash, u"enabled").second.GetBool());
  EXPECT_TRUE(api.Get(*crash, u"uploadDumps").second.GetBool());
  EXPECT_TRUE(Pending(*crash));
  EXPECT_FALSE(api.Set(*crash, u"hasPendingReports", CVariant::FromBool(false)));
  EXPECT_TRUE(Pending(*crash));
  LoadSection(*crash, "crash_handler", "<crash_handler><upload_dumps>false</upload_dumps></crash_handler>");
  EXPECT_EQ(
      SaveSection(*crash, "crash_handler"),
      "<crash_handler>\n    <enabled>true</enabled>\n    <upload_dumps>false</upload_dumps>\n  </crash_handler>\n");
  crash->Reset();
  EXPECT_TRUE(crash->uploadDumps.GetValue());
}

TEST_F(CrashHandlerOptionsTest, ArgumentChecksTouchNoReport) {
  auto crash = Make();
  const struct {
    std::vector<CVariant> args;
    int result;
  } rows[] = {{{CVariant::FromBool(false), CVariant::FromBool(false), CVariant(u"")}, 2},
              {{CVariant(1), CVariant::FromBool(false), CVariant(u""), CVariant(u"")}, 3},
              {{CVariant::FromBool(false), CVariant::FromBool(false), CVariant(u""), CVariant(2)}, 3}};
  for (const auto& row : rows) EXPECT_EQ(api.Call(*crash, u"processPendingReports", row.args).GetLong(), row.result);
  EXPECT_TRUE(Pending(*crash));
  EXPECT_TRUE(fs::exists(db.path + "/pending/x.dmp"));
}

TEST_F(CrashHandlerOptionsTest, WithoutUploadEveryReportIsSkippedOnce) {
  auto crash = Make();
  const std::vector<CVariant> no{CVariant::FromBool(false), CVariant::FromBool(true), CVariant(u"a@b"), CVariant(u"n")};
  EXPECT_EQ(api.Call(*crash, u"processPendingReports", no).GetLong(), 0);
  EXPECT_FALSE(Pending(*crash));
  for (const char* name : {"x", "y"}) {
    EXPECT_FALSE(fs::exists(db.path + "/pending/" + name + ".dmp"));
    EXPECT_TRUE(fs::exists(db.path + "/completed/" + name + ".skipped"));
    EXPECT_FALSE(fs::exists(db.path + "/completed/" + name + ".txt"));
  }
  std::ofstream(db.path + "/pending/z.dmp") << "MDMP";  // a crash after the start: not listed
  EXPECT_EQ(api.Call(*crash, u"processPendingReports", no).GetLong(), 0);
  EXPECT_TRUE(fs::exists(db.path + "/pending/z.dmp"));
}

TEST_F(CrashHandlerOptionsTest, WithUploadTheAnswerIsWrittenBesideEachDump) {
  auto crash = Make();
  EXPECT_EQ(api.Call(*crash, u"processPendingReports",
                     {CVariant::FromBool(true), CVariant::FromBool(false), CVariant(u""), CVariant(u"")})
                .GetLong(),
            0);
  EXPECT_EQ(Read(db.path + "/pending/x.txt"), "allowContact = 0\ncontactEmail = \ncrashUserNotes = \n");
  EXPECT_TRUE(fs::exists(db.path + "/pending/x.dmp"));  // stays pending until it is sent
  EXPECT_FALSE(Pending(*crash));

  auto again = Make();  // the next start lists them again, answered
  EXPECT_EQ(api.Call(*again, u"processPendingReports",
                     {CVariant::FromBool(true), CVariant::FromBool(true), CVariant(u"me@x"), CVariant(u"two\nlines")})
                .GetLong(),
            0);
  EXPECT_EQ(Read(db.path + "/pending/y.txt"), "allowContact = 1\ncontactEmail = me@x\ncrashUserNotes = two\nlines\n");
}

TEST_F(CrashHandlerOptionsTest, ApplyStartsHandlingOnlyWhenEnabledTurnsOn) {
  auto crash = Make();
  api.Set(*crash, u"enabled", CVariant::FromBool(false));
  crash->Apply(false);
  EXPECT_TRUE(shell.sent.empty());
  EXPECT_TRUE(platform::crash::CrashDatabase(db.path).GetUploadsEnabled());  // the switch was pushed

  api.Set(*crash, u"uploadDumps", CVariant::FromBool(false));
  api.Set(*crash, u"enabled", CVariant::FromBool(true));
  api.Call(*crash, u"apply");
  EXPECT_EQ(shell.sent, std::vector<std::string>{"starthandlingcrashes((LONG)" + std::to_string(getpid()) + ")"});
  EXPECT_FALSE(platform::crash::CrashDatabase(db.path).GetUploadsEnabled());
  EXPECT_EQ(platform::crash::PendingDumpPath().rfind(db.path + "/pending/", 0), 0u);

  shell.sent.clear();
  api.Call(*crash, u"apply");  // nothing changed
  EXPECT_TRUE(shell.sent.empty());
  crash->Apply(true);
  EXPECT_EQ(shell.sent.size(), 1u);
}

}  // namespace
}  // namespace optionstest
