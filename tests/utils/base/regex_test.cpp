// Regular expressions: the two grammars, match offsets, copies, and the registry's results.
#include "utils/base/regex.h"
#include "utils/base/regex_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qtx::utils::regex {
namespace {

TEST(RegexTest, GrammarsAndOffsets) {
  struct Case { std::string pattern; int syntax; bool valid; std::string text; bool found; int start, end; };
  const std::vector<Case> cases = {
      {"a+", 0, true, "aa+", true, 1, 3},      // POSIX basic: '+' is an ordinary character
      {"a+", 1, true, "aa+", true, 0, 2},      // ECMAScript: one or more
      {"a+", 7, true, "aa+", true, 1, 3},      // any other value is POSIX basic
      {"(ab", 1, false, "(ab", false, 0, 0},   // unclosed group
      {"(ab", 0, true, "x(ab", true, 1, 4},    // plain parentheses are ordinary in basic
      {"\\(ab\\)", 0, true, "xab", true, 1, 3},
      {"b", 1, true, "abcb", true, 1, 2},      // the first occurrence
      {"x*", 1, true, "", true, 0, 0},         // empty match in empty text
      {"z", 1, true, "abc", false, 0, 0},
      {"[", 1, false, "[", false, 0, 0}, {"a{2,1}", 1, false, "aa", false, 0, 0},
      {"^\\+?[0-9]{3,}$", 1, true, "+4930123", true, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + std::to_string(c.syntax));
    Regex re(c.pattern.c_str(), c.syntax);
    EXPECT_EQ(re.IsValid(), c.valid);
    EXPECT_EQ(re.GetPattern(), c.pattern);
    int start = -5, end = -5;
    EXPECT_EQ(re.Search(c.text.c_str(), &start, &end), c.found);
    if (c.found) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(end, c.end);
    } else {
      EXPECT_EQ(start, -5) << "outputs untouched";
      EXPECT_EQ(end, -5);
    }
    EXPECT_EQ(re.Search(c.text.c_str(), nullptr, nullptr), c.found);
  }
}

TEST(RegexTest, CompileFailureDropsThePreviousExpression) {
  Regex re("abc", 1);
  ASSERT_TRUE(re.Search("xabc", nullptr, nullptr));
  EXPECT_FALSE(re.Compile("(", 1));
  EXPECT_FALSE(re.IsValid());
  EXPECT_FALSE(re.Search("xabc", nullptr, nullptr));
  EXPECT_FALSE(re.Compile(nullptr, 1));
  EXPECT_FALSE(re.Search(nullptr, nullptr, nullptr));
  EXPECT_TRUE(re.Compile("c$", 1));
  EXPECT_TRUE(re.Search("xabc", nullptr, nullptr));
}

TEST(RegexTest, CopiesHaveTheirOwnIdAndExpression) {
  Regex original("[0-9]+", 1);
  Regex copy(original);
  EXPECT_NE(copy.GetId(), original.GetId());
  EXPECT_TRUE(copy.IsValid());
  original.Compile("x", 1);  // the copy keeps its own compiled object
  int start = 0, end = 0;
  EXPECT_TRUE(copy.Search("ab123", &start, &end));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 5);
  Regex empty;
  EXPECT_FALSE(empty.IsValid());
  Regex empty_copy(empty);
  EXPECT_FALSE(empty_copy.IsValid()) << "copying nothing compiled must not match everything";
  EXPECT_FALSE(empty_copy.Search("anything", nullptr, nullptr));
  Regex broken("(", 1);
  EXPECT_FALSE(Regex(broken).IsValid());
}

TEST(RegexRegistryTest, AddMatchRemove) {
  uint64_t id = 12345;
  EXPECT_EQ(RegexRegistry::Add("(ab", 1, &id), -2);
  EXPECT_EQ(id, 12345u) << "untouched on failure";
  EXPECT_EQ(RegexRegistry::Add(nullptr, 1, &id), -1);
  EXPECT_EQ(RegexRegistry::Add("a", 1, nullptr), -1);

  uint64_t first = 0, second = 0;
  ASSERT_EQ(RegexRegistry::Add("a+", 1, &first), 0);
  ASSERT_EQ(RegexRegistry::Add("a+", 1, &second), 0);
  EXPECT_NE(first, second);

  int start = -1, end = -1;
  EXPECT_EQ(RegexRegistry::Match(first, "xxaa+", &start, &end), 0);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 4);
  EXPECT_EQ(RegexRegistry::Match(first, "bbb", &start, &end), -2);
  EXPECT_EQ(RegexRegistry::Match(first, nullptr, &start, &end), -1);
  EXPECT_EQ(RegexRegistry::Match(first, "a", nullptr, &end), -1);
  EXPECT_EQ(RegexRegistry::Match(first, "a", &start, nullptr), -1);

  EXPECT_EQ(RegexRegistry::Remove(first), 0);
  EXPECT_EQ(RegexRegistry::Match(first, "aa", &start, &end), -2);
  EXPECT_EQ(RegexRegistry::Remove(first), -2);
  EXPECT_EQ(RegexRegistry::Match(second, "aa", &start, &end), 0) << "removed independently";
  EXPECT_EQ(RegexRegistry::Remove(second), 0);
  EXPECT_EQ(RegexRegistry::Remove(~uint64_t{0}), -2);
}

TEST(RegexRegistryTest, ConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        uint64_t id = 0;
        ASSERT_EQ(RegexRegistry::Add("[0-9]+", 1, &id), 0);
        int start = 0, end = 0;
        EXPECT_EQ(RegexRegistry::Match(id, "ab12", &start, &end), 0);
        EXPECT_EQ(RegexRegistry::Remove(id), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace qtx::utils::regex
