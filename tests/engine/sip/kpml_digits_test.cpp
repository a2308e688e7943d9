// KPML digit maps and digit collection: the translation table, matching, the limits that
// keep a subscriber's map bounded, and collection on an injected steady clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sip/kpml/kpml_dregex.h"
#include "engine/sip/kpml/kpml_process.h"

using qtx::KpmlProcess;
using qtx::regex::KpmlDigitMapLimits;
using qtx::regex::KpmlDregex;

TEST(KpmlDregex, TranslatesDigitMaps) {
  const struct {
    const char* map;
    int count;
    const char* expression;  // written when count > 0
  } cases[] = {
      {"x", 1, "([0-9])"},
      {"1x{2}#", 6, "(1[0-9]{2}#)"},
      {"*9", 2, "(\\*9)"},
      {"L5", 2, "(L5)"},
      {"L*", 2, "(L\\*)"},
      {"[1-3*]", 6, "([\\*123])"},
      {"[^0-7]", 6, "([89])"},
      {"[^]", 3, "([0123456789])"},
      {"[a-cR#]", 7, "([#ABCR])"},
      {"[x]", 3, "([0123456789])"},
      {"x.", 2, "([0-9]*)"},
      {"x{2,}", 5, "([0-9]{2,})"},
      {"x{,3}", 5, "([0-9]{0,3})"},
      {"x{0,}", 5, "([0-9]*)"},
      {"x{1}", 4, "([0-9])"},
      {"x{1,1}", 6, "([0-9]{1,1})"},
      {"x{ 2 }", 6, "([0-9]{2})"},  // other characters inside the braces are skipped
      {"abcd", 4, "(ABCD)"},
      {"r#", 2, "(R#)"},
      {"12|34", 2, "(12)"},
      {"1X", 1, "(1)"},
      {"x{2}{3}", 4, "([0-9]{2})"},
      {"1..", 2, "(1*)"},
      {"[^x]", -1, nullptr},
      {"[]", -1, nullptr},
      {"[1-", -1, nullptr},
      {"[3-1]", -1, nullptr},
      {"[1-B]", -1, nullptr},
      {"[*-5]", -1, nullptr},
      {"[1-3-5]", -1, nullptr},
      {"[L]", -1, nullptr},
      {"x{0}", -1, nullptr},
      {"x{}", -1, nullptr},
      {"x{3,2}", -1, nullptr},
      {"x{2", -1, nullptr},
      {"12[", -1, nullptr},
      {"L", -1, nullptr},
      {"Lx", -1, nullptr},
      {"{2}", 0, nullptr},
      {"", 0, nullptr},
      {".", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    std::string expression;
    EXPECT_EQ(KpmlDregex::Translate(c.map, expression, KpmlDigitMapLimits{}), c.count);
    if (c.count > 0) { EXPECT_EQ(expression, c.expression); }
    const KpmlDregex regex(c.map);
    EXPECT_EQ(regex.IsCompiled(), c.count > 0);
    EXPECT_EQ(regex.GetDigitMap(), c.map);
    if (c.count > 0) { EXPECT_EQ(regex.GetPattern(), c.expression); }
  }
  std::string expression;
  EXPECT_EQ(KpmlDregex::Translate(nullptr, expression, KpmlDigitMapLimits{}), -1);
}

TEST(KpmlDregex, MatchesKeys) {
  const struct {
    const char* map;
    const char* keys;
    const char* match;  // null: no match
  } cases[] = {
      {"1x{2}#", "9123#", "123#"}, {"1x{2}#", "12#", nullptr},  {"x{3}", "12", nullptr},
      {"*9", "*9", "*9"},          {"*9", "9", nullptr},         {"[^0-7]", "7", nullptr},
      {"[^0-7]", "78", "8"},       {"L5", "5", nullptr},          {"L5", "L5", "L5"},
      {"x.#", "1234#", "1234#"},   {"x{2,3}", "12345", "123"},   {"abcd", "ABCD", "ABCD"},
      {"[1-3*]", "4*", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.map) + " / " + c.keys);
    const KpmlDregex regex(c.map);
    ASSERT_TRUE(regex.IsCompiled());
    int start = -1;
    int end = -1;
    const bool found = regex.Search(c.keys, &start, &end);
    EXPECT_EQ(found, c.match != nullptr);
    if (found && c.match != nullptr) { EXPECT_EQ(std::string(c.keys).substr(start, end - start), c.match); }
  }
  // A copy compiles its own expression again.
  const KpmlDregex original("x{2}");
  const KpmlDregex copy(original);
  EXPECT_TRUE(copy.IsCompiled());
  EXPECT_EQ(copy.GetDigitMap(), "x{2}");
  EXPECT_TRUE(copy.Search("55", nullptr, nullptr));
}

TEST(KpmlDregex, RefusesMapsBeyondTheLimits) {
  const KpmlDigitMapLimits limits{};
  EXPECT_EQ(limits.maxRepetition, 64);
  EXPECT_EQ(limits.maxLength, 512);
  std::string expression;
  EXPECT_GT(KpmlDregex::Translate("x{64}", expression, limits), 0);
  EXPECT_GT(KpmlDregex::Translate("x{1,64}", expression, limits), 0);
  EXPECT_EQ(KpmlDregex::Translate("x{65}", expression, limits), -1);
  EXPECT_EQ(KpmlDregex::Translate("x{65,}", expression, limits), -1);
  EXPECT_EQ(KpmlDregex::Translate("x{1,65}", expression, limits), -1);
  EXPECT_EQ(KpmlDregex::Translate("x{99999999999999999999999}", expression, limits), -1);
  EXPECT_EQ(KpmlDregex::Translate("x{0,99999999999999999999999}", expression, limits), -1);
  EXPECT_GT(KpmlDregex::Translate(std::string(512, '1').c_str(), expression, limits), 0);
  EXPECT_EQ(KpmlDregex::Translate(std::string(513, '1').c_str(), expression, limits), -1);
  // Even an unsupported tail counts towards the length: the whole map came from the peer.
  EXPECT_EQ(KpmlDregex::Translate(("1|" + std::string(600, 'z')).c_str(), expression, limits), -1);

  // The engine settings apply to every later digit map.
  qtx::regex::SetKpmlDigitMapLimits({8, 16});
  EXPECT_FALSE(KpmlDregex("x{9}").IsCompiled());
  EXPECT_TRUE(KpmlDregex("x{8}").IsCompiled());
  EXPECT_FALSE(KpmlDregex(std::string(17, '1').c_str()).IsCompiled());
  qtx::regex::SetKpmlDigitMapLimits(KpmlDigitMapLimits{});
  EXPECT_TRUE(KpmlDregex("x{9}").IsCompiled());
}

namespace {

// Records what the digit collection reports.
class Reports : public qtx::KpmlHandler {
 public:
  void OnMatch(const char* digits, const char* tag, bool flag) override {
    matches.push_back(std::string(digits) + "/" + tag);
    EXPECT_FALSE(flag);
  }
  void OnTimeout(const char* tag) override { timeouts.push_back(tag != nullptr ? tag : "(null)"); }
  std::vector<std::string> matches;
  std::vector<std::string> timeouts;
};

// A digit collection as the KPML notifier makes it, on a clock the test moves.
class Collection : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 100000;  // a steady clock never reads 0 here
  Collection() : process_(1, "", 4000, 500, 1000, 0, false) { process_.SetHandler(&reports_); }

  void Add(const char* expression, const char* tag) {
    bool preOk = false;
    bool expressionOk = false;
    ASSERT_TRUE(process_.AddPattern(nullptr, expression, tag, &preOk, &expressionOk)) << expression;
  }
  void Key(char key, int64_t at) { process_.KeyDown(key, true, kStart + at); }
  void Poll(int64_t at) { process_.Poll(kStart + at); }

  KpmlProcess process_;
  Reports reports_;
};

}  // namespace

TEST_F(Collection, KeysSettleBeforeTheyMatch) {
  Add("1", "one");
  Add("12", "twelve");
  Key('1', 0);
  Key('2', 100);
  Poll(733);  // the first key is exactly 733 ms old: not yet
  EXPECT_TRUE(reports_.matches.empty());
  Poll(900);  // 800 ms after the second key
  EXPECT_EQ(reports_.matches, (std::vector<std::string>{"12/twelve"}));
  EXPECT_EQ(process_.GetBufferedKeys(), "");
  Poll(2000);  // reported once
  EXPECT_EQ(reports_.matches.size(), 1u);
}

TEST_F(Collection, AnEarlyPollMatchesTheSettledKeysOnly) {
  Add("1", "one");
  Add("12", "twelve");
  Key('1', 0);
  Key('2', 100);
  Poll(750);
  EXPECT_EQ(reports_.matches, (std::vector<std::string>{"1/one"}));
  EXPECT_EQ(process_.GetBufferedKeys(), "2");
}

TEST_F(Collection, TheLongestHitWinsAndTheFirstPatternBreaksTies) {
  Add("x{2}", "a");
  Add("1x", "b");
  Add("5", "c");
  Key('1', 0);
  Key('5', 10);
  Poll(1000);
  EXPECT_EQ(reports_.matches, (std::vector<std::string>{"15/a"}));
}

TEST_F(Collection, UnmatchedKeysBeforeAMatchGoAndLaterOnesStay) {
  Add("12", "t");
  Key('9', 0);
  Key('1', 10);
  Key('2', 20);
  Key('3', 1000);
  Poll(1000);
  EXPECT_EQ(reports_.matches, (std::vector<std::string>{"12/t"}));
  EXPECT_EQ(process_.GetBufferedKeys(), "3");
  Poll(5000);
  EXPECT_EQ(reports_.matches.size(), 1u);
  EXPECT_EQ(process_.GetBufferedKeys(), "3");  // no hit: the buffer stays
}

TEST_F(Collection, KeysAreStoredUpperCase) {
  Add("abcd", "letters");
  Key('a', 0);
  process_.KeyDown('b', false, kStart + 10);  // pending until the next key
  Key('c', 20);
  process_.AddDigit('d', false, kStart + 30);
  EXPECT_EQ(process_.GetBufferedKeys(), "ABCD");
  Poll(1000);
  EXPECT_EQ(reports_.matches, (std::vector<std::string>{"ABCD/letters"}));
}

TEST_F(Collection, EmptyHitsReportNothing) {
  Add("x.", "any");
  Key('#', 0);
  Poll(1000);
  EXPECT_TRUE(reports_.matches.empty());
}

TEST_F(Collection, OneTimeoutPerSilence) {
  Add("x{4}", "pin");
  process_.SetLastKeyTime(kStart);
  Poll(4000);
  EXPECT_TRUE(reports_.timeouts.empty());
  Poll(4001);
  EXPECT_EQ(reports_.timeouts, (std::vector<std::string>{"pin"}));
  Poll(9000);
  Poll(20000);
  EXPECT_EQ(reports_.timeouts.size(), 1u);
  // Keys start the timer again; it runs only while the buffer is empty, and reports again
  // only after a match.
  Key('1', 21000);
  Poll(30000);
  EXPECT_EQ(reports_.timeouts.size(), 1u);
  process_.ClearDigits();
  Poll(30001);
  EXPECT_EQ(reports_.timeouts.size(), 1u);
  for (int i = 0; i < 4; ++i) Key('7', 31000 + i);
  Poll(32000);
  EXPECT_EQ(reports_.matches, (std::vector<std::string>{"7777/pin"}));
  Poll(36003);
  EXPECT_EQ(reports_.timeouts, (std::vector<std::string>{"pin", "pin"}));
}

TEST(KpmlProcess, PatternsAndLongPresses) {
  KpmlProcess process(0, "#", 0, 500, 1000, 300, false);
  bool preOk = false;
  bool expressionOk = false;
  EXPECT_FALSE(process.AddPattern("[", "x", "t", &preOk, &expressionOk));
  EXPECT_FALSE(preOk);
  EXPECT_TRUE(expressionOk);
  EXPECT_FALSE(process.AddPattern(nullptr, "x{0}", "t", &preOk, &expressionOk));
  EXPECT_TRUE(preOk);
  EXPECT_FALSE(expressionOk);
  EXPECT_TRUE(process.AddPattern("", "L5", nullptr, &preOk, &expressionOk));
  EXPECT_TRUE(process.AddPattern("9", "x", "second", &preOk, &expressionOk));
  EXPECT_EQ(process.GetRequestTag(), "second");  // the first non-empty tag
  EXPECT_EQ(process.GetEnterKey(), "#");

  Reports reports;
  process.SetHandler(&reports);
  process.KeyDown('5', false, 1000);
  process.KeyUp('5', 1400);  // held longer than 300 ms
  EXPECT_EQ(process.GetBufferedKeys(), "L5");
  process.AddDigit(KpmlProcess::kBackspace, false, 1500);  // takes the marker too
  EXPECT_EQ(process.GetBufferedKeys(), "");
  process.KeyDown('5', false, 2000);
  process.KeyUp('6', 2500);  // another key: still pending
  process.KeyUp('5', 2100);
  EXPECT_EQ(process.GetBufferedKeys(), "5");
  process.AddDigit(KpmlProcess::kBackspace, false, 2200);
  process.AddDigit(KpmlProcess::kBackspace, false, 2300);  // nothing left: no harm
  process.AddDigit('5', true, 3000);
  process.Poll(5000);
  EXPECT_EQ(reports.matches, (std::vector<std::string>{"L5/"}));
  // Without a listener nothing is reported, and the timer still clears.
  KpmlProcess quiet(1, "", 10, 0, 0, 0, false);
  quiet.SetLastKeyTime(50);
  quiet.Poll(100);
  quiet.SetHandler(&reports);
  quiet.Poll(200);
  EXPECT_TRUE(reports.timeouts.empty());
}

namespace {

// Reports with the time of the Poll that made them.
class TimedReports : public qtx::KpmlHandler {
 public:
  explicit TimedReports(const int64_t& clock) : clock_(clock) {}
  void OnMatch(const char* digits, const char* tag, bool) override {
    log.push_back({clock_, std::string(digits) + "/" + tag});
  }
  void OnTimeout(const char* tag) override { log.push_back({clock_, std::string("timeout/") + (tag ? tag : "")}); }
  struct Report {
    int64_t at;
    std::string what;
  };
  std::vector<Report> log;

 private:
  const int64_t& clock_;
};

struct TimedKey {
  char key;
  int64_t at;
};

struct DueRow {
  const char* name;
  const char* expression;
  std::vector<TimedKey> keys;
};

class KpmlDueTimes : public ::testing::TestWithParam<DueRow> {
 protected:
  static constexpr int64_t kStart = 100000;
  static constexpr int64_t kEnd = 20000;  // ms after kStart

  // Runs the row's keys on a fresh collection. dense: a Poll every millisecond; else a Poll
  // only when NextDueMs says one has work, as the SIP thread sleeps between its steps.
  std::vector<TimedReports::Report> Run(bool dense, int* polls) {
    const DueRow& row = GetParam();
    int64_t clock = kStart;
    TimedReports reports(clock);
    KpmlProcess process(0, "", 4000, 500, 1000, 0, false);
    process.SetHandler(&reports);
    bool preOk = false;
    bool expressionOk = false;
    EXPECT_TRUE(process.AddPattern(nullptr, row.expression, "t", &preOk, &expressionOk));
    process.SetLastKeyTime(kStart);
    size_t next = 0;
    *polls = 0;
    while (clock <= kStart + kEnd) {
      for (; next < row.keys.size() && kStart + row.keys[next].at == clock; ++next) {
        process.KeyDown(row.keys[next].key, true, clock);
      }
      if (dense) {
        process.Poll(clock);
        ++*polls;
        ++clock;
        continue;
      }
      // A match may leave settled keys that match again: the step is due again at once.
      for (int i = 0; i < 10 && process.NextDueMs() <= clock; ++i) {
        process.Poll(clock);
        ++*polls;
      }
      const int64_t keyAt = next < row.keys.size() ? kStart + row.keys[next].at : KpmlProcess::kNothingDue;
      const int64_t due = std::min(keyAt, process.NextDueMs());
      EXPECT_GT(due, clock) << "a step due now was not served";
      if (due == KpmlProcess::kNothingDue || due <= clock) break;
      clock = due;
    }
    if (!dense) {
      EXPECT_EQ(process.NextDueMs(), KpmlProcess::kNothingDue) << "an idle subscription still has steps due";
    }
    return reports.log;
  }
};

// Polling only at the due times reports what polling every millisecond reports, never later,
// and an idle subscription has nothing due.
TEST_P(KpmlDueTimes, SleepingUntilTheDueTimeMissesNothing) {
  int densePolls = 0;
  int sparsePolls = 0;
  const auto dense = Run(true, &densePolls);
  const auto sparse = Run(false, &sparsePolls);
  ASSERT_EQ(sparse.size(), dense.size());
  for (size_t i = 0; i < dense.size(); ++i) {
    EXPECT_EQ(sparse[i].what, dense[i].what) << i;
    EXPECT_LE(sparse[i].at, dense[i].at) << sparse[i].what;
  }
  EXPECT_LT(sparsePolls, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KpmlDueTimes,
    ::testing::Values(DueRow{"silenceTimesOut", "x{4}", {}},
                      DueRow{"keysSettleThenMatchThenTheTimerRuns", "12", {{'1', 100}, {'2', 300}}},
                      DueRow{"matchesInOneBurst", "1", {{'1', 50}, {'1', 50}, {'1', 51}}},
                      DueRow{"aPinAfterATimeout", "x{4}", {{'1', 5000}, {'2', 5100}, {'3', 5200}, {'4', 5300}}},
                      DueRow{"backspaceEmptiesTheBuffer", "12", {{'1', 100}, {KpmlProcess::kBackspace, 200}}},
                      DueRow{"anUnmatchedKeyWaits", "12", {{'9', 100}}},
                      DueRow{"aKeyAfterThePatternStaysQuiet", "1", {{'1', 100}, {'5', 900}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
