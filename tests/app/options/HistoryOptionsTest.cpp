// The history options: the trim bounds from the section "history" (modes, stored values, the
// truncated threshold and its clamp to the int range).
#include <limits>

#include "app/options/HistoryOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

TEST(HistoryOptionsTest, SectionRowsGiveTheLimitAndTheTrimThreshold) {
  struct Row {
    const char* section;  // the inner XML of "history"
    int limit;
    int threshold;
  };
  const Row rows[] = {
      {"", 2000, 2400},
      {"<limit_mode>custom</limit_mode><limit>500</limit>", 500, 600},
      {"<limit_mode>default</limit_mode><limit>500</limit>", 2000, 2400},
      {"<limit_mode>custom</limit_mode><limit>999</limit><allowed_overflow_percent_mode>CUSTOM"
       "</allowed_overflow_percent_mode><allowed_overflow_percent>15</allowed_overflow_percent>",
       999, 1148},  // 1148.85 truncated, not rounded
      {"<allowed_overflow_percent_mode>custom</allowed_overflow_percent_mode>"
       "<allowed_overflow_percent>0</allowed_overflow_percent>",
       2000, 2000},
      // Products an int cannot hold: the largest int, both above and below the range.
      {"<limit_mode>custom</limit_mode><limit>2147483647</limit>", 2147483647, std::numeric_limits<int>::max()},
      {"<limit_mode>custom</limit_mode><limit>-2000000000</limit>", -2000000000, std::numeric_limits<int>::max()},
      {"<limit_mode>custom</limit_mode><limit>1000</limit><allowed_overflow_percent_mode>custom"
       "</allowed_overflow_percent_mode><allowed_overflow_percent>2147483647</allowed_overflow_percent>",
       1000, std::numeric_limits<int>::max()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.section);
    CHistoryOptions history;
    LoadSection(history, "history", std::string("<history>") + row.section + "</history>");
    EXPECT_EQ(history.GetLimit(), row.limit);
    EXPECT_EQ(history.GetTrimThreshold(), row.threshold);
  }
}

TEST(HistoryOptionsTest, MissingKeyKeepsTheValueAndASaveWritesAllFour) {
  CHistoryOptions history;
  LoadSection(history, "history", "<history><limit_mode>custom</limit_mode><limit>700</limit></history>");
  LoadSection(history, "history", "<history><limit_mode>custom</limit_mode></history>");
  EXPECT_EQ(history.GetLimit(), 700);
  EXPECT_EQ(SaveSection(history, "history"),
            "<history>\n    <limit_mode>custom</limit_mode>\n    <limit>700</limit>\n"
            "    <allowed_overflow_percent_mode>default</allowed_overflow_percent_mode>\n"
            "    <allowed_overflow_percent>20</allowed_overflow_percent>\n  </history>\n");
}

}  // namespace
}  // namespace optionstest
