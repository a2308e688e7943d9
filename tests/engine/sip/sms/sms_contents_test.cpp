// The application/vnd.3gpp.sms body: the three PDUs the engine sends, and what it reads from
// the network's RP-DATA (SMS-DELIVER, SMS-STATUS-REPORT), RP-ACK and RP-ERROR; octets written
// from TS 24.011 §7.3 and TS 23.040 §9.2.2.
#include "engine/sip/sms/sms_contents.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/sip/contents/engine_bodies.h"
#include "engine/sip/sms/sms_reassembly.h"
#include "sip/message/body_test_util.h"
#include "sms_octets.h"

using bodytest::Received;
using bodytest::Written;
using qtx::SmsContents;
using smstest::Hex;
using smstest::Octets;

namespace {

const char kScts[] = "12 30 40 50 60 70 00";

// An RP-DATA from the service centre +4912345 with reference 42 around `tpdu`.
std::string RpData(const std::string& tpdu) {
  const sip::Data t = Octets(tpdu);
  char length[4];
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(t.size()));
  return Octets("01 2A 05 91 94 21 43 F5 00 ").str() + Octets(length).str() + t.str();
}

std::string Deliver(const std::string& first_octet, const std::string& dcs, const std::string& ud) {
  return RpData(first_octet + " 07 91 94 21 43 F5 00 " + dcs + " " + kScts + " " + ud);
}

std::string StatusReport(const std::string& status) {
  return RpData(std::string("06 2A 07 91 94 21 43 F5 ") + kScts + " " + kScts + " " + status);
}

std::unique_ptr<SmsContents> Body(const std::string& octets) {
  SmsContents::init();
  return Received<SmsContents>(octets);
}

}  // namespace

// The engine's start-up registers the body, so a received MESSAGE's SMS body is built as one.
TEST(SmsContents, RegisteredAtEngineStart) {
  qtx::StartEngineBodies(qtx::regex::KpmlDigitMapLimits{});
  const auto body = Received<SmsContents>(Octets("05 2A 01 2A").str());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetType(), SmsContents::kSmsSubmitReportForRpError);
}

TEST(SmsContents, FactoryAndTypeNames) {
  bodytest::ExpectFactoryBasics<SmsContents>(Octets("05 2A 01 2A").str());
  EXPECT_EQ(bodytest::TypeText(SmsContents::getStaticType()), "application/vnd.3gpp.sms");
  const char* const names[] = {"SMS-DELIVER",
                               "SMS-DELIVER-REPORT-FOR-RP-ACK",
                               "SMS-DELIVER-REPORT-FOR-RP-ERROR",
                               "SMS-SUBMIT",
                               "SMS-SUBMIT-REPORT-FOR-RP-ACK",
                               "SMS-SUBMIT-REPORT-FOR-RP-ERROR",
                               "SMS-STATUS-REPORT",
                               "SMS-STATUS-REPORT-FOR-RP-ACK",
                               "UNKNOWN",
                               "UNKNOWN"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(SmsContents::GetTypeName(i), names[i]);
  EXPECT_STREQ(SmsContents::GetTypeName(-1), "UNKNOWN");
  EXPECT_STREQ(SmsContents().GetTypeName(), "UNKNOWN");
}

TEST(SmsContents, WritesWhatTheEngineSends) {
  const struct {
    const char* name;
    SmsContents::SmsType type;
    std::string text;
    int32_t flags;
    std::string octets;
  } cases[] = {
      {"one part", SmsContents::kSmsSubmit, "ABC", 0, "00 07 00 03 91 94 F1 0D 31 07 03 91 94 F2 00 00 FF 03 41 E1 10"},
      {"first of two", SmsContents::kSmsSubmit, "ABC", SmsContents::kFlagConcatenated,
       "00 07 00 03 91 94 F1 13 71 07 03 91 94 F2 00 00 FF 0A 05 00 03 07 02 01 82 C2 21"},
      {"ucs2", SmsContents::kSmsSubmit, std::string("\x00\x41", 2), SmsContents::kFlagUcs2,
       "00 07 00 03 91 94 F1 0C 31 07 03 91 94 F2 00 08 FF 02 00 41"},
      {"too long for one part", SmsContents::kSmsSubmit, std::string(161, 'a'), 0, ""},
      {"deliver report", SmsContents::kSmsDeliverReportForRpAck, "", 0, "02 07 41 02 00 00"},
      {"status report ack", SmsContents::kSmsStatusReportForRpAck, "", 0, "02 07 41 00"},
      {"nothing for a received type", SmsContents::kSmsDeliver, "ABC", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmsContents body;
    body.SetType(c.type);
    body.SetReferenceId(7);
    body.SetSmsCenter("+491");
    body.SetPhoneNumber("+492");
    body.SetText(c.text);
    body.SetFlags(c.flags);
    body.SetMessageIdentifier(7);
    body.SetMessageParts(2);
    body.SetMessagePartNumber(1);
    EXPECT_EQ(Hex(Written(body)), c.octets);
    const std::unique_ptr<sip::Contents> copy = body.clone();
    EXPECT_EQ(Hex(Written(*copy)), c.octets);
  }
}

TEST(SmsContents, ReadsWhatTheNetworkSends) {
  const struct {
    const char* name;
    std::string octets;
    SmsContents::SmsType type;
    const char* number;
    std::string text;
    int32_t reference, flags, identifier, parts, part, error, status;
  } cases[] = {
      {"gsm7 deliver", Deliver("04", "00", "04 D4 F2 9C 0E"), SmsContents::kSmsDeliver, "+4912345", "Test", 42, 0, 0, 0,
       0, 0, 0},
      {"gsm7 with the euro sign", Deliver("04", "00", "04 C8 F4 A6 0C"), SmsContents::kSmsDeliver, "+4912345",
       "Hi\xE2\x82\xAC", 42, 0, 0, 0, 0, 0, 0},
      {"ucs2 part", Deliver("44", "08", "0A 05 00 03 2A 02 02 00 48 00 69"), SmsContents::kSmsDeliver, "+4912345", "Hi",
       42, 6, 42, 2, 2, 0, 0},
      {"8-bit data", Deliver("04", "04", "02 01 02"), SmsContents::kSmsDeliver, "+4912345", "", 42, 0, 0, 0, 0, 0, 0},
      {"delivered", StatusReport("00"), SmsContents::kSmsStatusReport, "4912345", "", 42, 0, 0, 0, 0, 0, 1},
      {"unconfirmed", StatusReport("20"), SmsContents::kSmsStatusReport, "4912345", "", 42, 0, 0, 0, 0, 0, 0},
      {"validity expired", StatusReport("46"), SmsContents::kSmsStatusReport, "4912345", "", 42, 0, 0, 0, 0, 70, 2},
      {"remote procedure error", StatusReport("40"), SmsContents::kSmsStatusReport, "4912345", "", 42, 0, 0, 0, 0, 64,
       2},
      {"rp-ack with report", "\x03\x2A\x41\x09\x01\x00" + Octets(kScts).str(), SmsContents::kSmsSubmitReportForRpAck,
       "", "", 42, 0, 0, 0, 0, 0, 0},
      {"bare rp-ack", Octets("03 2B").str(), SmsContents::kSmsSubmitReportForRpAck, "", "", 43, 0, 0, 0, 0, 0, 0},
      {"rp-error congestion", Octets("05 2A 02 2A 01").str(), SmsContents::kSmsSubmitReportForRpError, "", "", 42, 0, 0,
       0, 0, 42, 0},
      {"rp-error without cause", Octets("05 2C 00").str(), SmsContents::kSmsSubmitReportForRpError, "", "", 44, 0, 0, 0,
       0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = Body(c.octets);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(body->isWellFormed());
    EXPECT_STREQ(body->GetTypeName(), SmsContents::GetTypeName(c.type));
    EXPECT_STREQ(body->GetPhoneNumber().c_str(), c.number);
    EXPECT_EQ(Hex(body->GetText()), Hex(c.text));
    EXPECT_EQ(body->GetReferenceId(), c.reference);
    EXPECT_EQ(body->GetFlags(), c.flags);
    EXPECT_EQ(body->GetMessageIdentifier(), c.identifier);
    EXPECT_EQ(body->GetMessageParts(), c.parts);
    EXPECT_EQ(body->GetMessagePartNumber(), c.part);
    EXPECT_EQ(body->GetErrorCode(), c.error);
    EXPECT_EQ(body->GetStatusReport(), c.status);
    EXPECT_TRUE(body->GetSmsCenter().empty());
  }
}

TEST(SmsContents, MessageWaitingIndications) {
  const struct {
    const char* dcs;
    bool waiting, active;
  } cases[] = {{"C8", true, true}, {"C0", true, false}, {"D8", true, true}, {"00", false, false}, {"E8", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dcs);
    const auto body = Body(Deliver("04", c.dcs, "00"));
    ASSERT_TRUE(body->isWellFormed());
    EXPECT_EQ(body->GetType(), SmsContents::kSmsDeliver);
    EXPECT_EQ(body->IsMessageWaiting(), c.waiting);
    EXPECT_EQ(body->IsMessageWaitingActive(), c.active);
  }
}

// Three parts of one GSM 7-bit message, in order and out of order, joined by reference.
TEST(SmsContents, ConcatenatedPartsInAnyOrder) {
  const std::string parts[] = {
      Deliver("44", "00", "0A 05 00 03 07 03 01 82 C2 21"),  // "ABC"
      Deliver("44", "00", "09 05 00 03 07 03 02 90 69"),     // "Hi"
      Deliver("44", "00", "08 05 00 03 07 03 03 42"),        // "!"
  };
  const int orders[][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    qtx::SmsReassembly parts_of;
    std::string joined;
    for (int k = 0; k < 3; ++k) {
      const auto body = Body(parts[order[k]]);
      ASSERT_TRUE(body->isWellFormed());
      ASSERT_EQ(body->GetFlags(), SmsContents::kFlagConcatenated);
      const qtx::SmsReassembly::Key key{1, body->GetPhoneNumber().c_str(),
                                        static_cast<uint32_t>(body->GetMessageIdentifier()),
                                        static_cast<uint32_t>(body->GetMessageParts())};
      const auto result =
          parts_of.Add(key, static_cast<uint32_t>(body->GetMessagePartNumber()), body->GetText().c_str(), k);
      EXPECT_EQ(result.outcome, k < 2 ? qtx::SmsReassembly::Outcome::kStored : qtx::SmsReassembly::Outcome::kCompleted);
      joined += result.text;
    }
    EXPECT_EQ(joined, "ABCHi!");
  }
}

// A body no phone can act on fails to parse, so that its MESSAGE is refused with a 400
// rather than left unanswered or taken for an empty text.
TEST(SmsContents, RefusesBodiesItCannotRead) {
  smstest::SmsLog log;
  const struct {
    const char* name;
    std::string octets;
  } cases[] = {
      {"empty", ""},
      {"rp-data from a phone", Octets("00 07 00 03 91 94 F1 00").str()},
      {"rp-ack from a phone", Octets("02 07 41 00").str()},
      {"unknown type", Octets("07 07").str()},
      {"truncated rp-data", Octets("01 07 05 91 94 21 43 F5 00 05 01 02").str()},
      {"rp-data without user data", Octets("01 07 00 00").str()},
      {"truncated tpdu", RpData("04 07 91 94 21 43 F5 00 00 12 30")},
      {"submit inside", RpData("31 05 03 91 94 F1 00 00 FF 03 41 E1 10")},
      {"header past the user data", Deliver("44", "00", "0A 05 00 03 07")},
      {"part number 0", Deliver("44", "08", "08 05 00 03 07 02 00 00 41")},
      {"part past the count", Deliver("44", "08", "08 05 00 03 07 02 03 00 41")},
      {"no parts", Deliver("44", "08", "08 05 00 03 07 00 00 00 41")},
      {"truncated rp-ack", Octets("03").str()},
      {"truncated rp-error", Octets("05 2A 02 2A").str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = Body(c.octets);
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->isWellFormed());
    EXPECT_FALSE(body->isWellFormed());  // a second access fails the same way
  }
  EXPECT_TRUE(log.HasPrefix("Failed parsing RpData: "));
  // A text in a coding the engine does not read still parses: its MESSAGE is acknowledged.
  const auto eight_bit = Body(Deliver("04", "F5", "02 01 02"));
  EXPECT_TRUE(eight_bit->isWellFormed());
  EXPECT_TRUE(log.HasPrefix("Unsupported data coding scheme"));
}

// The parse logs the PDUs, but never the text: SMS carry one-time codes.
TEST(SmsContents, LogsNoText) {
  smstest::SmsLog log;
  const auto body = Body(Deliver("04", "00", "04 D4 F2 9C 0E"));
  ASSERT_TRUE(body->isWellFormed());
  EXPECT_STREQ(body->GetText().c_str(), "Test");
  EXPECT_TRUE(log.HasPrefix("SmsContents::parse: SmsDeliver: "));
  EXPECT_FALSE(log.Contains("d4f29c0e"));
  EXPECT_FALSE(log.Contains("Test"));
}
