// The splitter's choice of coding and its cut points: 160/153 septets, 70/67 UCS-2
// characters, characters never cut, the part limit and malformed text.
#include "engine/sip/sms/sms_splitter.h"

#include <gtest/gtest.h>

#include <string>

#include "sms_octets.h"

using qtx::SmsSplitter;
using smstest::Hex;

namespace {

const std::string kEuro = "\xE2\x82\xAC";       // two septets: 1B 65
const std::string kGrave = "`";                 // no GSM code
const std::string kCyrillic = "\xD0\x96";       // U+0416
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(SmsSplitter, PartsAndCounts) {
  const struct {
    const char* name;
    std::string text;
    bool multipart;
    bool ucs2;
    int32_t per_part, parts, characters, last, overflow;
    std::vector<size_t> part_octets;
  } cases[] = {
      {"empty", "", true, false, 160, 1, 0, 0, 0, {0}},
      {"160 septets", Repeat("a", 160), true, false, 160, 1, 160, 160, 0, {160}},
      {"161 septets", Repeat("a", 161), true, false, 153, 2, 161, 8, 0, {153, 8}},
      {"euro signs count twice", Repeat(kEuro, 80), true, false, 160, 1, 80, 80, 0, {160}},
      // The euro sign at septets 153-154 goes whole into the second part.
      {"euro at the cut", Repeat("a", 152) + kEuro + Repeat("b", 10), true, false, 153, 2, 163, 11, 0, {152, 12}},
      {"70 ucs2", Repeat("a", 69) + kCyrillic, true, true, 70, 1, 70, 70, 0, {140}},
      {"71 ucs2", Repeat("a", 70) + kCyrillic, true, true, 67, 2, 71, 4, 0, {134, 8}},
      {"grave accent turns all to ucs2", kGrave + "ab", true, true, 70, 1, 3, 3, 0, {6}},
      {"surrogate pair at the cut", Repeat(kCyrillic, 66) + kEmoji + "xxxx", true, true, 67, 2, 71, 5, 0, {132, 12}},
      {"no multipart", Repeat("a", 200), false, false, 160, 1, 200, 160, 40, {160}},
      {"no multipart ucs2", Repeat(kCyrillic, 71), false, true, 70, 1, 71, 70, 1, {140}},
      {"255 parts", Repeat("a", 255 * 153), true, false, 153, 255, 255 * 153, 153, 0, {}},
      {"one character too many", Repeat("a", 255 * 153 + 1), true, false, 153, 255, 255 * 153 + 1, 153, 1, {}},
      {"far too many", Repeat("a", 255 * 153 + 500), true, false, 153, 255, 255 * 153 + 500, 153, 500, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmsSplitter counting;
    ASSERT_EQ(counting.Split(c.text, c.multipart, true), 0);
    SmsSplitter s;
    ASSERT_EQ(s.Split(c.text, c.multipart, false), 0);
    for (const SmsSplitter* r : {&counting, &s}) {
      EXPECT_EQ(r->IsUcs2(), c.ucs2);
      EXPECT_EQ(r->GetCharactersPerPart(), c.per_part);
      EXPECT_EQ(r->GetPartCount(), c.parts);
      EXPECT_EQ(r->GetCharacterCount(), c.characters);
      EXPECT_EQ(r->GetLastPartCharacters(), c.last);
      EXPECT_EQ(r->GetOverflowCharacters(), c.overflow);
      EXPECT_EQ(r->GetConsumedBytes(), static_cast<int32_t>(c.text.size()));
    }
    EXPECT_TRUE(counting.GetParts().empty());
    ASSERT_EQ(s.GetParts().size(), static_cast<size_t>(c.parts));
    for (size_t i = 0; i < c.part_octets.size(); ++i) EXPECT_EQ(s.GetParts()[i].size(), c.part_octets[i]) << i;
  }
}

TEST(SmsSplitter, EncodedUnits) {
  const struct {
    std::string text;
    std::string octets;
  } cases[] = {
      {"A@" + kEuro + "{", "41 00 1B 65 1B 28"},
      {"\xC3\xA7\xC3\x87", "09 09"},  // both c cedillas are 0x09
      {"A" + kGrave, "00 41 00 60"},
      {kEmoji, "D8 3D DE 00"},
  };
  for (const auto& c : cases) {
    SmsSplitter s;
    ASSERT_EQ(s.Split(c.text, true, false), 0);
    ASSERT_EQ(s.GetParts().size(), 1u);
    EXPECT_EQ(Hex(s.GetParts()[0]), c.octets);
  }
}

TEST(SmsSplitter, MalformedTextProducesNothing) {
  const struct {
    const char* name;
    std::string text;
    int32_t consumed;
  } cases[] = {
      {"lone continuation byte", "ab\x80", 2},
      {"truncated sequence", "abc\xE2\x82", 3},
      {"bad continuation", "a\xC3(", 1},
      {"over-long slash", "a\xC0\xAF", 1},
      {"over-long three bytes", "\xE0\x80\xAF", 0},
      {"five-byte form", "\xF8\x88\x80\x80\x80", 0},
      {"surrogate code point", "ab\xED\xA0\x80z", 5},  // no UCS-2 form: just after it
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"malformed after a non-GSM character", kGrave + "x\xFF", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmsSplitter s;
    EXPECT_EQ(s.Split(c.text, true, false), -2);
    EXPECT_EQ(s.GetConsumedBytes(), c.consumed);
    EXPECT_TRUE(s.GetParts().empty());
  }
  SmsSplitter s;
  ASSERT_EQ(s.Split("\xE2\x82", true, false), -2);
  ASSERT_EQ(s.Split("ok", true, false), 0);  // every split starts afresh
  EXPECT_EQ(s.GetPartCount(), 1);
  EXPECT_FALSE(s.IsUcs2());
}

TEST(SmsSplitter, GetInfo) {
  int32_t consumed = -1, characters = -1, last = -1, per_part = -1, parts = -1, overflow = -1;
  const std::string text = Repeat("a", 200);
  EXPECT_EQ(qtx::SmsGetInfo(text.c_str(), 2, &consumed, &characters, &last, &per_part, &parts, &overflow), 0);
  EXPECT_EQ(consumed, 200);
  EXPECT_EQ(characters, 200);
  EXPECT_EQ(last, 47);
  EXPECT_EQ(per_part, 153);
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(overflow, 0);
  EXPECT_EQ(qtx::SmsGetInfo(text.c_str(), 0, &consumed, &characters, &last, &per_part, &parts, &overflow), 0);
  EXPECT_EQ(parts, 1);
  EXPECT_EQ(overflow, 40);
  EXPECT_EQ(qtx::SmsGetInfo(text.c_str(), 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  parts = -1;
  EXPECT_EQ(qtx::SmsGetInfo(nullptr, 2, &consumed, &characters, &last, &per_part, &parts, &overflow), -2);
  EXPECT_EQ(parts, -1);
  EXPECT_EQ(qtx::SmsGetInfo("a\xC3", 2, &consumed, nullptr, nullptr, nullptr, &parts, nullptr), -2);
  EXPECT_EQ(consumed, 1);
}
