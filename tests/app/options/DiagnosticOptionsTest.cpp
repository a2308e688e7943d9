// The diagnostic options on the recording function table: the file log started in the
// stored folder and stopped, the audio debug dump switched, and the scheduler's verbose flag
// set only by a change (force does not count); the section "diagnostics".
#include <unistd.h>

#include "app/framework/APIProviderManager.h"
#include "app/glue/LibraryWrapper.h"
#include "app/options/DiagnosticOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

class DiagnosticOptionsTest : public OptionsTest {
 public:
  void SetUp() override {
    OptionsTest::SetUp();
    logger_ = std::make_unique<AppLogger>(eLogLevelDebug, [this](const char*, int, int level, const std::u16string& m,
                                                                 const std::u16string&) {
      logs_.push_back(std::to_string(level) + ":" + U16ToUTF8(m));
    });
    folder_ = ::testing::TempDir() + "diagnostics";
  }
  void TearDown() override {
    logger_.reset();
    CAPIProviderManager::GetInstance().GetScheduler().SetVerboseLogging(false);
    OptionsTest::TearDown();
  }
  bool Verbose() { return CAPIProviderManager::GetInstance().GetScheduler().IsVerboseLogging(); }

  std::unique_ptr<AppLogger> logger_;
  std::string folder_;
};

TEST_F(DiagnosticOptionsTest, ApplyTable) {
  CDiagnosticOptions diagnostics;
  diagnostics.SetLogger(logger_.get());
  for (const char16_t* name : {u"enableDebug", u"extendedDump", u"enableAudioDebug", u"enableVerboseEventLogging"})
    EXPECT_EQ(Get(diagnostics, name).GetNumber(), 0u);

  // The first apply acts on every switch: the file log stops (none runs), the dump stops.
  diagnostics.Apply(false, UTF8ToU16(folder_));
  EXPECT_EQ(TakeCalls(), "209()");
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"5:Diagnostic options. Set audio debug."});

  Set(diagnostics, u"enableDebug", CVariant::FromBool(true));
  Set(diagnostics, u"enableVerboseEventLogging", CVariant::FromBool(true));
  Call(diagnostics, u"apply");  // keeps the folder the phone gave
  const std::string calls = TakeCalls();
  EXPECT_EQ(calls.rfind("300(\"" + folder_ + "/logfile_", 0), 0u) << calls;
  EXPECT_TRUE(logger_->IsStarted());
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"4:Vorlan5 5.6.13 for Linux 64bit"});
  EXPECT_TRUE(Verbose());
  EXPECT_EQ(diagnostics.GetLogFolder(), UTF8ToU16(folder_));

  Call(diagnostics, u"apply");  // nothing changed
  EXPECT_EQ(TakeCalls(), "");

  Set(diagnostics, u"extendedDump", CVariant::FromBool(true));
  Call(diagnostics, u"apply");
  EXPECT_EQ(TakeCalls(), "");
  EXPECT_TRUE(diagnostics.enable_extra_dump.IsModified());  // nothing takes its flag

  // Forced: the log (already running) and the dump act; the verbose flag does not.
  CAPIProviderManager::GetInstance().GetScheduler().SetVerboseLogging(false);
  diagnostics.Apply(true, std::u16string());
  EXPECT_EQ(TakeCalls(), "209()");
  EXPECT_FALSE(Verbose());

  Set(diagnostics, u"enableAudioDebug", CVariant::FromBool(true));
  Set(diagnostics, u"enableDebug", CVariant::FromBool(false));
  Call(diagnostics, u"apply");
  EXPECT_EQ(TakeCalls(), "116() 208()");  // the logger closes the engine log
  EXPECT_FALSE(logger_->IsStarted());
}

TEST_F(DiagnosticOptionsTest, ConfigSection) {
  CDiagnosticOptions diagnostics;
  LoadSection(diagnostics, "diagnostics",
              "<diagnostics><enable_debug_log>true</enable_debug_log><enable_extra_dmp>true</enable_extra_dmp>"
              "<enable_verbose_event_logging>true</enable_verbose_event_logging></diagnostics>");
  EXPECT_TRUE(diagnostics.enable_debug_log.GetValue());
  EXPECT_TRUE(diagnostics.enable_extra_dump.GetValue());
  EXPECT_FALSE(diagnostics.enable_audio_debug.GetValue());
  EXPECT_TRUE(diagnostics.enable_verbose_event_logging.GetValue());
  EXPECT_EQ(SaveSection(diagnostics, "diagnostics"),
            "<diagnostics>\n    <enable_debug_log>true</enable_debug_log>\n    <enable_extra_dmp>true</enable_extra_dmp>\n"
            "    <enable_audio_debug>false</enable_audio_debug>\n"
            "    <enable_verbose_event_logging>true</enable_verbose_event_logging>\n  </diagnostics>\n");
  diagnostics.Reset();
  EXPECT_FALSE(diagnostics.enable_debug_log.GetValue());
  EXPECT_TRUE(diagnostics.enable_debug_log.IsModified());
}

}  // namespace
}  // namespace optionstest
