// Placeholders, the exception base, presence texts and phone-number formatting (real
// libphonenumber metadata).
#include <gtest/gtest.h>

#include "app/base/ExceptionBase.h"
#include "app/base/PhoneNumberFormat.h"
#include "app/base/Placeholders.h"
#include "app/base/PresenceState.h"

namespace {

TEST(Placeholders, CaseRows) {
  std::u16string text = u"{phone} {PHONE} {Phone}";
  ReplacePlaceholders(text, std::u16string(u"{phone}"), u"100");
  EXPECT_EQ(text, u"100 100 {Phone}");
}

TEST(Placeholders, EveryOccurrenceAndOrderOfPairs) {
  std::u16string text = u"{a}-{a}-{b}-{c}";
  // The value of {a} holds {b}, which the later pair rewrites; the value of {b} holds {a},
  // which stays because its pair came first.
  ReplacePlaceholders(text, std::u16string(u"{a}"), u"<{b}>", u"{b}", u"[{a}]", u"{c}", u"");
  EXPECT_EQ(text, u"<[{a}]>-<[{a}]>-[{a}]-");
  std::u16string untouched = u"nothing here";
  ReplacePlaceholders(untouched, std::u16string(u"{x}"), u"y");
  EXPECT_EQ(untouched, u"nothing here");
}

TEST(Placeholders, KeyWithoutLowerCaseIsSearchedTwice) {
  std::u16string text = u"{ID}";
  ReplacePlaceholders(text, std::u16string(u"{ID}"), u"{ID}{ID}");
  EXPECT_EQ(text, u"{ID}{ID}{ID}{ID}");
}

TEST(Placeholders, OnlyAsciiLettersAreUpperCased) {
  std::u16string text = u"{\u00e9} {\u00c9}";
  ReplacePlaceholders(text, std::u16string(u"{\u00e9}"), u"x");
  EXPECT_EQ(text, u"x {\u00c9}");
}

class VideoInitializationException : public qtx::exception::Base {
 public:
  explicit VideoInitializationException(const std::u16string& text)
      : Base(u"Video : Initialization failure : " + text) {}
};

TEST(ExceptionBase, MessagesBothWays) {
  qtx::exception::Base empty(u"");
  EXPECT_EQ(empty.GetMessage(), u"");
  EXPECT_STREQ(empty.what(), "");
  qtx::exception::Base accented(u"caf\u00e9");
  EXPECT_EQ(accented.GetMessage(), u"caf\u00e9");
  EXPECT_STREQ(accented.what(), "caf\xc3\xa9");
  try {
    throw VideoInitializationException(u"no camera");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Video : Initialization failure : no camera");
  }
  const char* kept = accented.what();
  { qtx::exception::Base other(u"other"); }
  EXPECT_STREQ(kept, "caf\xc3\xa9");
}

TEST(Presence, TextRows) {
  const struct {
    int state;
    const char16_t* plain;
    const char16_t* published;
  } rows[] = {{0, u"Not available", u""}, {1, u"Offline", u"Offline"}, {2, u"Invisible", u"Offline"},
              {3, u"Online", u"Online"},  {4, u"Away", u"Away"},       {5, u"Busy", u"Busy"},
              {6, u"On the phone", u"On the phone"}, {7, u"Out to lunch", u"Out to lunch"},
              {8, u"Be right back", u"Be right back"}, {9, u"", u""}, {10, u"Registering", u""}, {11, u"", u""}};
  for (const auto& r : rows) {
    auto s = static_cast<ePresenceState_tag>(r.state);
    EXPECT_EQ(GetPresenceStateText(s, false), r.plain) << r.state;
    EXPECT_EQ(GetPresenceStateText(s, true), r.published) << r.state;
  }
}

TEST(Presence, ParseFromPeerMergeAndOnline) {
  EXPECT_EQ(ParsePresenceNote(u"online"), PRESENCE_ONLINE);
  EXPECT_EQ(ParsePresenceNote(u"Online "), PRESENCE_ONLINE);
  EXPECT_EQ(ParsePresenceNote(u"In a meeting"), PRESENCE_ONLINE);
  EXPECT_EQ(ParsePresenceNote(u""), PRESENCE_ONLINE);
  EXPECT_EQ(ParsePresenceNote(u"Invisible"), PRESENCE_INVISIBLE);
  EXPECT_EQ(ParsePresenceNote(u"Be right back"), PRESENCE_BE_RIGHT_BACK);
  EXPECT_EQ(GetPresenceStateFromPeer(false, u"Busy"), PRESENCE_OFFLINE);
  EXPECT_EQ(GetPresenceStateFromPeer(true, u"Busy"), PRESENCE_BUSY);
  const int merges[][3] = {{3, 4, 4}, {6, 5, 6}, {5, 6, 5}, {10, 3, 10}, {3, 10, 3}, {1, 2, 2}, {0, 1, 1}, {4, 3, 4}};
  for (const auto& m : merges)
    EXPECT_EQ(MergePresenceState(static_cast<ePresenceState_tag>(m[0]), static_cast<ePresenceState_tag>(m[1])), m[2])
        << m[0] << "," << m[1];
  EXPECT_FALSE(IsPresenceStateOnline(PRESENCE_INVISIBLE, true));
  EXPECT_TRUE(IsPresenceStateOnline(PRESENCE_INVISIBLE, false));
  EXPECT_FALSE(IsPresenceStateOnline(PRESENCE_REGISTERING, false));
  EXPECT_FALSE(IsPresenceStateOnline(PRESENCE_OFFLINE, false));
  for (int s = 3; s <= 8; ++s) EXPECT_TRUE(IsPresenceStateOnline(static_cast<ePresenceState_tag>(s), true));
}

struct NumberRow {
  const char16_t* number;
  const char16_t* region;
  const char16_t* e164;      // or the number unchanged
  const char16_t* national;  // or the number unchanged
  bool valid;
};

TEST(PhoneNumbers, FormattingRows) {
  const NumberRow rows[] = {
      {u"+44 20 7946 0958", u"US", u"+442079460958", u"2079460958", true},
      {u"+44-20-7946-0958", u"", u"+442079460958", u"2079460958", true},
      {u"020 7946 0958", u"GB", u"+442079460958", u"2079460958", true},
      {u"(650) 253-0000", u"US", u"+16502530000", u"6502530000", true},
      {u"020 7946 0958", u"US", u"020 7946 0958", u"020 7946 0958", false},
      {u"650 253 0000", u"", u"650 253 0000", u"650 253 0000", false},
      {u"650 253 0000", u"ZZ", u"650 253 0000", u"650 253 0000", false},
      {u"sip:alice@example.com", u"US", u"sip:alice@example.com", u"sip:alice@example.com", false},
      {u"", u"US", u"", u"", false},
      {u"06 12 34 56 78", u"FR", u"+33612345678", u"612345678", true},
  };
  for (const NumberRow& r : rows) {
    std::string label = U16ToUTF8(std::u16string(r.number) + u" / " + r.region);
    EXPECT_EQ(FormatPhoneNumberE164(r.number, r.region), r.e164) << label;
    EXPECT_EQ(FormatPhoneNumberNational(r.number, r.region), r.national) << label;
    EXPECT_EQ(IsValidPhoneNumber(r.number, r.region), r.valid) << label;
  }
}

TEST(PhoneNumbers, WithPrefix) {
  EXPECT_EQ(FormatPhoneNumberWithPrefix(u"020 7946 0958", u"GB", u"00"), u"00442079460958");
  EXPECT_EQ(FormatPhoneNumberWithPrefix(u"020 7946 0958", u"GB", u""), u"442079460958");
  // Italy keeps the leading zero of its national significant number.
  EXPECT_EQ(FormatPhoneNumberWithPrefix(u"+39 06 1234 5678", u"US", u"011"), u"011390612345678");
  EXPECT_EQ(FormatPhoneNumberWithPrefix(u"ext 12", u"GB", u"00"), u"ext 12");
}

}  // namespace
