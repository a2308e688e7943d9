// The phone-number module's loader: which paths it takes, why it refuses the others, and what
// a reading through the loaded module holds.
#include "platform/phone_numbers/phone_numbers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "peer/temp_folder.h"

namespace {

using qtx::platform::OpenPhoneNumberModule;

class PhoneNumberModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = peertest::TempPattern("vorlan-phone-numbers-");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::ofstream(NotALibrary()) << "plain text, no ELF\n";
  }
  void TearDown() override {
    ::unlink(NotALibrary().c_str());
    ::rmdir(folder_.c_str());
  }
  std::string NotALibrary() const { return folder_ + "/libvorlan5_phone_numbers.so"; }
  std::string Missing() const { return folder_ + "/missing.so"; }

  std::string folder_;
};

TEST_F(PhoneNumberModuleTest, TakesTheFirstPathThatExportsTheReaderAndSaysWhyOfEveryOther) {
  struct Row {
    const char* label;
    std::vector<std::string> paths;
    bool found;
    std::vector<std::string> why;  // pieces of the refusal, in order
  };
  const Row rows[] = {
      {"no path", {}, false, {"no place to look"}},
      {"missing file", {Missing()}, false, {"missing.so"}},
      {"not a library", {NotALibrary()}, false, {NotALibrary()}},
      {"a library without the reader", {"libm.so.6"}, false, {"libm.so.6: no vorlan5_read_phone_number"}},
      {"the module", {PHONE_NUMBER_MODULE}, true, {}},
      {"the module after two that fail", {Missing(), "libm.so.6", PHONE_NUMBER_MODULE}, true, {}},
      {"two that fail", {Missing(), NotALibrary()}, false, {"missing.so", "; ", NotALibrary()}},
  };
  for (const Row& row : rows) {
    std::string why = "left over";
    const VorlanReadPhoneNumber reader = OpenPhoneNumberModule(row.paths, why);
    EXPECT_EQ(reader != nullptr, row.found) << row.label << ": " << why;
    if (row.found) {
      EXPECT_EQ(why, "") << row.label;
    }
    size_t at = 0;
    for (const std::string& piece : row.why) {
      at = why.find(piece, at);
      EXPECT_NE(at, std::string::npos) << row.label << ": '" << piece << "' not in order in " << why;
      if (at == std::string::npos) break;
    }
  }
}

TEST(PhoneNumberReading, ReadsThroughTheModuleItFindsInTheBuild) {
  struct Row {
    const char* number;
    const char* region;
    bool keepRaw;
    bool parsed, valid;
    int countryCode;
    const char* e164;
    const char* national;
  };
  const Row rows[] = {
      {"(650) 253-0000", "US", true, true, true, 1, "+16502530000", "6502530000"},
      {"020 7946 0958", "GB", false, true, true, 44, "+442079460958", "2079460958"},
      {"020 7946 0958", "US", true, true, false, 1, "", ""},  // parsed, not a valid US number
      {"sip:alice@example.com", "US", false, false, false, 0, "", ""},
      {"", "US", true, false, false, 0, "", ""},
  };
  for (const Row& row : rows) {
    const auto read = qtx::platform::ReadPhoneNumber(row.number, row.region, row.keepRaw);
    ASSERT_TRUE(read.has_value()) << "the module beside the build was not loaded";
    EXPECT_EQ(read->parsed, row.parsed) << row.number;
    EXPECT_EQ(read->valid, row.valid) << row.number;
    if (row.parsed) {
      EXPECT_EQ(read->countryCode, row.countryCode) << row.number;
    }
    EXPECT_EQ(read->e164, row.e164) << row.number;
    EXPECT_EQ(read->national, row.national) << row.number;
  }
}

}  // namespace
