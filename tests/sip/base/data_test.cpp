// Data: conversions, case handling, encodings and escaping.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sip/base/Data.h"

using sip::Data;

// Pins down the string class by feeding it literals and comparing the results, mostly at the
// edges: embedded NULs, numbers out of range, malformed encodings. Conversions and decoders are
// expected to return a defined value on bad input, by clamping, stopping early or leaving the text
// as it was.
TEST(Data, ConstructionAndCompare) {
  const char raw[] = {'a', '\0', 'b'};
  // The explicit length keeps the bytes after the NUL, so the size is 3 and the value differs from
  // "a".
  Data withNul(raw, 3);
  EXPECT_EQ(withNul.size(), 3u);
  EXPECT_NE(withNul, Data("a"));
  EXPECT_EQ(Data(static_cast<const char*>(nullptr)), Data::Empty);
  EXPECT_TRUE(Data("INVITE").isEqualNoCase("invite"));
  EXPECT_FALSE(Data("INVITE").isEqualNoCase("invitE "));
  EXPECT_TRUE(Data::lessNoCase("abc", "ABD"));
  // Equal apart from case means neither is less, as a strict ordering for sorted containers
  // requires.
  EXPECT_FALSE(Data::lessNoCase("ABC", "abc"));
  Data d("MiXeD");
  EXPECT_EQ(d.lowercase(), "mixed");
  EXPECT_EQ(d.uppercase(), "MIXED");
  EXPECT_TRUE(Data("abcdef").prefix("abc"));
  EXPECT_TRUE(Data("abcdef").postfix("def"));
  EXPECT_FALSE(Data("ab").prefix("abc"));
  EXPECT_EQ(Data("abc").substr(5), Data::Empty);
  EXPECT_EQ(Data(" \t x y \r\n").trimmed(), "x y");
  EXPECT_EQ(Data(-42), "-42");
  EXPECT_EQ(Data(static_cast<unsigned long long>(18446744073709551615ull)), "18446744073709551615");
}

// Leading blanks and a plus sign are skipped, and parsing stops at the first non-digit.
// Out-of-range values clamp to the target type: 9223372036854775808 is one past INT64_MAX, so the
// signed result clamps while the unsigned one holds it. A negative number gives 0 when read as
// unsigned.
TEST(Data, LenientDecimalConversions) {
  struct Case {
    const char* text;
    int64_t asInt64;
    uint64_t asUInt64;
    int asInt;
  };
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"  17abc", 17, 17, 17},
      {"+5", 5, 5, 5},
      {"-5", -5, 0, -5},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807ull, INT32_MAX},
      {"9223372036854775808", INT64_MAX, 9223372036854775808ull, INT32_MAX},
      {"-9223372036854775808", INT64_MIN, 0, INT32_MIN},
      {"99999999999999999999999", INT64_MAX, UINT64_MAX, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Data(c.text).convertInt64(), c.asInt64);
    EXPECT_EQ(Data(c.text).convertUInt64(), c.asUInt64);
    EXPECT_EQ(Data(c.text).convertInt(), c.asInt);
  }
  EXPECT_DOUBLE_EQ(Data("0.25").convertDouble(), 0.25);
  EXPECT_DOUBLE_EQ(Data("-3.5x").convertDouble(), -3.5);
}

TEST(Data, HexAndBase64RoundTrip) {
  // The length is needed because the first byte is NUL.
  const Data bytes("\x00\xff\x10 ok", 6);
  EXPECT_EQ(bytes.hex(), "00ff10206f6b");
  EXPECT_EQ(bytes.hex().fromHex(), bytes);
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Data(c.plain).base64encode(), c.encoded);
    EXPECT_EQ(Data(c.encoded).base64decode(), c.plain);
  }
  EXPECT_EQ(Data("Zm9v\r\nYmFy").base64decode(), "foobar");
  // The bits 111110 111111 1111(00) are the indexes 62, 63 and 60. The URL-safe alphabet writes
  // the first two as - and _, and the padding stays.
  EXPECT_EQ(Data("\xfb\xff", 2).base64encode(true), "-_8=");
  // Garbage ends the decode instead of producing arbitrary bytes.
  EXPECT_EQ(Data("Zm9v!!!!").base64decode(), "foo");
}

TEST(Data, XmlEscapingOfTheFiveEntities) {
  const Data hostile("<a href=\"x\">Tom & Jerry's</a>");
  const Data escaped = hostile.xmlCharDataEncode();
  EXPECT_EQ(escaped, "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
  EXPECT_EQ(escaped.xmlCharDataDecode(), hostile);
  // Decimal 65 and hexadecimal 42 are A and B; an unknown entity and a lone ampersand pass through
  // unchanged.
  EXPECT_EQ(Data("&#65;&#x42;&bogus;&").xmlCharDataDecode(), "AB&bogus;&");
}

TEST(Data, PercentEncoding) {
  EXPECT_EQ(Data("a b@c").charEncoded(), "a%20b%40c");
  // The argument lists characters to leave unescaped.
  EXPECT_EQ(Data("a b@c").charEncoded("@"), "a%20b@c");
  // An escape needs two hex digits, so the cut-off %4 stays as text.
  EXPECT_EQ(Data("a%20b%4").charUnencoded(), "a b%4");
  EXPECT_EQ(Data("%zz%").charUnencoded(), "%zz%");
}
