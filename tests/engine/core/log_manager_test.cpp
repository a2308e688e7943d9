// Log manager and log entries: level maps, filtering, rotation to one backup, the host
// callback, banners, open failures and many threads logging across a rotation.
#include "engine/core/log_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/core/log_entries.h"
#include "engine/core/version.h"
#include "utils/base/logger.h"
#include "peer/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qtx::LogManager;

struct Seen {
  int level;
  std::string subsystem;
  std::string message;
  std::string withHeaders;
};

struct Host {
  std::mutex mutex;
  std::vector<Seen> lines;
  bool handle = false;  // set *handled
};

void HostCallback(int level, const char* subsystem, const char*, int, const char* message,
                  const char* withHeaders, int* handled, void* context) {
  auto* host = static_cast<Host*>(context);
  std::lock_guard<std::mutex> lock(host->mutex);
  host->lines.push_back({level, subsystem, message, withHeaders});
  if (host->handle) *handled = 1;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

constexpr int kBare = LogManager::kFlagNoHeaders | LogManager::kFlagQuiet;

class LogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogManager::GetInstance();  // installs the hook before anything logs
    std::string tmpl = peertest::TempPattern("vorlan-logmgr-");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    log_ = dir_ / "engine.log";
    backup_ = dir_ / "engine.log.1";
  }
  void TearDown() override {
    qtxCloseLog();
    qtxSetLogCallback(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  void Write(int level, const std::string& text) {
    ASSERT_EQ(qtxWriteLog(level, "WRAPPER", "t.cpp", 1, text.c_str()), 0);
  }
  fs::path dir_, log_, backup_;
};

TEST(LogLevels, EngineStackAndHostTables) {
  const struct {
    int engine;
    sip::Log::Level stack;
    int host;
  } cases[] = {{1, sip::Log::Crit, 1},  {2, sip::Log::Err, 2},   {3, sip::Log::Warning, 3},
               {4, sip::Log::Info, 4},  {5, sip::Log::Debug, 5}, {6, sip::Log::Stack, 6},
               {0, sip::Log::None, 0},  {7, sip::Log::None, 0},  {-3, sip::Log::None, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(LogManager::EngineToStackLevel(c.engine), c.stack) << c.engine;
    EXPECT_EQ(LogManager::StackToHostLevel(LogManager::EngineToStackLevel(c.engine)), c.host)
        << c.engine;
  }
  EXPECT_EQ(LogManager::StackToHostLevel(5), 0);  // the stack's unused level 5
  EXPECT_EQ(LogManager::StackToHostLevel(9), 0);
}

TEST(LogFileName, DefaultNameFromLocalTime) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(qtx::DefaultLogFileName(t), "logfile_20240305_070809.txt");
}

TEST_F(LogManagerTest, RotatesAtTheSizeLimitKeepingOneBackup) {
  std::ofstream(backup_) << "older backup\n";
  std::ofstream(log_) << std::string(989, 'x') << "\n";  // 990 bytes
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), backup_.c_str(), 5, 1000, kBare), 0);
  Write(4, std::string(20, 'y'));
  EXPECT_EQ(fs::file_size(backup_), 990u);  // the old file, the older backup replaced
  EXPECT_EQ(ReadAll(log_), std::string(20, 'y') + "\n");
  EXPECT_EQ(fs::file_size(log_), 21u);
}

TEST_F(LogManagerTest, LineLargerThanTheLimitIsDroppedWithoutRotation) {
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), backup_.c_str(), 5, 10, kBare), 0);
  Write(4, "0123456789");  // 11 bytes with the line end
  Write(4, "012345678");   // exactly 10
  EXPECT_EQ(ReadAll(log_), "012345678\n");
  EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(LogManagerTest, NoBackupPathMeansNoLimit) {
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), "", 5, 10, kBare), 0);
  for (int i = 0; i < 5; ++i) Write(4, "0123456789");
  EXPECT_EQ(fs::file_size(log_), 55u);
}

// Other components put debug dumps only under the log folder: never a relative or made-up one.
TEST_F(LogManagerTest, LogFolderOnlyForAnAbsoluteWrittenFile) {
  struct Case {
    std::string path;
    int flags;
    std::string folder;
  };
  const Case cases[] = {
      {log_.string(), kBare, dir_.string()},
      {log_.string(), kBare | LogManager::kFlagNoFile, ""},
      {"relative/engine.log", kBare, ""},
      {"engine.log", kBare, ""},
      {"/engine.log", kBare, "/"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(qtxConfigureLog(c.path.c_str(), "", 5, 0, c.flags), 0) << c.path;
    EXPECT_EQ(LogManager::GetInstance().LogFolder(), c.folder) << c.path;
    EXPECT_EQ(LogManager::CurrentLogFolder(), c.folder) << c.path;
    qtxCloseLog();
  }
}

TEST_F(LogManagerTest, LevelFilteringAndOutOfRangeLevels) {
  Host host;
  qtxSetLogCallback(reinterpret_cast<qtx_slot>(&HostCallback), &host);
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 3, 0, kBare | LogManager::kFlagCallback), 0);
  Write(2, "error");
  Write(3, "warning");
  Write(4, "info");
  Write(5, "debug");
  Write(7, "outside");  // always passed on, as level 0
  EXPECT_EQ(ReadAll(log_), "error\nwarning\noutside\n");
  ASSERT_EQ(host.lines.size(), 3u);
  EXPECT_EQ(host.lines[0].level, 2);
  EXPECT_EQ(host.lines[1].level, 3);
  EXPECT_EQ(host.lines[2].level, 0);
  EXPECT_EQ(host.lines[2].subsystem, "WRAPPER");
  EXPECT_EQ(host.lines[2].withHeaders, "");  // no-headers form
  // The engine's own lines above the level are not even built; closed, none is.
  EXPECT_TRUE(qtx::utils::logger::WouldLog(3));
  EXPECT_FALSE(qtx::utils::logger::WouldLog(4));
  ASSERT_EQ(qtxCloseLog(), 0);
  EXPECT_FALSE(qtx::utils::logger::WouldLog(2));
}

TEST_F(LogManagerTest, EngineHookLinesArriveThroughTheManager) {
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 5, 0, kBare), 0);
  qtx::utils::logger::Log(qtx::utils::logger::kInfo, "UTILS", "u.cpp", 3, "from the hook");
  EXPECT_EQ(qtxLogMessage("host text"), 0);  // level 5
  EXPECT_EQ(qtxLogMessage(nullptr), 0);
  EXPECT_EQ(ReadAll(log_), "from the hook\nhost text\n\n");
}

TEST_F(LogManagerTest, HandledLineStaysOutOfTheFile) {
  Host host;
  host.handle = true;
  qtxSetLogCallback(reinterpret_cast<qtx_slot>(&HostCallback), &host);
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 5, 0, kBare | LogManager::kFlagCallback), 0);
  Write(4, "kept by host");
  host.handle = false;
  Write(4, "to file");
  EXPECT_EQ(ReadAll(log_), "to file\n");
  EXPECT_EQ(host.lines.size(), 2u);

  // Without the callback flag the callback is not asked; with the no-file flag nothing is
  // written either way.
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 5, 0, kBare), 0);
  Write(4, "no callback");
  EXPECT_EQ(host.lines.size(), 2u);
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 5, 0,
                            kBare | LogManager::kFlagCallback | LogManager::kFlagNoFile),
            0);
  Write(4, "callback only");
  EXPECT_EQ(host.lines.size(), 3u);
  EXPECT_EQ(ReadAll(log_), "to file\nno callback\n");
}

TEST_F(LogManagerTest, HeaderedLinesEndWithTheMessage) {
  Host host;
  qtxSetLogCallback(reinterpret_cast<qtx_slot>(&HostCallback), &host);
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 5, 0,
                            LogManager::kFlagQuiet | LogManager::kFlagCallback),
            0);
  Write(4, "with headers");
  const auto lines = Lines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO | "), std::string::npos);
  EXPECT_NE(lines[0].find(" | WRAPPER | "), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 12), "with headers");
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0].message, "with headers");
  EXPECT_EQ(host.lines[0].withHeaders, lines[0]);
}

TEST_F(LogManagerTest, BannersAndTheirOrderAcrossReconfiguration) {
  const fs::path second = dir_ / "second.log";
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 5, 0, LogManager::kFlagNoHeaders), 0);
  ASSERT_EQ(qtxConfigureLog(second.c_str(), nullptr, 5, 0, LogManager::kFlagNoHeaders), 0);
  const std::string rev = std::string(qtx::kEngineVersion) + ", " + qtx::kEngineCommitDate;
  const auto first = Lines(log_);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first.front(), "Log started, rev " + rev);
  EXPECT_EQ(first[1], "Audio device info");
  EXPECT_EQ(first.back(), "Log closing, rev " + rev);
  EXPECT_EQ(Lines(second).front(), "Log started, rev " + rev);

  // Quiet: no banners at all.
  const fs::path quiet = dir_ / "quiet.log";
  ASSERT_EQ(qtxConfigureLog(quiet.c_str(), nullptr, 5, 0, kBare), 0);
  Write(4, "only");
  EXPECT_EQ(qtxCloseLogEx(), 0);
  EXPECT_EQ(ReadAll(quiet), "only\n");
}

TEST_F(LogManagerTest, ConfigurationErrorsAndClosingTwice) {
  EXPECT_EQ(qtxConfigureLog(log_.c_str(), nullptr, 0, 0, kBare), -2);
  EXPECT_TRUE(LogManager::GetInstance().IsActive());  // settings stored, still active
  EXPECT_EQ(qtxConfigureLog(log_.c_str(), log_.c_str(), 5, 100, kBare), -2);
  // Same path is fine without a limit or without a file.
  EXPECT_EQ(qtxConfigureLog(log_.c_str(), log_.c_str(), 5, 0, kBare), 0);
  EXPECT_EQ(qtxConfigureLog(log_.c_str(), log_.c_str(), 5, 100, kBare | LogManager::kFlagNoFile),
            0);
  EXPECT_EQ(qtxCloseLog(), 0);
  EXPECT_EQ(qtxCloseLog(), -2);
  EXPECT_FALSE(LogManager::GetInstance().IsActive());
  EXPECT_EQ(qtxWriteLog(4, nullptr, "f", 1, "t"), -1);
  EXPECT_EQ(qtxWriteLog(4, "WRAPPER", "f", 1, nullptr), -1);
  EXPECT_EQ(qtxWriteLog(4, "WRAPPER", nullptr, 1, "inactive: dropped"), 0);
}

TEST_F(LogManagerTest, FileThatCannotBeOpenedIsReportedOnceAndRetried) {
  Host host;
  qtxSetLogCallback(reinterpret_cast<qtx_slot>(&HostCallback), &host);
  const fs::path later = dir_ / "later" / "engine.log";
  ASSERT_EQ(qtxConfigureLog(later.c_str(), nullptr, 5, 0, kBare | LogManager::kFlagCallback), 0);
  testing::internal::CaptureStderr();
  Write(4, "first");
  Write(4, "second");
  const std::string err = testing::internal::GetCapturedStderr();
  // Said once on standard error and once to the host, the lines still reach the host.
  EXPECT_EQ(err.find("can't open log file"), err.rfind("can't open log file")) << err;
  EXPECT_NE(err.find("can't open log file"), std::string::npos) << err;
  int reports = 0;
  for (const auto& l : host.lines) reports += l.message.find("can't open log file") != std::string::npos;
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(host.lines.size(), 3u);
  EXPECT_TRUE(LogManager::GetInstance().IsActive());
  // Once the folder exists the next line gets there.
  fs::create_directory(later.parent_path());
  Write(4, "third");
  EXPECT_EQ(ReadAll(later), "third\n");
}

TEST_F(LogManagerTest, ManyThreadsAcrossRotationsKeepWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  constexpr std::uint64_t kMax = 4096;
  ASSERT_EQ(qtxConfigureLog(log_.c_str(), backup_.c_str(), 5, kMax, kBare), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                 " padding-padding-padding";
        qtxWriteLog(4, "WRAPPER", "t.cpp", 1, text.c_str());
      }
    });
  }
  // Another category and the callback being swapped while lines flow.
  threads.emplace_back([] {
    Host host;
    for (int i = 0; i < 100; ++i) {
      qtxSetLogCallback(i % 2 ? reinterpret_cast<qtx_slot>(&HostCallback) : nullptr, &host);
      qtx::utils::logger::Log(qtx::utils::logger::kInfo, "UTILS", "u.cpp", 1, "utils line");
    }
    qtxSetLogCallback(nullptr, nullptr);
  });
  for (auto& th : threads) th.join();
  EXPECT_LE(fs::file_size(log_), kMax);
  EXPECT_LE(fs::file_size(backup_), kMax);
  for (const auto& p : {log_, backup_}) {
    for (const auto& l : Lines(p)) {
      const bool ours = l.rfind("thread ", 0) == 0 && l.size() > 24 &&
                        l.substr(l.size() - 23) == "padding-padding-padding";
      EXPECT_TRUE(ours || l == "utils line") << "torn line: " << l;
    }
  }
}

TEST(UserAgent, ProductWordAndDefault) {
  EXPECT_EQ(qtxSetUserAgentProduct("Acme"), 0);
  EXPECT_EQ(qtx::GetUserAgent(), "Acme v2.10.20.14");
  EXPECT_EQ(qtxSetUserAgentProduct(""), 0);
  EXPECT_EQ(qtx::GetUserAgent(), "Vorlan v2.10.20.14");
  qtxSetUserAgentProduct("Acme");
  EXPECT_EQ(qtxSetUserAgentProduct(nullptr), 0);
  EXPECT_EQ(qtx::GetUserAgentProduct(), "Vorlan");
}

}  // namespace
