// Unicode conversions: the strict whole-string converter and the single-code-point codecs.
#include "utils/base/unicode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qtx::utils {
namespace {

using namespace std::string_literals;

TEST(UnicodeTest, WholeStringRoundTrip) {
  struct Case { std::string utf8; std::wstring wide; };
  const std::vector<Case> cases = {
      {"", L""}, {"abc", L"abc"}, {"\xc3\xa9", L"\u00e9"}, {"\xe2\x82\xac", L"\u20ac"},
      {"\xf0\x9f\x98\x80", L"\U0001F600"}, {"\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
      {"a\0b"s, L"a\0b"s}, {"\xef\xbb\xbfx", L"\ufeffx"},  // a BOM is an ordinary character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  }
}

TEST(UnicodeTest, InvalidUtf8Throws) {
  const std::vector<std::string> bad = {
      "\x80", "\xbf", "\xc3", "\xe2\x82", "\xc3\x28", "\xc0\x80", "\xc1\xbf",  // lone, truncated, over-long
      "\xe0\x80\x80", "\xf0\x80\x80\x80",                                      // over-long 3 and 4 bytes
      "\xed\xa0\x80", "\xed\xbf\xbf",                                          // surrogates
      "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xfe", "\xff", "ok\xe2\x82",
  };
  for (const auto& b : bad) {
    try {
      Utf8ToWide(b);
      ADD_FAILURE() << "no exception for " << b.size() << " bytes";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "wstring_convert: from_bytes error");
    }
  }
}

TEST(UnicodeTest, InvalidWideThrows) {
  for (wchar_t wc : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                     static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}) {
    try {
      WideToUtf8(std::wstring(L"a") + wc);
      ADD_FAILURE() << "no exception for " << static_cast<long>(wc);
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "wstring_convert: to_bytes error");
    }
  }
}

TEST(UnicodeTest, CStringForms) {
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), nullptr);
  auto wide = Utf8ToWide("x\xe2\x82\xac");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide.get()), L"x\u20ac");
  auto narrow = WideToUtf8(L"x\u20ac");
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(std::string(narrow.get()), "x\xe2\x82\xac");
  EXPECT_THROW(Utf8ToWide("\xff"), std::range_error);
}

TEST(UnicodeTest, EncodeUtf16BE) {
  struct Case { uint32_t cp; size_t room; int status; size_t length; std::string bytes; };
  const std::vector<Case> cases = {
      {0x1F600, 4, 0, 4, "\xd8\x3d\xde\x00"s}, {0x1F600, 2, -2, 4, ""},
      {0xD800, 4, -2, 0, ""}, {0xDFFF, 4, -2, 0, ""}, {0x110000, 4, -2, 0, ""},
      {0x41, 2, 0, 2, "\x00\x41"s}, {0xFFFF, 2, 0, 2, "\xff\xff"}, {0xE000, 1, -2, 2, ""},
      {0x10FFFF, 4, 0, 4, "\xdb\xff\xdf\xff"},
  };
  for (const auto& c : cases) {
    unsigned char buffer[4] = {};
    size_t length = c.room;
    EXPECT_EQ(EncodeUtf16BE(c.cp, buffer, &length), c.status) << std::hex << c.cp;
    EXPECT_EQ(length, c.length) << std::hex << c.cp;
    if (c.status == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), c.bytes);
    }
  }
  size_t length = 4;
  EXPECT_EQ(EncodeUtf16BE(0x41, nullptr, &length), -2);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(EncodeUtf16BE(0x41, nullptr, nullptr), -1);
}

TEST(UnicodeTest, DecodeUtf16BE) {
  struct Case { std::string bytes; size_t available; int status; size_t length; uint32_t cp; };
  const std::vector<Case> cases = {
      {"\xd8\x3d\xde\x00"s, 4, 0, 4, 0x1F600}, {"\x00\x41"s, 2, 0, 2, 0x41},
      {"\xd8\x3d\xde\x00"s, 3, 0, 2, 0xD83D},   // pair cut short: the unit itself
      {"\xd8\x3d\x00\x41"s, 4, 0, 2, 0xD83D},   // unpaired high surrogate
      {"\xde\x00\xd8\x3d"s, 4, 0, 2, 0xDE00},   // low before high
      {"\x41"s, 1, -2, 0, 0}, {"", 0, -2, 0, 0},
  };
  for (const auto& c : cases) {
    size_t length = c.available;
    uint32_t cp = 0;
    EXPECT_EQ(DecodeUtf16BE(reinterpret_cast<const unsigned char*>(c.bytes.data()), &length, &cp), c.status);
    EXPECT_EQ(length, c.length);
    if (c.status == 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
  size_t length = 2;
  EXPECT_EQ(DecodeUtf16BE(reinterpret_cast<const unsigned char*>("\x00\x41"), &length, nullptr), 0);
}

TEST(UnicodeTest, EncodeUtf8) {
  struct Case { int32_t cp; size_t room; int status; size_t length; std::string bytes; };
  const std::vector<Case> cases = {
      {0x41, 1, 0, 1, "A"}, {0x7FF, 2, 0, 2, "\xdf\xbf"}, {0x20AC, 3, 0, 3, "\xe2\x82\xac"},
      {0xD800, 3, 0, 3, "\xed\xa0\x80"},  // surrogates encoded like any value
      {0x1F600, 4, 0, 4, "\xf0\x9f\x98\x80"}, {0x1FFFFF, 4, 0, 4, "\xf7\xbf\xbf\xbf"},
      {0x200000, 5, 0, 5, "\xf8\x88\x80\x80\x80"}, {0x7FFFFFFF, 6, 0, 6, "\xfd\xbf\xbf\xbf\xbf\xbf"},
      {0x20AC, 2, -2, 3, ""}, {0, 1, 0, 1, "\0"s},
  };
  for (const auto& c : cases) {
    unsigned char buffer[6] = {};
    size_t length = c.room;
    EXPECT_EQ(EncodeUtf8(c.cp, buffer, &length), c.status) << std::hex << c.cp;
    EXPECT_EQ(length, c.length) << std::hex << c.cp;
    if (c.status == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), c.bytes);
    }
  }
  size_t length = 77;
  EXPECT_EQ(EncodeUtf8(-1, nullptr, &length), -2);
  EXPECT_EQ(length, 77u);
}

TEST(UnicodeTest, DecodeUtf8) {
  struct Case { std::string bytes; int status; size_t length; uint32_t cp; };
  const std::vector<Case> cases = {
      {"\xe2\x82\xac", 0, 3, 0x20AC}, {"\xe2\x82\x00"s, -2, 0, 0}, {"\xc0\x80", 0, 2, 0},
      {"A", 0, 1, 0x41}, {""s, 0, 1, 0}, {"\x80", -2, 0, 0}, {"\xfe", -2, 0, 0},
      {"\xff", -2, 0, 0}, {"\xed\xa0\x80", 0, 3, 0xD800}, {"\xe2\x41\xac", -2, 0, 0},
      {"\xfd\xbf\xbf\xbf\xbf\xbf", 0, 6, 0x7FFFFFFF}, {"\xf8\x88\x80\x80\x80", 0, 5, 0x200000},
      {"\xf0\x9f\x98", -2, 0, 0},  // the terminating NUL interrupts the sequence
  };
  for (const auto& c : cases) {
    // Exactly the bytes plus the terminating NUL, so ASan sees any read past it.
    std::vector<unsigned char> input(c.bytes.begin(), c.bytes.end());
    input.push_back(0);
    size_t length = 99;
    uint32_t cp = 0xdeadbeef;
    EXPECT_EQ(DecodeUtf8(input.data(), &length, &cp), c.status) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(length, c.length) << ::testing::PrintToString(c.bytes);
    if (c.status == 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

}  // namespace
}  // namespace qtx::utils
