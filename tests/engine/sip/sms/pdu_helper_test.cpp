// Septets, semi-octets, addresses and time stamps against octets written from TS 23.038 and
// TS 23.040, never from our encoder.
#include "engine/sip/sms/pdu_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codec/gsm0338.h"
#include "sms_octets.h"

using smstest::Hex;
using smstest::Octets;

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  const sip::Data d = Octets(hex);
  return std::vector<uint8_t>(d.data(), d.data() + d.size());
}

}  // namespace

TEST(SmsSeptets, PackAndUnpackFromTheStandardsLayouts) {
  const struct {
    std::string septets;  // one per octet
    int fill;
    std::string packed;
    std::string unpacked;  // what comes back: a last 0 septet in the spare bits is padding
  } cases[] = {
      {"68 65 6C 6C 6F 68 65 6C 6C 6F", 0, "E8 32 9B FD 46 97 D9 EC 37", "68 65 6C 6C 6F 68 65 6C 6C 6F"},
      {"68 65 6C 6C 6F 68 65 6C 6C 6F", 1, "D0 65 36 FB 8D 2E B3 D9 6F", "68 65 6C 6C 6F 68 65 6C 6C 6F"},
      {"61 62 63 64 65 66 67", 0, "61 F1 98 5C 36 9F 01", "61 62 63 64 65 66 67"},
      {"61 62 63 64 65 66 67 00", 0, "61 F1 98 5C 36 9F 01", "61 62 63 64 65 66 67"},
      {"41 42 43", 0, "41 E1 10", "41 42 43"},
      {"C1", 0, "41", "41"},  // only the low seven bits of a septet are sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.septets + " fill " + std::to_string(c.fill));
    const auto in = Bytes(c.septets);
    uint8_t packed[16];
    const int32_t n = qtx::PackSeptets(in.data(), static_cast<int32_t>(in.size()), packed, sizeof packed, c.fill);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Hex(packed, n), c.packed);
    uint8_t septets[20];
    const int32_t m = qtx::UnpackSeptets(packed, n, septets, sizeof septets, c.fill);
    ASSERT_GE(m, 0);
    EXPECT_EQ(Hex(septets, m), c.unpacked);
  }
}

TEST(SmsSeptets, ShortRoomAndBadArgumentsWriteNothing) {
  const uint8_t septets[10] = {0x68, 0x65, 0x6C, 0x6C, 0x6F, 0x68, 0x65, 0x6C, 0x6C, 0x6F};
  uint8_t out[12];
  std::fill(std::begin(out), std::end(out), 0xAA);
  EXPECT_EQ(qtx::PackSeptets(septets, 10, out, 8, 0), -1);  // needs 9
  EXPECT_EQ(qtx::PackSeptets(septets, 10, out, 12, 8), -1);
  EXPECT_EQ(qtx::PackSeptets(septets, -1, out, 12, 0), -1);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(qtx::PackSeptets(septets, 10, out, 9, 1), 9);  // 71 bits fit nine octets
  EXPECT_EQ(out[9], 0xAA);
  EXPECT_EQ(qtx::PackSeptets(septets, 0, out, 0, 0), 0);

  const uint8_t octets[7] = {0x61, 0xF1, 0x98, 0x5C, 0x36, 0x9F, 0x01};
  uint8_t back[9];
  EXPECT_EQ(qtx::UnpackSeptets(octets, 7, back, 8, 0), -1);  // must hold floor(56 / 7) + 1
  EXPECT_EQ(qtx::UnpackSeptets(octets, 7, back, 9, 0), 7);
  EXPECT_EQ(qtx::UnpackSeptets(octets, 0, back, 9, 0), 0);
  const uint8_t zero_top[1] = {0x01};  // one fill bit, top seven bits 0: padding
  EXPECT_EQ(qtx::UnpackSeptets(zero_top, 1, back, 2, 1), 0);
}

TEST(SmsSemiOctets, NumbersBothWays) {
  const struct {
    std::string number;
    int32_t digits;
    std::string octets;
  } cases[] = {
      {"+4912345", 7, "94 21 43 F5"},
      {"123456", 6, "21 43 65"},
      {"+", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    uint8_t out[8];
    int32_t digits = static_cast<int32_t>(c.number.size());
    const int32_t n = qtx::EncodeSemiOctets(c.number.data(), &digits, out, sizeof out);
    EXPECT_EQ(Hex(out, n), c.octets);
    EXPECT_EQ(digits, c.digits);
  }
  uint8_t out[8];
  int32_t digits = 6;
  EXPECT_EQ(qtx::EncodeSemiOctets("123456", &digits, out, 2), 0);  // needs 3
  digits = 4;
  EXPECT_EQ(qtx::EncodeSemiOctets("12a4", &digits, out, sizeof out), 0);  // not a number

  const auto in = Bytes("94 21 43 F5 A1");
  char text[16];
  EXPECT_EQ(std::string(text, qtx::DecodeSemiOctets(in.data(), 5, text, sizeof text)), "49123451:");
  EXPECT_EQ(qtx::DecodeSemiOctets(in.data(), 5, text, 9), 0);  // below twice the octets
}

TEST(SmsAddresses, DecodesNumbersAndAlphanumericTexts) {
  const struct {
    std::string octets;
    std::string text;
  } cases[] = {
      {"91 94 21 43 F5", "4912345"},  // international: no "+" added
      {"81 21 43", "1234"},
      {"D0 D4 F2 9C 0E", "Test"},
      {"D0 89 B0 38 C0 06",
       "\xC3\xA7"
       "ab"
       "\xC2\xA3"
       "l"},       // 0x09 is small c cedilla
      {"91", ""},  // no value
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.octets);
    const auto in = Bytes(c.octets);
    char text[64];
    const int32_t n = qtx::DecodeAddress(in.data(), static_cast<int32_t>(in.size()), text, sizeof text);
    EXPECT_EQ(std::string(text, n), c.text);
  }
  EXPECT_EQ(qtx::GetTypeOfNumber(0xD0), 5);
  EXPECT_EQ(qtx::GetNumberingPlan(0x91), 1);
}

// Each septet 0x04 ("è") takes two UTF-8 bytes: 40 octets give 45 septets and 90 bytes.
// The area is sized by two bytes an octet, so the text must stop at a whole character.
TEST(SmsAddresses, AlphanumericTextNeverRunsPastItsArea) {
  uint8_t septets[45];
  std::fill(std::begin(septets), std::end(septets), 0x04);
  uint8_t packed[40];
  ASSERT_EQ(qtx::PackSeptets(septets, 45, packed, sizeof packed, 0), 40);
  std::vector<char> area(82, '#');
  const int32_t n = qtx::DecodeAlphanumericAddr(packed, 40, area.data(), 80);
  EXPECT_EQ(n, 80);
  EXPECT_EQ(area[80], '#');
  EXPECT_EQ(std::string(area.data(), 2), "\xC3\xA8");

  // Three-byte characters (the euro sign, two septets each) on an odd room end before it.
  uint8_t euros[6] = {0x1B, 0x65, 0x1B, 0x65, 0x1B, 0x65};
  uint8_t packed_euros[6];
  ASSERT_EQ(qtx::PackSeptets(euros, 6, packed_euros, sizeof packed_euros, 0), 6);
  char text[16];
  std::fill(std::begin(text), std::end(text), '#');
  EXPECT_EQ(qtx::DecodeAlphanumericAddr(packed_euros, 6, text, 13), 9);
  EXPECT_EQ(qtx::DecodeAlphanumericAddr(packed_euros, 6, text, 11), 0);  // below twice the octets
  EXPECT_EQ(qtx::DecodeAlphanumericAddr(packed_euros, 0, text, 13), 0);
}

TEST(SmsGsmAlphabet, ExtensionAndLenientCharacters) {
  const struct {
    int32_t code_point;
    std::string gsm;
  } cases[] = {
      {0x20AC, "1B 65"}, {'{', "1B 28"}, {0x00E7, "09"}, {0x00C7, "09"}, {0x0391, "41"}, {'@', "00"},
  };
  for (const auto& c : cases) {
    uint8_t out[2];
    int32_t length = 2;
    ASSERT_EQ(qtx::GSM0338::UnicodeToGSM8(c.code_point, out, &length, 0), 0);
    EXPECT_EQ(Hex(out, length), c.gsm);
  }
  int32_t length = 2;
  uint8_t out[2];
  EXPECT_EQ(qtx::GSM0338::UnicodeToGSM8(0x60, out, &length, 0), -2);
  EXPECT_EQ(length, 0);
}

TEST(SmsTimestamps, ZonesAheadAndBehindGmt) {
  const struct {
    std::string octets;
    int64_t utc;
  } cases[] = {
      // 2021-03-04 05:06:07 local.
      {"12 30 40 50 60 70 00", 1614834367},
      {"12 30 40 50 60 70 0A", 1614834367 + 5 * 3600},  // 20 quarters behind GMT
      {"12 30 40 50 60 70 40", 1614834367 - 3600},      // 4 quarters ahead
      {"12 30 40 50 60 70 23", 1614834367 - 8 * 3600},  // 32 quarters ahead
      {"99 21 13 32 95 95 00", 4102444799},             // 2099-12-31 23:59:59
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.octets);
    const auto in = Bytes(c.octets);
    EXPECT_EQ(qtx::DecodeTimestamp(in.data()), c.utc);
  }
  uint8_t out[7];
  qtx::EncodeTimestampAt(1614834367, out);
  EXPECT_EQ(Hex(out, 7), "12 30 40 50 60 70 00");
  qtx::EncodeTimestampAt(4102444799, out);
  EXPECT_EQ(Hex(out, 7), "99 21 13 32 95 95 00");
}
