// The command line: option tables, parsing style, usage texts, joining and quoting.
#include <gtest/gtest.h>

#include <regex>

#include "app/base/CommandLine.h"
#include "app/framework/TestSupport.h"

namespace {

std::vector<CVariant> Args(std::initializer_list<const char16_t*> words) {
  std::vector<CVariant> list;
  for (const char16_t* w : words) list.emplace_back(std::u16string(w));
  return list;
}

struct ParseRow {
  const char* name;
  std::vector<const char16_t*> argv;
  bool ok;
  const char* option;        // checked when not null
  const char16_t* value;     // expected value of option
  bool logsError;
};

class MainParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(MainParse, GivesResultValueAndLogLine) {
  const ParseRow& row = GetParam();
  LogCapture log;
  std::vector<CVariant> list;
  for (const char16_t* w : row.argv) list.emplace_back(std::u16string(w));
  CCommandLineParserMain parser;
  EXPECT_EQ(parser.Parse(list), row.ok);
  if (row.option) {
    EXPECT_TRUE(parser.HasOption(row.option));
    EXPECT_EQ(parser.GetOptionValue(row.option), row.value);
  }
  bool logged = log.Contains("Command line parsing error - ");
  EXPECT_EQ(logged, row.logsError);
  if (row.logsError) {
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0].level, eLogLevelDebug);
    EXPECT_EQ(log.Lines()[0].category, "V:APP");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MainParse,
    ::testing::Values(
        ParseRow{"LongEquals", {u"/opt/v", u"--dial=100"}, true, "dial", u"100", false},
        ParseRow{"LongNext", {u"/opt/v", u"--dial", u"100"}, true, "dial", u"100", false},
        ParseRow{"ShortNext", {u"/opt/v", u"-d", u"100"}, true, "dial", u"100", false},
        ParseRow{"ShortAdjacent", {u"/opt/v", u"-d100"}, true, "dial", u"100", false},
        ParseRow{"Positional", {u"/opt/v", u"100"}, true, "dial", u"100", false},
        ParseRow{"ConfigPath", {u"/opt/v", u"-c", u"/tmp/x"}, true, "config-path", u"/tmp/x", false},
        ParseRow{"Flag", {u"/opt/v", u"--show"}, true, "show", u"", false},
        ParseRow{"UnknownDropped", {u"/opt/v", u"--renderer-client-id=7", u"--show"}, true, "show", u"", false},
        ParseRow{"NoAbbreviation", {u"/opt/v", u"--sho"}, true, nullptr, nullptr, false},
        ParseRow{"DialWithoutValue", {u"/opt/v", u"--dial"}, false, nullptr, nullptr, true},
        ParseRow{"ValueGivenToFlag", {u"/opt/v", u"--show=1"}, false, nullptr, nullptr, true},
        ParseRow{"RepeatedText", {u"/opt/v", u"--dial=1", u"--dial=2"}, false, nullptr, nullptr, true},
        ParseRow{"TwoPositionals", {u"/opt/v", u"100", u"200"}, false, nullptr, nullptr, true},
        ParseRow{"HelpWithOthers", {u"/opt/v", u"--help", u"--dial=5"}, true, "help", u"", false}),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

TEST(CommandLine, ExecutablePathNeverBecomesADialValue) {
  CCommandLineParserMain parser;
  ASSERT_TRUE(parser.Parse(Args({u"/opt/Vorlan5"})));
  EXPECT_FALSE(parser.HasOption("dial"));
  EXPECT_FALSE(parser.HasOption("sho"));
}

TEST(CommandLine, FailedParseLeavesNoOptions) {
  CCommandLineParserMain parser;
  EXPECT_FALSE(parser.Parse(Args({u"/opt/v", u"--show", u"--dial"})));
  EXPECT_FALSE(parser.HasOption("show"));
  EXPECT_FALSE(parser.HasOption("dial"));
  EXPECT_EQ(parser.GetOptionValue("dial"), u"");
}

TEST(CommandLine, NonStringElementsAreSkipped) {
  std::vector<CVariant> list = Args({u"/opt/v"});
  list.emplace_back(5);
  list.emplace_back(std::u16string(u"--dial=7"));
  CCommandLineParserMain parser;
  ASSERT_TRUE(parser.Parse(list));
  EXPECT_EQ(parser.GetOptionValue("dial"), u"7");
}

TEST(CommandLine, RemoveAndClearForgetOptions) {
  CCommandLineParserMain parser;
  ASSERT_TRUE(parser.Parse(Args({u"/opt/v", u"--show", u"--testing", u"-u", u"x"})));
  parser.RemoveOption(std::u16string(u"show"));
  EXPECT_FALSE(parser.HasOption("show"));
  EXPECT_TRUE(parser.HasOption("testing"));
  parser.RemoveOption(std::string("absent"));
  parser.Clear();
  EXPECT_FALSE(parser.HasOption("testing"));
  EXPECT_FALSE(parser.HasOption("uac"));
}

TEST(CommandLine, TextOptionHoldsNoList) {
  CCommandLineParserMain parser;
  ASSERT_TRUE(parser.Parse(Args({u"/opt/v", u"--dial=1"})));
  EXPECT_TRUE(parser.GetOptionValues(std::string("dial")).empty());
  EXPECT_TRUE(parser.GetOptionValues(std::u16string(u"absent")).empty());
  EXPECT_EQ(parser.GetOptionValue("show"), u"");
}

TEST(CommandLine, HelperTableHasNoDialAndOnePositionalSlot) {
  CCommandLineParserHelper helper;
  EXPECT_TRUE(helper.Parse(Args({u"/opt/helper", u"--type=renderer", u"--plugin-port=4000"})));
  EXPECT_EQ(helper.GetOptionValue("type"), u"renderer");
  EXPECT_EQ(helper.GetOptionValue("plugin-port"), u"4000");
  CCommandLineParserHelper second;
  LogCapture log;
  EXPECT_FALSE(second.Parse(Args({u"/opt/helper", u"100"})));
  EXPECT_TRUE(log.Contains("Command line parsing error - "));
}

TEST(CommandLine, MainUsageTextListsTheThirteenDocumentedRows) {
  std::string text = U16ToUTF8(GetMainHelpText(u"Vorlan5 command line", 80));
  EXPECT_EQ(text.rfind("Vorlan5 command line:", 0), 0u) << text;
  for (const char* row : {"--help", "--type", "--show", "--testing", "--test-update", "--crash",
                          "--start-as-rpc-api-server", "-d [ --dial ]", "-u [ --uac ]", "-h [ --hang ]",
                          "-c [ --config-path ]", "--use-vdi", "--vdi-show-ipc-port"})
    EXPECT_NE(text.find(row), std::string::npos) << row;
  for (const char* hidden : {"plugin", "debug-plugin"}) EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  EXPECT_LT(text.find("--config-path"), text.find("--use-vdi"));
  EXPECT_LT(text.find("--use-vdi"), text.find("--vdi-show-ipc-port"));
  // The description as one line, wherever the layout broke it.
  const std::regex layout("\\s+");
  EXPECT_NE(std::regex_replace(text, layout, " ").find("that the application is in testing mode"), std::string::npos)
      << text;
}

TEST(CommandLine, HelperUsageTextListsHelpAndTypeOnly) {
  std::string text = GetHelperHelpText(u"Vorlan5 Helper command line", 80);
  EXPECT_NE(text.find("--help"), std::string::npos);
  EXPECT_NE(text.find("--type"), std::string::npos);
  EXPECT_EQ(text.find("--dial"), std::string::npos);
  EXPECT_EQ(text.find("plugin"), std::string::npos);
}

TEST(CommandLine, JoinAndQuoteRows) {
  std::vector<CVariant> list = Args({u"/opt/Vorlan5", u"--dial=100"});
  EXPECT_EQ(JoinArguments(list, false, u"\n"), u"/opt/Vorlan5\n--dial=100");
  EXPECT_EQ(JoinArguments(list, true, u" "), u"\"/opt/Vorlan5\" \"--dial=100\"");
  EXPECT_EQ(JoinArguments({}, true, u" "), u"");
  const char16_t* words[] = {u"a b", u"c"};
  EXPECT_EQ(QuoteArguments(2, words), u"\"a b\" \"c\"");
  EXPECT_EQ(QuoteArguments(0, words), u"");
  const char16_t* quoted[] = {u"say \"x\""};
  EXPECT_EQ(QuoteArguments(1, quoted), u"\"say \"x\"\"");
}

TEST(CommandLine, ArgumentsToVariantsAppendsStrings) {
  const char* argv[] = {"/opt/v", "caf\xc3\xa9"};
  std::vector<CVariant> list;
  ArgumentsToVariants(2, argv, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].GetType(), CVariant::STRING);
  EXPECT_EQ(list[1].GetText(), u"caf\u00e9");
  const char16_t* wide[] = {u"x"};
  ArgumentsToVariants(0, wide, list);
  ArgumentsToVariants(-1, wide, list);
  EXPECT_EQ(list.size(), 2u);
  ArgumentsToVariants(1, wide, list);
  EXPECT_EQ(list.back().GetText(), u"x");
}

}  // namespace
