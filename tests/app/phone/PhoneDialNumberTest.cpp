// The phone's preparation of a dial string from an account: which texts pass untouched, the
// account's dial-character stripping and its number rewriting, checked against
// libphonenumber's real metadata.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/account/Account.h"
#include "app/framework/TextConvert.h"
#include "app/phone/Phone.h"

namespace phonetest {
namespace {

struct Features : IFeaturePermissionChecker {
  std::set<std::u16string> enabled;
  bool IsFeatureEnabled(const std::u16string& name) override { return enabled.count(name) != 0; }
};

constexpr int kStrip = 1;    // feature "strip_dial_chars"
constexpr int kRewrite = 2;  // feature "number_rewriting"

struct Row {
  const char16_t* number;
  bool useStrip;
  const char16_t* stripChars;
  bool useRewriting;
  const char16_t* country;  // the account's rewriting country
  const char16_t* prefix;
  int features;
  const char16_t* region;  // the phone's default region
  const char16_t* expected;
};

const char16_t* const kDefaultStrip = u" .-()[]{}/";

const Row kRows[] = {
    // Stripping alone.
    {u"+1 (650) 253-0000", true, u" -()", false, u"", u"", kStrip | kRewrite, u"US", u"+16502530000"},
    {u"+1 (650) 253-0000", true, u" -()", false, u"", u"", kRewrite, u"US", u"+1 (650) 253-0000"},
    {u"+1 (650) 253-0000", false, u" -()", false, u"", u"", kStrip, u"US", u"+1 (650) 253-0000"},
    {u"+1 (650) 253-0000", true, u"", false, u"", u"", kStrip, u"US", u"+1 (650) 253-0000"},
    {u"*72#1.23", true, u".", false, u"", u"", kStrip, u"US", u"*72#123"},
    // Texts with a letter pass as typed, also a "sip:" address holding stripped characters.
    {u"sip:alice.smith@sip-1.example.org", true, kDefaultStrip, true, u"US", u"00", kStrip | kRewrite, u"US",
     u"sip:alice.smith@sip-1.example.org"},
    {u"alice (desk)", true, kDefaultStrip, true, u"US", u"00", kStrip | kRewrite, u"US", u"alice (desk)"},
    // A SIP address's password is never dialled.
    {u" sips:zed:secret@sip-1.example.org ", true, kDefaultStrip, true, u"US", u"00", kStrip | kRewrite, u"US",
     u"sips:zed@sip-1.example.org"},
    {u"\u0645\u062d\u0645\u062f 100", true, kDefaultStrip, false, u"", u"", kStrip, u"US",
     u"\u0645\u062d\u0645\u062f 100"},
    // Rewriting: prefix + country calling code + national significant number.
    {u"(650) 253-0000", true, kDefaultStrip, true, u"US", u"00", kStrip | kRewrite, u"DE", u"0016502530000"},
    {u"(650) 253-0000", true, kDefaultStrip, true, u"US", u"+", kStrip | kRewrite, u"DE", u"+16502530000"},
    {u"030 901820", true, kDefaultStrip, true, u"DE", u"00", kStrip | kRewrite, u"US", u"004930901820"},
    // Italy keeps the leading zero of its national numbers.
    {u"06 6982 0000", true, kDefaultStrip, true, u"IT", u"00", kStrip | kRewrite, u"US", u"00390669820000"},
    // An international number keeps its own country whatever the region.
    {u"+44 20 7031 3000", true, kDefaultStrip, true, u"US", u"00", kStrip | kRewrite, u"US", u"00442070313000"},
    // An empty rewriting country takes the phone's default region.
    {u"020 7031 3000", true, kDefaultStrip, true, u"", u"00", kStrip | kRewrite, u"GB", u"00442070313000"},
    {u"020 7031 3000", true, kDefaultStrip, true, u"", u"00", kStrip | kRewrite, u"US", u"02070313000"},
    // Not a valid number of the region: dialled as it was after stripping.
    {u"12-345", true, kDefaultStrip, true, u"US", u"00", kStrip | kRewrite, u"US", u"12345"},
    // Rewriting switched off by feature or by the account.
    {u"(650) 253-0000", true, kDefaultStrip, true, u"US", u"00", kStrip, u"US", u"6502530000"},
    {u"(650) 253-0000", true, kDefaultStrip, false, u"US", u"00", kStrip | kRewrite, u"US", u"6502530000"},
    // Rewriting without stripping parses the number as typed.
    {u"(650) 253-0000", false, kDefaultStrip, true, u"US", u"", kStrip | kRewrite, u"US", u"16502530000"},
};

TEST(PhoneDialNumber, AccountStripsAndRewrites) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(U16ToUTF8(row.number) + " in row " + std::to_string(&row - kRows));
    CAccount account(nullptr);
    account.useStripDialChars = CPropertyBoolean(row.useStrip);
    account.stripDialChars = CPropertyString(row.stripChars);
    account.useNumberRewriting = CPropertyBoolean(row.useRewriting);
    account.numberRewritingCountry = CPropertyString(row.country);
    account.numberRewritingPrefix = CPropertyString(row.prefix);
    Features features;
    if (row.features & kStrip) features.enabled.insert(u"strip_dial_chars");
    if (row.features & kRewrite) features.enabled.insert(u"number_rewriting");
    EXPECT_EQ(U16ToUTF8(CPhone::PrepareDialNumber(row.number, &account, features, row.region)),
              U16ToUTF8(row.expected));
  }
}

TEST(PhoneDialNumber, WithoutAnAccountTheNumberIsDialledAsTyped) {
  Features features;
  features.enabled = {u"strip_dial_chars", u"number_rewriting"};
  EXPECT_EQ(CPhone::PrepareDialNumber(u"+1 (650) 253-0000", nullptr, features, u"US"), u"+1 (650) 253-0000");
  // But for a SIP address's password, which is never dialled.
  EXPECT_EQ(CPhone::PrepareDialNumber(u"sip:zed:secret@host", nullptr, features, u"US"), u"sip:zed@host");
}

}  // namespace
}  // namespace phonetest
