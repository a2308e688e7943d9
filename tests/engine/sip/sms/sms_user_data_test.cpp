// User data of sent and received SMS: the concatenation header, GSM 7-bit codes after its
// fill bit, UCS-2; octets written from TS 23.040 §9.2.3.24 and TS 23.038 §6.1.2.
#include "engine/sip/sms/sms_user_data.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/sip/sms/rpdu.h"
#include "sms_octets.h"

using qtx::SmsTextStatus;
using smstest::Encoded;
using smstest::Hex;
using smstest::Octets;

namespace {

// The SMS-SUBMIT a softphone sends: status report requested, 63 weeks of validity.
qtx::SmsSubmit Submit(int reference, const char* number) {
  qtx::SmsSubmit s;
  s.tpMti = 1;
  s.tpVpf = 2;
  s.tpSrr = 1;
  s.tpMr = reference;
  s.tpDa = number;
  s.tpVp = 255;
  return s;
}

std::string Codes(size_t n, char code = 'a') { return std::string(n, code); }

qtx::SmsDeliver Deliver(uint32_t udhi, uint32_t dcs, uint32_t udl, const std::string& ud) {
  qtx::SmsDeliver d;
  d.tpUdhi = udhi;
  d.tpDcs = dcs;
  d.tpUdl = udl;
  d.tpUd = Octets(ud);
  return d;
}

}  // namespace

TEST(SmsUserData, OnePartGsm7TextInsideItsRpData) {
  qtx::SmsSubmit submit = Submit(7, "+492");
  ASSERT_TRUE(qtx::BuildSubmitUserData("ABC", false, nullptr, submit));
  std::ostringstream tpdu;
  submit.Encode(tpdu);
  qtx::RpData rp;
  rp.messageType = qtx::kRpDataToNetwork;
  rp.messageReference = 7;
  rp.destination = "+491";
  rp.userData = tpdu.str();
  EXPECT_EQ(Encoded(rp), "00 07 00 03 91 94 F1 0D 31 07 03 91 94 F2 00 00 FF 03 41 E1 10");
}

TEST(SmsUserData, BuildsHeaderAndCoding) {
  const qtx::SmsConcatenation part{7, 2, 1};
  const qtx::SmsConcatenation wide_reference{0x12A, 3, 3};
  const struct {
    const char* name;
    std::string text;
    bool ucs2;
    const qtx::SmsConcatenation* concatenation;
    uint32_t udhi, dcs, udl;
    std::string ud;
  } cases[] = {
      {"gsm7", "ABC", false, nullptr, 0, 0, 3, "41 E1 10"},
      {"gsm7 part", "ABC", false, &part, 1, 0, 10, "05 00 03 07 02 01 82 C2 21"},
      {"escape codes", std::string("Hi\x1B\x65"), false, nullptr, 0, 0, 4, "C8 F4 A6 0C"},
      {"ucs2", std::string("\x00\x41", 2), true, nullptr, 0, 8, 2, "00 41"},
      {"ucs2 part", std::string("\x00H\x00i", 4), true, &part, 1, 8, 10, "05 00 03 07 02 01 00 48 00 69"},
      {"reference above 8 bits", "Hi", false, &wide_reference, 1, 0, 9, "05 00 03 2A 03 03 90 69"},
      {"empty", "", false, nullptr, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qtx::SmsSubmit s = Submit(1, "1");
    ASSERT_TRUE(qtx::BuildSubmitUserData(c.text, c.ucs2, c.concatenation, s));
    EXPECT_EQ(s.tpUdhi, c.udhi);
    EXPECT_EQ(s.tpDcs, c.dcs);
    EXPECT_EQ(s.tpUdl, c.udl);
    EXPECT_EQ(Hex(s.tpUd), c.ud);
  }
}

// A TPDU holds 140 octets of user data; a longer part must not go out cut short.
TEST(SmsUserData, RefusesWhatDoesNotFitOneTpdu) {
  const qtx::SmsConcatenation part{1, 2, 1};
  const struct {
    std::string text;
    bool ucs2;
    const qtx::SmsConcatenation* concatenation;
    bool fits;
    uint32_t octets;
  } cases[] = {
      {Codes(160), false, nullptr, true, 140},
      {Codes(161), false, nullptr, false, 0},
      {Codes(153), false, &part, true, 140},
      {Codes(154), false, &part, false, 0},
      {Codes(140), true, nullptr, true, 140},
      {Codes(142), true, nullptr, false, 0},
      {Codes(134), true, &part, true, 140},
      {Codes(136), true, &part, false, 0},
      {Codes(3), true, nullptr, false, 0},               // half a UCS-2 character
      {std::string("a\x80"), false, nullptr, false, 0},  // not a 7-bit code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + (c.ucs2 ? " ucs2" : " gsm7") + (c.concatenation ? " part" : ""));
    qtx::SmsSubmit s = Submit(1, "1");
    s.tpUdl = 99;
    EXPECT_EQ(qtx::BuildSubmitUserData(c.text, c.ucs2, c.concatenation, s), c.fits);
    EXPECT_EQ(s.tpUd.size(), c.octets);
    if (!c.fits) {
      EXPECT_EQ(s.tpUdl, 99u);
    }
  }
}

TEST(SmsUserData, DecodesReceivedTexts) {
  const struct {
    const char* name;
    qtx::SmsDeliver deliver;
    SmsTextStatus status;
    std::string utf8;
    bool concatenated;
    uint32_t reference, parts, number;
  } cases[] = {
      {"gsm7", Deliver(0, 0, 4, "D4 F2 9C 0E"), SmsTextStatus::kText, "Test", false, 0, 0, 0},
      {"euro sign", Deliver(0, 0, 4, "C8 F4 A6 0C"), SmsTextStatus::kText, "Hi\xE2\x82\xAC", false, 0, 0, 0},
      // Eight septets in seven octets: TP-UDL tells the last '@' from padding.
      {"last at sign", Deliver(0, 0, 8, "61 F1 98 5C 36 9F 01"), SmsTextStatus::kText, "abcdefg@", false, 0, 0, 0},
      {"padding", Deliver(0, 0, 7, "61 F1 98 5C 36 9F 01"), SmsTextStatus::kText, "abcdefg", false, 0, 0, 0},
      {"gsm7 part", Deliver(1, 0, 10, "05 00 03 07 02 01 82 C2 21"), SmsTextStatus::kText, "ABC", true, 7, 2, 1},
      {"ucs2 part", Deliver(1, 8, 10, "05 00 03 2A 02 02 00 48 00 69"), SmsTextStatus::kText, "Hi", true, 42, 2, 2},
      {"16-bit reference", Deliver(1, 8, 9, "06 08 04 01 2C 03 01 00 41"), SmsTextStatus::kText, "A", true, 300, 3, 1},
      // Port addressing first: skipped, the concatenation element after it is read.
      {"other element first", Deliver(1, 8, 14, "0B 05 04 0B 84 23 F0 00 03 05 02 02 00 42"), SmsTextStatus::kText, "B",
       true, 5, 2, 2},
      {"header without concatenation", Deliver(1, 0, 7, "02 70 00 00"), SmsTextStatus::kText, "", false, 0, 0, 0},
      {"surrogate pair", Deliver(0, 8, 4, "D8 3D DE 00"), SmsTextStatus::kText, "\xF0\x9F\x98\x80", false, 0, 0, 0},
      {"unpaired surrogate", Deliver(0, 8, 4, "DC 00 00 41"), SmsTextStatus::kText,
       "\xEF\xBF\xBD"
       "A",
       false, 0, 0, 0},
      {"compressed group", Deliver(0, 0x20, 4, "D4 F2 9C 0E"), SmsTextStatus::kText, "Test", false, 0, 0, 0},
      {"voicemail waiting", Deliver(0, 0xC8, 0, ""), SmsTextStatus::kMessageWaiting, "", false, 0, 0, 0},
      {"8-bit data", Deliver(0, 0x04, 2, "01 02"), SmsTextStatus::kUnsupportedCoding, "", false, 0, 0, 0},
      {"message class", Deliver(0, 0x10, 4, "D4 F2 9C 0E"), SmsTextStatus::kUnsupportedCoding, "", false, 0, 0, 0},
      {"class group", Deliver(0, 0xF1, 4, "D4 F2 9C 0E"), SmsTextStatus::kUnsupportedCoding, "", false, 0, 0, 0},
      {"escape at the end", Deliver(0, 0, 2, "C8 0D"), SmsTextStatus::kMalformed, "H", false, 0, 0, 0},
      {"half a ucs2 unit", Deliver(0, 8, 3, "00 41 00"), SmsTextStatus::kMalformed, "A", false, 0, 0, 0},
      {"header past the user data", Deliver(1, 0, 9, "05 00 03 07"), SmsTextStatus::kMalformedHeader, "", false, 0, 0,
       0},
      {"element past the header", Deliver(1, 0, 9, "03 00 03 07 02 01"), SmsTextStatus::kMalformedHeader, "", false, 0,
       0, 0},
      {"no header octet", Deliver(1, 0, 0, ""), SmsTextStatus::kMalformedHeader, "", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qtx::SmsReceivedText text = qtx::DecodeDeliverUserData(c.deliver);
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(Hex(text.utf8), Hex(c.utf8));
    EXPECT_EQ(text.concatenated, c.concatenated);
    EXPECT_EQ(text.concatenation.reference, c.reference);
    EXPECT_EQ(text.concatenation.parts, c.parts);
    EXPECT_EQ(text.concatenation.number, c.number);
  }
}

// What a text survives: sent codes come back as the same characters, whatever TP-UDL
// claims beyond the octets there are.
TEST(SmsUserData, LengthsFromTheWireAreBoundedByTheOctets) {
  smstest::SmsLog log;
  const qtx::SmsReceivedText overlong = qtx::DecodeDeliverUserData(Deliver(0, 0, 255, "D4 F2 9C 0E"));
  EXPECT_EQ(overlong.status, SmsTextStatus::kText);
  EXPECT_STREQ(overlong.utf8.c_str(), "Test");
  const qtx::SmsReceivedText ucs2 = qtx::DecodeDeliverUserData(Deliver(0, 8, 200, "00 41"));
  EXPECT_STREQ(ucs2.utf8.c_str(), "A");
  // Beyond 140 octets is no TPDU: refused, not cut.
  const qtx::SmsReceivedText huge = qtx::DecodeDeliverUserData(Deliver(0, 0, 160, std::string(141 * 3, '1')));
  EXPECT_EQ(huge.status, SmsTextStatus::kMalformed);
  EXPECT_TRUE(qtx::DecodeDeliverUserData(Deliver(0, 0x04, 0, "")).status == SmsTextStatus::kUnsupportedCoding);
  EXPECT_TRUE(log.HasPrefix("Unsupported data coding scheme"));
}
