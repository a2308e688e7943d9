// Log: level threshold per subsystem, external logger delivery with and without headers.
#include "sip/base/Log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives the process-wide logger through an external recorder and inspects what arrives. The
// fixture owns the recorder, each test initializes the logger with its address, and TearDown
// initializes it again for the next test. The tests cover the threshold decision, the two forms of
// the delivered text, and delivery from several threads while the level changes.
struct Line {
  sip::Log::Level level;
  std::string subsystem;
  std::string message;
  std::string withHeaders;
  int line;
};

class Recorder : public sip::ExternalLogger {
 public:
  bool operator()(sip::Log::Level level, const sip::Subsystem& subsystem, const std::string&,
                  const char*, int line, const std::string& message,
                  const std::string& withHeaders, const std::string&) override {
    // ManyThreadsLogWhileLevelChanges reaches this from four threads at once, so the vector needs
    // the lock. Tests read lines without it, after the logging threads are joined.
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({level, subsystem.getSubsystem(), message, withHeaders, line});
    return false;
  }
  std::mutex mutex;
  std::vector<Line> lines;
};

class LogTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the global logger is set up anew while rec
  // still exists.
  void TearDown() override { sip::Log::initialize(sip::Log::Cerr, sip::Log::Err, ""); }
  Recorder rec;
};

TEST_F(LogTest, ThresholdTable) {
  sip::Log::initialize(sip::Log::OnlyExternal, sip::Log::Info, "", &rec);
  // Its own level, Debug, is more verbose than the global Info. The table thus shows a Debug line
  // passing for this subsystem and failing for SIP, while Stack is too detailed for both.
  sip::Subsystem own("OWN", sip::Log::Debug);
  struct Case {
    sip::Log::Level level;
    const sip::Subsystem* subsystem;
    bool logged;
  } cases[] = {
      {sip::Log::Crit, &sip::Subsystem::SIP, true},
      {sip::Log::Info, &sip::Subsystem::SIP, true},
      {sip::Log::Debug, &sip::Subsystem::SIP, false},
      {sip::Log::Debug, &own, true},  // the subsystem's own level wins
      {sip::Log::Stack, &own, false},
      {sip::Log::None, &sip::Subsystem::SIP, true},  // None lines always pass
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sip::Log::isLogging(c.level, *c.subsystem), c.logged)
        << sip::Log::levelName(c.level) << " " << c.subsystem->getSubsystem();
  }
  sip::Log::setLevel(sip::Log::None);
  EXPECT_FALSE(sip::Log::isLogging(sip::Log::Crit, sip::Subsystem::SIP));
  EXPECT_TRUE(sip::Log::isLogging(sip::Log::None, sip::Subsystem::SIP));
}

TEST_F(LogTest, ExternalLoggerGetsBareMessageAndHeaderedForm) {
  sip::Log::initialize(sip::Log::OnlyExternal, sip::Log::Debug, "app", &rec);
  SIP_INFO_LOG(sip::Subsystem::TRANSPORT, "bound port " << 5060);
  SIP_STACK_LOG(sip::Subsystem::TRANSPORT, "not logged");
  ASSERT_EQ(rec.lines.size(), 1u);
  const Line& l = rec.lines[0];
  EXPECT_EQ(l.level, sip::Log::Info);
  EXPECT_EQ(l.subsystem, "TRANSPORT");
  EXPECT_EQ(l.message, "bound port 5060");
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(l.withHeaders.rfind("INFO | ", 0), 0u) << l.withHeaders;
  EXPECT_NE(l.withHeaders.find("| app | TRANSPORT | "), std::string::npos) << l.withHeaders;
  EXPECT_NE(l.withHeaders.find("Log_test.cpp:"), std::string::npos) << l.withHeaders;
  EXPECT_EQ(l.withHeaders.substr(l.withHeaders.size() - l.message.size()), l.message);
}

TEST_F(LogTest, NoHeadersTypeLeavesHeaderedFormEmpty) {
  sip::Log::initialize(sip::Log::OnlyExternalNoHeaders, sip::Log::Debug, "", &rec);
  // Calling emit directly fixes the file and line, so 12 can be compared exactly.
  sip::Log::emit(sip::Log::Err, sip::Subsystem::DNS, "a/b/c.cpp", 12, "unknown", "text");
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].message, "text");
  EXPECT_EQ(rec.lines[0].withHeaders, "");
  EXPECT_EQ(rec.lines[0].line, 12);
}

TEST_F(LogTest, ManyThreadsLogWhileLevelChanges) {
  sip::Log::initialize(sip::Log::OnlyExternal, sip::Log::Info, "", &rec);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) SIP_INFO_LOG(sip::Subsystem::APP, "line " << i);
    });
  }
  threads.emplace_back([] {
    // Both levels let Info lines through, so the total stays 4 * 200 = 800 however the threads
    // interleave.
    for (int i = 0; i < 200; ++i) sip::Log::setLevel(i % 2 ? sip::Log::Info : sip::Log::Debug);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(rec.lines.size(), 800u);
}

}  // namespace
