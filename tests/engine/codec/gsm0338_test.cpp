// GSM 7-bit default alphabet conversions.
#include "engine/codec/gsm0338.h"

#include <gtest/gtest.h>

namespace qtx {
namespace {

struct EncodeCase {
  int32_t code_point;
  int32_t room;
  bool with_output;
  int32_t result;
  int32_t length;
  uint8_t first;
  uint8_t second;
};

const EncodeCase kEncodeCases[] = {
    {0x0040, 2, true, 0, 1, 0x00, 0},     {0x20AC, 2, true, 0, 2, 0x1B, 0x65},
    {0x007B, 1, true, -2, 2, 0, 0},       {0x007B, 2, false, -2, 2, 0, 0},
    {0x0060, 2, true, -2, 0, 0, 0},       {0x0009, 2, true, -2, 0, 0, 0},
    {0x0391, 2, true, 0, 1, 0x41, 0},     {0x00C7, 2, true, 0, 1, 0x09, 0},
    {0x00E7, 2, true, 0, 1, 0x09, 0},     {0x00A0, 2, true, 0, 1, 0x20, 0},
    {0x000C, 2, true, 0, 2, 0x1B, 0x0A},  {0x005C, 2, true, 0, 2, 0x1B, 0x2F},
    {0x00E0, 1, true, 0, 1, 0x7F, 0},     {0x03A9, 1, true, 0, 1, 0x15, 0},
    {0x03B1, 2, true, -2, 0, 0, 0},       {0x007F, 2, true, -2, 0, 0, 0},
    {0x1F600, 2, true, -2, 0, 0, 0},      {-5, 2, true, -2, 0, 0, 0},
};

TEST(GSM0338, EncodeTable) {
  for (const auto& c : kEncodeCases) {
    uint8_t out[2] = {0xEE, 0xEE};
    int32_t length = c.room;
    EXPECT_EQ(GSM0338::UnicodeToGSM8(c.code_point, c.with_output ? out : nullptr, &length, 0), c.result)
        << std::hex << c.code_point;
    EXPECT_EQ(length, c.length) << std::hex << c.code_point;
    if (c.result == 0) {
      EXPECT_EQ(out[0], c.first);
      if (c.length == 2) {
        EXPECT_EQ(out[1], c.second);
      }
    } else {
      EXPECT_EQ(out[0], 0xEE) << "nothing written on failure";
    }
  }
}

struct DecodeCase {
  std::vector<uint8_t> in;
  int32_t result;
  int32_t consumed;
  int32_t code_point;
};

TEST(GSM0338, DecodeTable) {
  const DecodeCase cases[] = {
      {{0x00}, 0, 1, 0x40},         {{0x1B, 0x65}, 0, 2, 0x20AC}, {{0x41}, 0, 1, 0x41},
      {{0x09}, 0, 1, 0xE7},         {{0x1B, 0x41}, 0, 2, 0},      {{0x1B, 0x1B, 0x41}, -2, 3, -1},
      {{0x1B}, -2, 1, -1},          {{0x80}, -2, 1, -1},          {{0x1B, 0x90}, -2, 2, -1},
      {{0x7F, 0x41}, 0, 1, 0xE0},   {{0x1B, 0x0D}, 0, 2, 0xA0},   {{0x11}, 0, 1, 0x5F},
  };
  for (const auto& c : cases) {
    int32_t length = static_cast<int32_t>(c.in.size());
    int32_t cp = -1;
    EXPECT_EQ(GSM0338::GSM8ToUnicode(c.in.data(), &length, &cp, 0), c.result);
    EXPECT_EQ(length, c.consumed);
    EXPECT_EQ(cp, c.code_point);
  }
}

TEST(GSM0338, EverySendableCharacterDecodesBack) {
  int sendable = 0;
  for (int32_t cp = 0; cp <= 0x20AC; ++cp) {
    uint8_t out[2];
    int32_t length = 2;
    if (GSM0338::UnicodeToGSM8(cp, out, &length, 0) != 0) continue;
    ++sendable;
    int32_t consumed = length;
    int32_t back = -1;
    ASSERT_EQ(GSM0338::GSM8ToUnicode(out, &consumed, &back, 0), 0);
    EXPECT_EQ(consumed, length);
    const bool lenient = cp == 0xA0 || cp == 0xC7 || (cp >= 0x391 && cp <= 0x3A9 && back < 0x80);
    if (!lenient) {
      EXPECT_EQ(back, cp) << std::hex << cp;
    }
  }
  EXPECT_EQ(sendable, 153);
}

TEST(GSM0338, SelectorOtherThanZeroFails) {
  uint8_t out[2];
  int32_t length = 2;
  EXPECT_EQ(GSM0338::UnicodeToGSM8(0x41, out, &length, 1), -2);
  EXPECT_EQ(length, 0);
  const uint8_t in[] = {0x41};
  length = 1;
  int32_t cp = 0;
  EXPECT_EQ(GSM0338::GSM8ToUnicode(in, &length, &cp, 1), -2);
  EXPECT_EQ(length, 1);
}

}  // namespace
}  // namespace qtx
