// The TPDUs against octets written from TS 23.040 §9.2.2, the data coding scheme groups of
// TS 23.038 §4 and the TP-Status values of TS 23.040 §9.2.3.15.
#include "engine/sip/sms/tpdu.h"

#include <gtest/gtest.h>

#include <string>

#include "sms_octets.h"

using smstest::Encoded;
using smstest::Hex;
using smstest::Octets;
using smstest::Printed;

namespace {

// 2021-03-04 05:06:07 in GMT, as the service centre writes it.
const char kScts[] = "12 30 40 50 60 70 00";
constexpr int64_t kSctsSeconds = 1614834367;

std::string With(const std::string& head, const std::string& tail = "") {
  return head + " " + kScts + (tail.empty() ? "" : " " + tail);
}

qtx::SmsSubmit Submit() {
  qtx::SmsSubmit s;
  s.tpMti = 1;
  s.tpVpf = 2;
  s.tpSrr = 1;
  s.tpMr = 5;
  s.tpDa = "+491";
  s.tpVp = 255;
  s.tpUdl = 3;
  s.tpUd = Octets("41 42 43");
  return s;
}

}  // namespace

TEST(SmsTransferLayer, SubmitEncodesItsFirstOctetAddressAndPeriod) {
  const struct {
    const char* name;
    void (*change)(qtx::SmsSubmit&);
    std::string octets;
  } cases[] = {
      {"relative period", [](qtx::SmsSubmit&) {}, "31 05 03 91 94 F1 00 00 FF 03 41 42 43"},
      // An empty TP-DA keeps its type octet: the service centre reads the address first.
      {"empty address", [](qtx::SmsSubmit& s) { s.tpDa = ""; }, "31 05 00 81 00 00 FF 03 41 42 43"},
      {"no period", [](qtx::SmsSubmit& s) { s.tpVpf = 0; }, "21 05 03 91 94 F1 00 00 03 41 42 43"},
      {"enhanced period", [](qtx::SmsSubmit& s) { s.tpVpf = 1; },
       "29 05 03 91 94 F1 00 00 FF 00 00 00 00 00 00 03 41 42 43"},
      {"every flag",
       [](qtx::SmsSubmit& s) {
         s.tpRd = s.tpUdhi = s.tpRp = 1;
         s.tpMr = 0x105;
         s.tpDcs = 8;
       },
       "F5 05 03 91 94 F1 00 08 FF 03 41 42 43"},
      {"four digits", [](qtx::SmsSubmit& s) { s.tpDa = "+4912"; }, "31 05 04 91 94 21 00 00 FF 03 41 42 43"},
      // Without "+" the number is national: the centre must not read it as an international one.
      {"national number", [](qtx::SmsSubmit& s) { s.tpDa = "0301234"; }, "31 05 07 81 30 10 32 F4 00 00 FF 03 41 42 43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qtx::SmsSubmit s = Submit();
    c.change(s);
    const std::string wire = Encoded(s);
    EXPECT_EQ(wire, c.octets);
    qtx::SmsSubmit back;
    ASSERT_TRUE(back.Parse(Octets(wire)));
    EXPECT_EQ(back.tpMti, s.tpMti);
    EXPECT_EQ(back.tpVpf, s.tpVpf);
    EXPECT_EQ(back.tpUdhi, s.tpUdhi);
    EXPECT_EQ(back.tpMr, s.tpMr & 0xFF);
    EXPECT_EQ(back.tpDcs, s.tpDcs);
    EXPECT_EQ(back.tpUdl, 3u);
    EXPECT_EQ(Hex(back.tpUd), "41 42 43");
  }
  qtx::SmsSubmit s;
  ASSERT_TRUE(s.Parse(Octets("31 05 03 91 94 F1 00 00 FF 03 41 42 43")));
  EXPECT_STREQ(s.tpDa.c_str(), "491");
  EXPECT_EQ(Printed(s),
            "TP-MTI: 1\nTP-RD: 0\nTP-VPF: 2\nTP-SRR: 1\nTP-UDHI: 0\nTP-RP: 0\nTP-MR: 5\nTP-DA: 491\nTP-PID: 0\n"
            "TP-DCS: 0\nTP-VP: 255\nTP-UDL: 3\nTP-UD: 3 octets\n");
}

TEST(SmsTransferLayer, DeliverFromTheServiceCentre) {
  const struct {
    std::string octets;
    const char* originator;
    uint32_t mms, udhi, rp, sri, pid, dcs, udl;
    std::string ud;
  } cases[] = {
      {With("04 07 91 94 21 43 F5 00 00", "04 D4 F2 9C 0E"), "4912345", 1, 0, 0, 0, 0, 0, 4, "D4 F2 9C 0E"},
      // Alphanumeric originator "Test": seven useful semi-octets in four octets.
      {With("00 07 D0 D4 F2 9C 0E 00 08", "02 00 41"), "Test", 0, 0, 0, 0, 0, 8, 2, "00 41"},
      {With("E4 04 81 21 43 7F 00", "01 01"), "1234", 1, 1, 1, 1, 0x7F, 0, 1, "01"},
      {With("04 00 81 00 00", "00"), "", 1, 0, 0, 0, 0, 0, 0, ""},  // no originator, no text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.octets);
    qtx::SmsDeliver d;
    ASSERT_TRUE(d.Parse(Octets(c.octets)));
    EXPECT_EQ(d.tpMti, 0u);
    EXPECT_STREQ(d.tpOa.c_str(), c.originator);
    EXPECT_EQ(d.tpMms, c.mms);
    EXPECT_EQ(d.tpUdhi, c.udhi);
    EXPECT_EQ(d.tpRp, c.rp);
    EXPECT_EQ(d.tpSri, c.sri);
    EXPECT_EQ(d.tpPid, c.pid);
    EXPECT_EQ(d.tpDcs, c.dcs);
    EXPECT_EQ(d.tpScts, kSctsSeconds);
    EXPECT_EQ(d.tpUdl, c.udl);
    EXPECT_EQ(Hex(d.tpUd), c.ud);
  }

  qtx::SmsDeliver out;
  out.tpMms = 1;
  out.tpOa = "+4912345";
  out.tpScts = kSctsSeconds;
  out.tpUdl = 4;
  out.tpUd = Octets("D4 F2 9C 0E");
  EXPECT_EQ(Encoded(out), With("04 07 91 94 21 43 F5 00 00", "04 D4 F2 9C 0E"));
  EXPECT_EQ(Printed(out),
            "TP-MTI: 0\nTP-MMS: 1\nTP-RP: 0\nTP-UDHI: 0\nTP-SRI: 0\nTP-OA: +4912345\nTP-PID: 0\nTP-DCS: 0\n"
            "TP-SCTS: 1614834367 (2021-03-04 05:06:07 UTC)\nTP-UDL: 4\nTP-UD: 4 octets\n");
}

TEST(SmsTransferLayer, StatusReportGivesItsStatusAndNoText) {
  const struct {
    std::string octets;
    uint32_t status;
  } cases[] = {
      {With("06 2A 07 91 94 21 43 F5", With("", "00")), 0},              // TP-SCTS, TP-DT, TP-ST
      {With("06 2A 07 91 94 21 43 F5", With("", "40 01 00 00")), 0x40},  // TP-PI and more: not read
      {With("02 2A 04 81 21 43", With("", "46")), 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.octets);
    qtx::SmsDeliver d;
    ASSERT_TRUE(d.Parse(Octets(c.octets)));
    EXPECT_EQ(d.tpMti, 2u);
    EXPECT_EQ(d.tpSt, c.status);
    EXPECT_EQ(d.tpScts, kSctsSeconds);
    EXPECT_TRUE(d.tpUd.empty());
    EXPECT_FALSE(d.tpOa.empty());
  }
}

TEST(SmsTransferLayer, ShortInputIsRefusedAndKeepsWhatWasRead) {
  smstest::SmsLog log;
  qtx::SmsDeliver inside_scts;
  EXPECT_FALSE(inside_scts.Parse(Octets("04 07 91 94 21 43 F5 7F 08 12 30 40")));
  EXPECT_TRUE(log.HasPrefix("Failed parsing SmsDeliver: "));
  EXPECT_STREQ(inside_scts.tpOa.c_str(), "4912345");
  EXPECT_EQ(inside_scts.tpPid, 0x7Fu);
  EXPECT_EQ(inside_scts.tpDcs, 8u);
  EXPECT_EQ(inside_scts.tpScts, 0);

  const std::string deliver = With("04 07 91 94 21 43 F5 00 00", "04 D4 F2 9C 0E");
  const std::string report = With("06 2A 07 91 94 21 43 F5", With("", "00"));
  // Every prefix that stops before TP-UDL (or before TP-ST) is refused.
  for (const std::string* whole : {&deliver, &report}) {
    const sip::Data octets = Octets(*whole);
    const size_t needed = whole == &deliver ? octets.size() - 4 : octets.size();
    for (size_t n = 0; n < needed; ++n) {
      SCOPED_TRACE(n);
      qtx::SmsDeliver d;
      EXPECT_FALSE(d.Parse(sip::Data(octets.data(), n)));
    }
  }
  // An address length that points past the end.
  EXPECT_FALSE(qtx::SmsDeliver().Parse(Octets("04 FF 91 94")));
  EXPECT_FALSE(qtx::SmsSubmit().Parse(Octets("31 05 03 91 94 F1 00 00")));
  EXPECT_TRUE(log.HasPrefix("Failed parsing SmsSubmit: "));
  EXPECT_FALSE(qtx::SmsSubmitReportForRpAck().Parse(Octets("01 00 12 30")));
  EXPECT_TRUE(log.HasPrefix("Failed parsing SmsSubmitReportForRpAck: "));
  EXPECT_FALSE(qtx::SmsDeliverReportForRpAck().Parse(Octets("00 01")));
  EXPECT_FALSE(qtx::SmsSubmitReportForRpError().Parse(Octets("01")));
  EXPECT_FALSE(qtx::SmsDeliverReportForRpError().Parse(Octets("")));
}

TEST(SmsTransferLayer, ReportsBothWays) {
  qtx::SmsSubmitReportForRpAck plain;
  ASSERT_TRUE(plain.Parse(Octets(With("01 00"))));
  EXPECT_EQ(plain.tpMti, 1u);
  EXPECT_EQ(plain.tpScts, kSctsSeconds);

  qtx::SmsSubmitReportForRpAck full;
  ASSERT_TRUE(full.Parse(Octets(With("41 07", "7F 08 06 05 00 03 01 02 03"))));
  EXPECT_EQ(full.tpUdhi, 1u);
  EXPECT_EQ(full.tpPid, 0x7Fu);
  EXPECT_EQ(full.tpDcs, 8u);
  EXPECT_EQ(full.tpUdl, 6u);
  EXPECT_EQ(Hex(full.tpUd), "05 00 03 01 02 03");
  EXPECT_EQ(Encoded(full), With("41 07", "7F 08 06 05 00 03 01 02 03"));
  EXPECT_EQ(Printed(plain), "TP-MTI: 1\nTP-UDHI: 0\nTP-PI-PID: 0\nTP-PI-DCS: 0\nTP-PI-UD: 0\nTP-SCTS: 1614834367\n");

  EXPECT_EQ(Encoded(qtx::SmsDeliverReportForRpAck()), "00 00");
  qtx::SmsDeliverReportForRpAck deliver_report;
  ASSERT_TRUE(deliver_report.Parse(Octets("00 05 00 01 41")));
  EXPECT_EQ(deliver_report.tpPiPid, 1u);
  EXPECT_EQ(deliver_report.tpPiUd, 1u);
  EXPECT_EQ(Hex(deliver_report.tpUd), "41");

  qtx::SmsSubmitReportForRpError submit_error;
  ASSERT_TRUE(submit_error.Parse(Octets("01 C0")));
  EXPECT_EQ(submit_error.tpFcs, 0xC0u);
  EXPECT_EQ(Printed(submit_error), "TP-MTI: 1\nTP-FCS: 192\n");
  qtx::SmsDeliverReportForRpError deliver_error;
  deliver_error.tpFcs = 0xD3;
  EXPECT_EQ(Encoded(deliver_error), "00 D3");

  EXPECT_EQ(qtx::PeekTpMti(0x06), 2u);
}

TEST(SmsTransferLayer, DataCodingSchemes) {
  const struct {
    uint32_t dcs;
    bool gsm7, ucs2, mwi, active;
  } cases[] = {
      {0x00, true, false, false, false},   {0x20, true, false, false, false}, {0x40, true, false, false, false},
      {0x60, true, false, false, false},   {0x08, false, true, false, false}, {0x28, false, true, false, false},
      {0x48, false, true, false, false},   {0x68, false, true, false, false}, {0xC0, false, false, true, false},
      {0xC8, false, false, true, true},    {0xD0, false, false, true, false}, {0xD8, false, false, true, true},
      {0x04, false, false, false, false},  // 8-bit data
      {0x10, false, false, false, false},  // GSM 7-bit with message class 0
      {0x18, false, false, false, false},  // UCS-2 with a class
      {0xF1, false, false, false, false},  // data coding / message class group
      {0xE8, false, false, false, false},  // store message, UCS-2
      {0xC1, false, false, false, false},  // fax waiting
      {0xCA, false, false, false, false},  // e-mail waiting
      {0x100, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dcs);
    EXPECT_EQ(qtx::IsGsm7Dcs(c.dcs), c.gsm7);
    EXPECT_EQ(qtx::IsUcs2Dcs(c.dcs), c.ucs2);
    EXPECT_EQ(qtx::IsMwiDcs(c.dcs), c.mwi);
    EXPECT_EQ(qtx::IsMwiActiveDcs(c.dcs), c.active);
  }
}

TEST(SmsTransferLayer, StatusOutcomes) {
  const struct {
    uint32_t first, last;
    qtx::TpStatusResult result;
  } cases[] = {
      {0, 0, qtx::kTpDelivered},     {1, 2, qtx::kTpUnconfirmed},   {3, 31, qtx::kTpUnconfirmed},
      {32, 37, qtx::kTpUnconfirmed}, {38, 63, qtx::kTpUnconfirmed}, {64, 73, qtx::kTpFailed},
      {74, 95, qtx::kTpUnconfirmed}, {96, 101, qtx::kTpFailed},     {102, 300, qtx::kTpUnconfirmed},
  };
  for (const auto& c : cases) {
    for (uint32_t v = c.first; v <= c.last; ++v) EXPECT_EQ(qtx::GetTpStatusResult(v), c.result) << v;
  }
  EXPECT_STREQ(qtx::GetTpStatusText(70), "SMS Validity Period Expired");
  EXPECT_STREQ(qtx::GetTpStatusText(3), "Unknown status");
}
