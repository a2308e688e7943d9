// The library wrapper's binding lifetime and the application logger, against the recording
// function table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/glue/Binding.h"
#include "app/glue/LibraryWrapper.h"
#include "app/glue/RecordingEngine.h"

namespace gluetest {
namespace {

using namespace XWrapperImp;

class LibraryWrapperTest : public RecordingEngineTest {};

TEST_F(LibraryWrapperTest, WrapperWithoutEngineStartWritesThreeLinesAndFreesTheTable) {
  std::vector<std::u16string> lines;
  AppLogger logger(eLogLevelDebug, [&](const char*, int, int, const std::u16string& m, const std::u16string&) {
    lines.push_back(m);
  });
  IPhoneHandler phone;
  {
    CLibraryWrapper wrapper(phone, nullptr);
    EXPECT_TRUE(GetErrorCodeMode());
    Recorder::Clear();
  }
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"Library wrapper created.", u"Library wrapper destruction started",
                                                 u"Library wrapper destroyed."}));
  EXPECT_EQ(Recorder::Slots(), (std::vector<int>{4}));  // no call manager was running
}

TEST_F(LibraryWrapperTest, LevelThresholdAndSinkDecideWhereLinesGo) {
  IPhoneHandler phone;
  BindEngine(&phone, this);
  Recorder::Clear();
  AppLogger logger(eLogLevelInfo);
  LogMessage("f.cpp", 3, eLogLevelDebug, u"dropped", u"V:APP");
  LogMessage("f.cpp", 4, eLogLevelInfo, u"kept", u"V:APP");
  EXPECT_EQ(Recorder::Text(), "301(4,\"V:APP\",\"f.cpp\",4,\"kept\")");
  std::vector<std::u16string> sunk;
  logger.SetSink([&](const char*, int, int, const std::u16string& m, const std::u16string&) { sunk.push_back(m); });
  logger.SetLevel(eLogLevelDebug);
  EXPECT_EQ(logger.GetLevel(), eLogLevelDebug);
  Recorder::Clear();
  LogMessage("f.cpp", 5, eLogLevelDebug, u"to the sink", u"V:APP");
  EXPECT_EQ(sunk, std::vector<std::u16string>{u"to the sink"});
  EXPECT_EQ(Recorder::Text(), "");  // a sink replaces the engine's log entry
}

TEST_F(LibraryWrapperTest, StartNamesOneFileWithOrWithoutTheTrailingSlashAndStopKeepsIt) {
  IPhoneHandler phone;
  BindEngine(&phone, this);
  AppLogger logger(eLogLevelInfo);
  const std::u16string prefix = u"/tmp/glue-logs/logfile_";
  for (const char16_t* folder : {u"/tmp/glue-logs", u"/tmp/glue-logs/"}) {
    Recorder::Clear();
    ASSERT_TRUE(logger.Start(folder));
    EXPECT_TRUE(logger.Start(folder));  // started: nothing changes
    const std::u16string name = logger.GetFileName();
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.size(), prefix.size() + std::u16string(u"2024-03-07_09-05-03.txt").size());
    ASSERT_EQ(Recorder::Log().size(), 1u);
    EXPECT_EQ(Recorder::Log()[0].slot, 300);
    logger.Stop();
    EXPECT_FALSE(logger.IsStarted());
    EXPECT_EQ(logger.GetFileName(), name);
    EXPECT_EQ(Recorder::Slots(), (std::vector<int>{300, 116}));
  }
  // The engine refusing the file: not started, the name kept, no close.
  Recorder::Answers()[300] = -1;
  Recorder::Clear();
  EXPECT_FALSE(logger.Start(u"/tmp/glue-logs"));
  EXPECT_FALSE(logger.GetFileName().empty());
  logger.Stop();
  EXPECT_EQ(Recorder::Slots(), (std::vector<int>{300}));
}

}  // namespace
}  // namespace gluetest
