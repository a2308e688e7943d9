// Process execution: argument vectors only, never a shell; wait statuses, exec failures,
// signals and whole output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "app/base/Execute.h"
#include "app/framework/TestSupport.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct SplitRow {
  const char16_t* text;
  bool ok;
  std::vector<std::u16string> words;
};

TEST(SplitCommandLine, Rows) {
  const SplitRow rows[] = {
      {u"a b  c", true, {u"a", u"b", u"c"}},
      {u"  ", true, {}},
      {u"echo 'a b' \"c d\"", true, {u"echo", u"a b", u"c d"}},
      {u"x\\ y", true, {u"x y"}},
      {u"\"say \\\"hi\\\"\"", true, {u"say \"hi\""}},
      {u"'$(id)' `id` a;b", true, {u"$(id)", u"`id`", u"a;b"}},
      {u"a|b >c", true, {u"a|b", u">c"}},
      {u"ab'c d'e", true, {u"abc de"}},
      {u"''", true, {u""}},
      {u"'open", false, {}},
      {u"\"open", false, {}},
  };
  for (const SplitRow& row : rows) {
    std::vector<std::u16string> words;
    EXPECT_EQ(qtx::SplitCommandLine(row.text, words), row.ok) << U16ToUTF8(row.text);
    if (row.ok) {
      EXPECT_EQ(words, row.words) << U16ToUTF8(row.text);
    }
  }
}

class ExecuteTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  std::string Marker() const { return dir.File8("marker"); }
};

TEST_F(ExecuteTest, ShellCharactersRunNoSecondCommand) {
  for (const char* form : {"true ; touch %s", "true $(touch %s)", "true `touch %s`", "true && touch %s",
                           "true | touch %s", "true \"; touch %s\""}) {
    char text[512];
    std::snprintf(text, sizeof text, form, Marker().c_str());
    int status = -2;
    EXPECT_TRUE(qtx::ExecuteCommandLine(UTF8ToU16(text), true, [&](int s) { status = s; })) << text;
    EXPECT_EQ(status, 0) << text;
    EXPECT_FALSE(Exists(Marker())) << text;
  }
}

TEST_F(ExecuteTest, WordsArriveAsSingleArguments) {
  std::u16string out = u"before:";
  ASSERT_TRUE(qtx::ReadCommandLineOutput(u"printf '[%s]' 'a b' $(id) `id` \"x;y\"", out));
  EXPECT_EQ(out, u"before:[a b][$(id)][`id`][x;y]");
}

TEST_F(ExecuteTest, ExitCodeOneGivesStatus256) {
  int status = -2;
  EXPECT_FALSE(qtx::ExecuteCommandLine(u"false", true, [&](int s) { status = s; }));
  EXPECT_EQ(status, 256);
}

TEST_F(ExecuteTest, MissingProgramGives127AndTheShellFailureLine) {
  int status = -2;
  EXPECT_FALSE(qtx::ExecuteCommandLine(u"/nonexistent/vorlan-no-such-program x", true, [&](int s) { status = s; }));
  EXPECT_EQ(status, 127 << 8);
  EXPECT_TRUE(log.Contains("Execution of command line \"/nonexistent/vorlan-no-such-program x\" via system(3) "
                           "failed due to an error during the execution of the shell."));
}

TEST_F(ExecuteTest, EmptyTextRunsNothing) {
  bool called = false;
  auto mark = [&](int) { called = true; };
  EXPECT_FALSE(qtx::ExecuteCommandLine(u"", true, mark));
  EXPECT_FALSE(qtx::Execute(u"", {}, true, mark));
  std::u16string out;
  EXPECT_FALSE(qtx::ReadCommandLineOutput(u"", out));
  EXPECT_FALSE(called);
  EXPECT_EQ(log.Lines().size(), 3u);
  EXPECT_TRUE(log.Contains("Attempted to execute an empty string."));
}

TEST_F(ExecuteTest, BlankCommandLineIsNotEmpty) {
  int status = -2;
  EXPECT_TRUE(qtx::ExecuteCommandLine(u"   ", true, [&](int s) { status = s; }));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(log.Contains("empty string"));
}

TEST_F(ExecuteTest, UnbalancedQuoteIsRefusedAndLogged) {
  bool called = false;
  EXPECT_FALSE(qtx::ExecuteCommandLine(u"touch 'x", true, [&](int) { called = true; }));
  EXPECT_FALSE(qtx::ExecuteCommandLine(u"touch \"x", false, [&](int) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.Contains("unbalanced quotation mark"));
}

TEST_F(ExecuteTest, AsynchronousFormReportsTheRawStatus) {
  std::promise<int> done;
  EXPECT_TRUE(qtx::ExecuteCommandLine(u"sh -c 'exit 3'", false, [&](int s) { done.set_value(s); }));
  std::future<int> f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.get(), 3 << 8);
}

TEST_F(ExecuteTest, ExecuteWaitsAndHandsTheExitCode) {
  int code = -1;
  EXPECT_TRUE(qtx::Execute(u"sh", {u"-c", u"exit 0"}, true, [&](int c) { code = c; }));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(qtx::Execute(u"sh", {u"-c", u"exit 7"}, true, [&](int c) { code = c; }));
  EXPECT_EQ(code, 7);
}

TEST_F(ExecuteTest, ExecFailureIsReportedByTheParent) {
  int code = -1;
  EXPECT_FALSE(qtx::Execute(u"vorlan-no-such-program", {}, true, [&](int c) { code = c; }));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(log.Contains("Execution of command \"vorlan-no-such-program\" failed during the invocation of exec(3)."));
  EXPECT_TRUE(qtx::Execute(u"vorlan-no-such-program", {}, false, [](int) {}));
}

TEST_F(ExecuteTest, KilledChildGivesTheWarningAndNoCompletion) {
  bool called = false;
  EXPECT_FALSE(qtx::Execute(u"sh", {u"-c", u"kill -9 $$"}, true, [&](int) { called = true; }));
  EXPECT_FALSE(called);
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines().back().level, eLogLevelWarning);
  EXPECT_EQ(log.Lines().back().text, "Command \"sh\" terminated abnormally.");
}

TEST_F(ExecuteTest, OutputIsReadWhole) {
  // A two-byte character straddles the 4096-byte boundary of a pipe read.
  std::string big(4095, 'a');
  big += "\xc3\xa9";
  big += std::string(5000, 'b');
  WriteBytes(dir.File8("big.txt"), big);
  std::u16string out;
  ASSERT_TRUE(qtx::ReadCommandLineOutput(UTF8ToU16("cat " + dir.File8("big.txt")), out));
  EXPECT_EQ(out, UTF8ToU16(big));
}

TEST_F(ExecuteTest, OutputOfAFailingCommandStillCounts) {
  std::u16string out;
  EXPECT_TRUE(qtx::ReadCommandLineOutput(u"sh -c 'echo partial; exit 4'", out));
  EXPECT_EQ(out, u"partial\n");
  EXPECT_FALSE(qtx::ReadCommandLineOutput(u"vorlan-no-such-program", out));
  EXPECT_TRUE(log.Contains("via popen(3) failed."));
}

}  // namespace
