// RP-DATA, RP-ACK and RP-ERROR against octets written from TS 24.011 §7.3 and §8.2.
#include "engine/sip/sms/rpdu.h"

#include <gtest/gtest.h>

#include <string>

#include "sms_octets.h"

using smstest::Encoded;
using smstest::Hex;
using smstest::Octets;
using smstest::Printed;

TEST(SmsRelayLayer, EncodesTheThreeMessages) {
  qtx::RpData data;
  data.messageType = qtx::kRpDataToNetwork;
  data.messageReference = 7;
  data.destination = "+4912345";
  data.userData = Octets("01 02");
  EXPECT_EQ(Encoded(data), "00 07 00 05 91 94 21 43 F5 02 01 02");

  data.originator = "+123";
  data.destination = "no number";  // gives no semi-octets: written as an empty address
  data.messageReference = 0x1FF;   // eight bits on the wire
  EXPECT_EQ(Encoded(data), "00 FF 03 91 21 F3 00 02 01 02");
  // Without "+" a number is national (0x81), not an international one the centre would misroute.
  data.originator = "123";
  EXPECT_EQ(Encoded(data), "00 FF 03 81 21 F3 00 02 01 02");

  qtx::RpAck ack;
  ack.messageType = qtx::kRpAckToNetwork;
  ack.messageReference = 7;
  EXPECT_EQ(Encoded(ack), "02 07 41 00");
  ack.userData = Octets("00 00");
  EXPECT_EQ(Encoded(ack), "02 07 41 02 00 00");

  qtx::RpError error;
  error.messageType = qtx::kRpErrorToNetwork;
  error.messageReference = 9;
  error.cause = Octets("6F");
  EXPECT_EQ(Encoded(error), "04 09 01 6F");
}

TEST(SmsRelayLayer, ParsesWhatTheNetworkSends) {
  qtx::RpData data;
  ASSERT_TRUE(data.Parse(Octets("01 07 05 91 94 21 43 F5 00 02 01 02")));
  EXPECT_EQ(data.messageType, qtx::kRpDataToPhone);
  EXPECT_EQ(data.messageReference, 7);
  EXPECT_STREQ(data.originator.c_str(), "4912345");
  EXPECT_TRUE(data.destination.empty());
  EXPECT_EQ(Hex(data.userData), "01 02");

  // The first octet's spare bits are not the type; octets after the user data are ignored.
  qtx::RpData extra;
  ASSERT_TRUE(extra.Parse(Octets("F9 2A 00 03 91 21 F3 00 FF")));
  EXPECT_EQ(extra.messageType, 1);
  EXPECT_STREQ(extra.destination.c_str(), "123");
  EXPECT_TRUE(extra.userData.empty());

  qtx::RpAck ack;
  ASSERT_TRUE(ack.Parse(Octets("03 2A 41 02 01 00")));
  EXPECT_EQ(ack.messageType, qtx::kRpAckToPhone);
  EXPECT_EQ(ack.messageReference, 42);

  qtx::RpError error;
  ASSERT_TRUE(error.Parse(Octets("05 2A 02 2A 01")));
  EXPECT_EQ(error.messageType, qtx::kRpErrorToPhone);
  EXPECT_EQ(Hex(error.cause), "2A 01");
  qtx::RpError bare;
  ASSERT_TRUE(bare.Parse(Octets("05 2B 00")));
  EXPECT_TRUE(bare.cause.empty());

  EXPECT_EQ(qtx::PeekRpMti(0xF9), 1);
}

// Every length comes from the wire: each one that points past the end is refused with its
// log line, the fields read before it stay, and nothing is read beyond the last octet.
TEST(SmsRelayLayer, TruncatedMessagesAreRefused) {
  smstest::SmsLog log;
  qtx::RpData data;
  EXPECT_FALSE(data.Parse(Octets("01 07 05 91 94 21 43 F5 00 05 01 02")));
  EXPECT_TRUE(log.HasPrefix("Failed parsing RpData: "));
  EXPECT_EQ(data.messageType, 1);
  EXPECT_EQ(data.messageReference, 7);
  EXPECT_STREQ(data.originator.c_str(), "4912345");
  EXPECT_TRUE(data.userData.empty());

  const char* const truncated[] = {
      "",                   // nothing
      "01",                 // no reference
      "01 07",              // no originator length
      "01 07 05 91 94 21",  // originator shorter than its length
      "01 07 00",           // no destination length
      "01 07 00 FF 91",     // destination length past the end
      "01 07 00 00",        // no user data length
  };
  for (const char* hex : truncated) {
    SCOPED_TRACE(hex);
    qtx::RpData d;
    EXPECT_FALSE(d.Parse(Octets(hex)));
  }

  qtx::RpAck ack;
  EXPECT_FALSE(ack.Parse(Octets("03")));
  EXPECT_TRUE(log.HasPrefix("Failed parsing RpAck: "));
  EXPECT_EQ(ack.messageType, 3);
  EXPECT_EQ(ack.messageReference, 0);

  qtx::RpError error;
  EXPECT_FALSE(error.Parse(Octets("05 07 03 2A")));
  EXPECT_TRUE(log.HasPrefix("Failed parsing RpError: "));
  EXPECT_EQ(error.messageReference, 7);
  EXPECT_TRUE(error.cause.empty());
  EXPECT_FALSE(qtx::RpError().Parse(Octets("05 07")));
}

TEST(SmsRelayLayer, DumpsForTheLog) {
  qtx::RpError error;
  error.messageType = 5;
  error.messageReference = 7;
  error.cause = Octets("2A");
  EXPECT_EQ(Printed(error), "RP-MTI: 5\nRP-MR: 7\nRP-C: 2a\n");

  qtx::RpData data;
  data.messageType = 1;
  data.messageReference = 3;
  data.originator = "49";
  data.userData = Octets("0A FF");
  EXPECT_EQ(Printed(data), "RP-MTI: 1\nRP-MR: 3\nRP-OA: 49\nRP-UD: 2 octets\n");

  qtx::RpAck ack;
  ack.messageType = 2;
  EXPECT_EQ(Printed(ack), "RP-MTI: 2\nRP-MR: 0\n");
}
