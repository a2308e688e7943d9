// The logging hook and its printf-style lines, the exception base and the dynamic-library loader.
#include "utils/base/dynamic_library.h"
#include "utils/base/exception.h"
#include "utils/base/log_format.h"
#include "utils/base/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace qtx::utils::logger {
namespace {

struct Line {
  int level;
  std::string category, file, text;
  int line;
};

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { SetLogHandler({}); }
};

TEST_F(LoggerTest, LogWithoutHandlerIsANoOp) {
  Log(kError, "UTILS", "f.cpp", 1, "nobody listens");
  SetLogHandler(LogHandler{});
  Log(kError, "UTILS", "f.cpp", 1, "still nobody");
}

TEST_F(LoggerTest, HandlerReceivesValuesUnchanged) {
  std::vector<Line> lines;
  SetLogHandler([&](Level l, const char* c, const char* f, int n, const char* t) {
    lines.push_back({l, c, f, t, n});
  });
  Log(static_cast<Level>(42), "WRAPPER", "a.cpp", 7, "");
  QTX_UTILS_LOG(kInfo, "Op: value= " << 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 42);
  EXPECT_EQ(lines[0].category, "WRAPPER");
  EXPECT_EQ(lines[0].file, "a.cpp");
  EXPECT_EQ(lines[0].line, 7);
  EXPECT_EQ(lines[0].text, "");
  EXPECT_EQ(lines[1].category, "UTILS");
  EXPECT_EQ(lines[1].text, "Op: value= 3");
}

// A line whose level the handler's owner said it drops is not built at all (its stream
// expression is not evaluated); levels outside 1..6 are; nothing is built without a handler.
TEST_F(LoggerTest, LinesAboveTheLevelLimitAreNotBuilt) {
  std::vector<Line> lines;
  int built = 0;
  auto line = [&built](int n) {
    ++built;
    return n;
  };
  QTX_UTILS_LOG(kError, "no handler " << line(0));
  EXPECT_EQ(built, 0);
  SetLogHandler([&](Level l, const char* c, const char* f, int n, const char* t) { lines.push_back({l, c, f, t, n}); });
  QTX_UTILS_LOG(kStackTrace, "any level " << line(1));  // a new handler gets every level
  SetLevelLimit(kWarning);
  QTX_UTILS_LOG(kWarning, "warning " << line(2));
  QTX_UTILS_LOG(kInfo, "info " << line(3));
  QTX_UTILS_LOG(kDebug, "debug " << line(4));
  QTX_LOG("UTILS", static_cast<Level>(42), "outside " << line(5));
  SetLevelLimit(0);
  QTX_UTILS_LOG(kCritical, "closed " << line(6));
  EXPECT_EQ(built, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "any level 1");
  EXPECT_EQ(lines[1].text, "warning 2");
  EXPECT_EQ(lines[2].text, "outside 5");
  SetLogHandler({});
  EXPECT_FALSE(WouldLog(kCritical));
}

TEST_F(LoggerTest, ReplacingDestroysPreviousHandler) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  SetLogHandler([token](Level, const char*, const char*, int, const char*) {});
  token.reset();
  EXPECT_FALSE(watch.expired());
  SetLogHandler([](Level, const char*, const char*, int, const char*) {});
  EXPECT_TRUE(watch.expired());
}

// A handler's captured state may be destroyed as soon as SetLogHandler returns: no other
// thread may still be inside the old handler then (a log capture of a test, or the engine's
// log manager, goes away while timer-queue threads keep logging).
TEST_F(LoggerTest, ReplacedHandlerIsNotRunningAfterReplacement) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) Log(kDebug, "UTILS", "w.cpp", 1, "background line");
  });
  for (int round = 0; round < 50; ++round) {
    auto state = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* alive = state.get();
    SetLogHandler([alive](Level, const char*, const char*, int, const char*) {
      alive->fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      alive->fetch_add(1);
    });
    // Replace it while the writer is inside it.
    while (alive->load() == 0) std::this_thread::yield();
    SetLogHandler({});
    const int seen = alive->load();
    state.reset();  // ASan reports a handler still running on freed state
    EXPECT_EQ(seen % 2, 0) << "a handler call was still in progress";
  }
  stop.store(true);
  writer.join();
}

// The printf-style lines read as the string-stream ones do (a pointer as 0x..., a rate as its
// shortest decimal form), and a line above the buffer is cut, never written past it.
TEST_F(LoggerTest, FormattedLinesMatchStreamLinesAndAreCut) {
  std::vector<Line> lines;
  SetLogHandler([&](Level l, const char* c, const char* f, int n, const char* t) {
    lines.push_back({l, c, f, t, n});
  });
  const void* p = reinterpret_cast<const void*>(0x7f00aa10);
  const std::string longText(2000, 'x');
  QTX_LOG_FORMAT("WRAPPER", kDebug, "SendRawFrame %p: FPS: Cur: %g Avg: %g", p, 29.97f, 30.0f);
  QTX_LOG("WRAPPER", kDebug, "SendRawFrame " << p << ": FPS: Cur: " << 29.97f << " Avg: " << 30.0f);
  QTX_LOG_FORMAT("WRAPPER", kError, "%s", longText.c_str());
  QTX_LOG_FORMAT("WRAPPER", kInfo, "empty%s", "");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "SendRawFrame 0x7f00aa10: FPS: Cur: 29.97 Avg: 30");
  EXPECT_EQ(lines[0].text, lines[1].text);
  EXPECT_EQ(lines[0].level, kDebug);
  EXPECT_EQ(lines[0].category, "WRAPPER");
  EXPECT_EQ(lines[0].file, __FILE__);
  EXPECT_EQ(lines[2].text, longText.substr(0, kMaxFormattedLine));
  EXPECT_EQ(lines[3].text, "empty");
}

TEST(ExceptionTest, MessageAndCopy) {
  std::string copy;
  {
    ExceptionBase e("");
    EXPECT_STREQ(e.what(), "");
    ExceptionBase f("boom");
    copy = f.GetMessage();
  }
  EXPECT_EQ(copy, "boom");
}

TEST(DynamicLibraryTest, MissingFileAndFunction) {
  try {
    qtx::DynamicLibrary lib("/nonexistent/libnothing.so");
    FAIL() << "no exception";
  } catch (const qtx::DLLLoadException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to load library ", 0), 0u);
    EXPECT_NE(std::string(e.what()).find("libnothing.so"), std::string::npos);
  }
  qtx::DynamicLibrary libc("libc.so.6");
  EXPECT_NE(libc.GetFunction("strlen"), nullptr);
  try {
    libc.GetFunction("no_such_function_here");
    FAIL() << "no exception";
  } catch (const qtx::DLLFunctionLoadException& e) {
    EXPECT_STREQ(e.what(), "Failed to load function no_such_function_here");
  }
}

}  // namespace
}  // namespace qtx::utils::logger
