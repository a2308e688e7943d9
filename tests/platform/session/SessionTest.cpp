// Locale region parsing and the honest "unknown" of the idle time without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/session/LocaleRegion.h"
#include "platform/session/UserIdle.h"

namespace {

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvGuard() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

TEST(LocaleRegion, ParsesTerritoryOfLocaleNames) {
  struct Row {
    const char* locale;
    const char* region;
  } rows[] = {
      {"en_US.UTF-8", "US"}, {"de_DE", "DE"},   {"fr_ca.utf8@euro", "CA"}, {"sr_RS@latin", "RS"},
      {"C", ""},             {"POSIX", ""},     {"en", ""},                {"en_", ""},
      {"en_USA.UTF-8", ""},  {"en_1X.UTF-8", ""}, {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::RegionFromLocaleName(r.locale), r.region) << r.locale;
}

TEST(LocaleRegion, EnvironmentOrderAndBoundedCopy) {
  EnvGuard all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "", 1);
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(platform::GetLocaleRegion(), "BR");
  setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
  EXPECT_EQ(platform::GetLocaleRegion(), "AT");
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(platform::GetLocaleRegion(), "JP");

  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(platform::CopyLocaleRegion(buffer, 2), 2u);  // too small: one letter and the NUL
  EXPECT_STREQ(buffer, "J");
  EXPECT_EQ(buffer[2], 'x');
  EXPECT_EQ(platform::CopyLocaleRegion(buffer, 0), 2u);
  EXPECT_EQ(buffer[0], 'J');
  EXPECT_EQ(platform::CopyLocaleRegion(buffer, sizeof buffer), 2u);
  EXPECT_STREQ(buffer, "JP");
}

TEST(UserIdle, UnknownWithoutDisplay) {
  EnvGuard display("DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_EQ(platform::GetUserIdleSeconds(), platform::kIdleUnknown);
  setenv("DISPLAY", ":987654", 1);  // names no running server
  EXPECT_EQ(platform::GetUserIdleSeconds(), platform::kIdleUnknown);
}

}  // namespace
