// The bound on the log lines of connections that have not authenticated, on a clock of the
// test's own: the minute's first lines as they came, then one line with the counts of those
// held back once the minute is over, whether a flush or the next line comes first.
#include <gtest/gtest.h>

#include "app/framework/TestSupport.h"
#include "app/rpc/RPCStrangerLog.h"

namespace {

using Kind = CRPCStrangerLog::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kSummary[] =
    "RPC API server - Connections that had not authenticated, not written one by one in the last minute: ";

struct Bound {
  CRPCStrangerLog::Clock::time_point now{};
  std::vector<milliseconds> flushes;  // the delays asked for
  CRPCStrangerLog log{[this] { return now; }, [this](milliseconds delay) { flushes.push_back(delay); }};

  bool Write(Kind kind, const std::string& text) { return log.Write(kind, "test", 1, eLogLevelInfo, UTF8ToU16(text)); }
};

std::vector<std::string> Texts(LogCapture& capture) {
  std::vector<std::string> texts;
  for (const LogCapture::Line& line : capture.Lines()) texts.push_back(line.text);
  return texts;
}

}  // namespace

TEST(RPCStrangerLog, PastTheMinutesLinesOneLineCountsTheRest) {
  LogCapture capture;
  Bound bound;
  std::vector<std::string> expected;
  // The minute's lines, each as it came.
  for (uint64_t i = 0; i < CRPCStrangerLog::kLinesPerMinute; ++i) {
    const std::string text = "line " + std::to_string(i);
    EXPECT_TRUE(bound.Write(i % 2 ? Kind::kClosed : Kind::kOpened, text));
    expected.push_back(text);
    bound.now += seconds(1);
  }
  // Then only counted: three connections opened, two closed, one closed for room. The first
  // held back asks for a flush when the minute is over.
  for (const Kind kind : {Kind::kOpened, Kind::kClosed, Kind::kOpened, Kind::kRefused, Kind::kClosed, Kind::kOpened})
    EXPECT_FALSE(bound.Write(kind, "held"));
  EXPECT_EQ(bound.flushes, std::vector<milliseconds>{milliseconds(40001)});
  EXPECT_EQ(Texts(capture), expected);
  bound.now += seconds(39);
  bound.log.Flush();  // not over yet
  EXPECT_EQ(Texts(capture), expected);
  bound.now += seconds(1);
  bound.log.Flush();
  expected.push_back(std::string(kSummary) + "3 opened, 1 refused or closed for room.");
  EXPECT_EQ(Texts(capture), expected);

  // A new minute: its lines are written again. When no flush came for its held ones, the next
  // line past the minute writes their count first.
  for (uint64_t i = 0; i <= CRPCStrangerLog::kLinesPerMinute; ++i) {
    const bool written = bound.Write(Kind::kRefused, "room " + std::to_string(i));
    EXPECT_EQ(written, i < CRPCStrangerLog::kLinesPerMinute) << i;
    if (written) expected.push_back("room " + std::to_string(i));
  }
  bound.now += seconds(60);
  EXPECT_TRUE(bound.Write(Kind::kOpened, "next"));
  expected.push_back(std::string(kSummary) + "0 opened, 1 refused or closed for room.");
  expected.push_back("next");
  EXPECT_EQ(Texts(capture), expected);

  // A minute that held nothing back ends without a line.
  bound.now += seconds(60);
  bound.log.Flush();
  EXPECT_TRUE(bound.Write(Kind::kOpened, "alone"));
  expected.push_back("alone");
  EXPECT_EQ(Texts(capture), expected);
}

// The server's stop writes the count of the minute it cut short: the line names the seconds
// that minute had run (rounded up), and a minute already over when no flush came is a minute.
TEST(RPCStrangerLog, TheStopsCountSaysHowLongItsMinuteRan) {
  const struct {
    milliseconds ran;
    const char* span;
  } cases[] = {
      {milliseconds(23000), "in the 23 s before the server stopped"},
      {milliseconds(200), "in the 1 s before the server stopped"},
      {milliseconds(59001), "in the 60 s before the server stopped"},
      {milliseconds(60000), "in the last minute"},
      {milliseconds(95000), "in the last minute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    LogCapture capture;
    Bound bound;
    for (uint64_t i = 0; i < CRPCStrangerLog::kLinesPerMinute; ++i) EXPECT_TRUE(bound.Write(Kind::kOpened, "line"));
    EXPECT_FALSE(bound.Write(Kind::kOpened, "held"));
    EXPECT_FALSE(bound.Write(Kind::kRefused, "held"));
    bound.now += c.ran;
    bound.log.WriteHeld();
    const std::vector<std::string> texts = Texts(capture);
    ASSERT_EQ(texts.size(), CRPCStrangerLog::kLinesPerMinute + 1);
    EXPECT_EQ(texts.back(), "RPC API server - Connections that had not authenticated, not written one by one " +
                                std::string(c.span) + ": 1 opened, 1 refused or closed for room.");
  }
}
