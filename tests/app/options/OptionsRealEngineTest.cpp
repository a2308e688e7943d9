// The option groups on the real engine, bound through the glue: the RTP port base and the
// DSCP marks the engine then holds, a STUN server of the STUN options resolving against
// coturn on 127.0.0.1 with its discovery logged, and the log file the engine writes once
// the diagnostic options start it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/accounts/Accounts.h"
#include "app/framework/AppLog.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/LibraryWrapper.h"
#include "app/options/DiagnosticOptions.h"
#include "app/options/NetworkOptions.h"
#include "app/options/RTPOptions.h"
#include "app/options/STUNOptions.h"
#include "engine/net/coturn_peer.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"

namespace {

namespace fs = std::filesystem;

struct NoAccounts : CAccounts {
  void AssignDefaultSTUNServer(XWrapperImp::ISTUNControl*) override { ++assigned; }
  CSTUNOptions* GetGlobalSTUNOptions() override { return nullptr; }
  int assigned = 0;
};

class OptionsRealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wrapper_ = std::make_unique<CLibraryWrapper>(phone_, nullptr);
    ASSERT_EQ(XWrapperImp::CreateHandleRegistry(0, nullptr, 0), 0);
  }
  void TearDown() override {
    SetAppLogTarget(nullptr);
    XWrapperImp::DeleteHandleRegistry();
    wrapper_.reset();
  }
  // Captures the application log at debug level.
  void CaptureLog() {
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char*, int, int level, const std::u16string& m, const std::u16string&) {
      lines_.push_back(std::to_string(level) + ":" + U16ToUTF8(m));
    };
    SetAppLogTarget(target);
  }
  bool Logged(const std::string& prefix) const {
    for (const std::string& line : lines_)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  XWrapperImp::IPhoneHandler phone_;
  std::unique_ptr<CLibraryWrapper> wrapper_;
  std::vector<std::string> lines_;
};

TEST_F(OptionsRealEngineTest, TheEngineHoldsThePortBaseAndTheMarks) {
  CaptureLog();
  CRTPOptions rtp(nullptr);
  rtp.use_random_port = CPropertyBoolean(false);
  rtp.port = CPropertyIntegerBase<int>(65536 + 20000);
  rtp.Apply(true);
  EXPECT_EQ(qtx::RtpPortManager::GetInstance().PortBase(), 20000);
  EXPECT_FALSE(Logged("2:"));  // every text entry took its text

  const int32_t sip = qtx::NetworkHelper::GetSipDscp();
  const int32_t media = qtx::NetworkHelper::GetRtpDscp();
  CNetworkOptions network;
  network.media_dscp = eDSCPEF;
  network.signal_dscp = eDSCPAF31;
  network.Apply(false);
  EXPECT_EQ(qtx::NetworkHelper::GetRtpDscp(), 46);
  EXPECT_EQ(qtx::NetworkHelper::GetSipDscp(), 26);
  qtx::NetworkHelper::SetSipDscp(sip);
  qtx::NetworkHelper::SetRtpDscp(media);
  rtp.use_random_port = CPropertyBoolean(true);
  rtp.Apply(false);
  EXPECT_EQ(qtx::RtpPortManager::GetInstance().PortBase(), 0);
}

TEST_F(OptionsRealEngineTest, STUNServerResolvesAgainstCoturnAndLogsTheNetwork) {
  nettest::Coturn coturn;
  ASSERT_NE(coturn.Port(), 0);
  CaptureLog();
  NoAccounts accounts;
  CSTUNOptions stun(&accounts, nullptr);
  stun.mode = eSTUNModeCustom;
  stun.host = CPropertyString(u"127.0.0.1");
  stun.port = CPropertyIntegerBase<int>(coturn.Port());
  ASSERT_TRUE(stun.Apply(false));
  ASSERT_NE(stun.GetSTUNControl(), nullptr);
  EXPECT_EQ(accounts.assigned, 1);
  const std::string expected = "4:Network discovered for STUN = 127.0.0.1; ";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Logged(expected) && std::chrono::steady_clock::now() < end) {
    XWrapperImp::Engine().WaitForEvents(50);
    wrapper_->PollEvents();
  }
  EXPECT_TRUE(Logged(expected));
}

TEST_F(OptionsRealEngineTest, DiagnosticOptionsHaveTheEngineWriteTheLogFile) {
  const fs::path folder = fs::path(::testing::TempDir()) / "diagnostic-log";
  fs::remove_all(folder);
  fs::create_directories(folder);
  AppLogger logger(eLogLevelDebug);  // no sink: lines go to the engine's log
  CDiagnosticOptions diagnostics;
  diagnostics.SetLogger(&logger);
  diagnostics.enable_debug_log = CPropertyBoolean(true);
  diagnostics.Apply(false, UTF8ToU16(folder.string()));
  ASSERT_TRUE(logger.IsStarted());
  diagnostics.enable_debug_log = CPropertyBoolean(false);
  diagnostics.Apply(false, std::u16string());
  EXPECT_FALSE(logger.IsStarted());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("logfile_", 0), 0u);
  std::ifstream in(files[0]);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Vorlan5 5.6.13 for Linux 64bit"), std::string::npos) << text.str().substr(0, 400);
}

}  // namespace
