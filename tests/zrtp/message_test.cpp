// ZRTP messages and packets: sizes of every type, Hello lists, Commit setters and ordering,
// the parse checks that keep every read inside the datagram, and the factory.
#include <gtest/gtest.h>

#include <cstring>

#include "zrtp/message.h"
#include "zrtp/packet.h"
#include "zrtp/session.h"
#include "zrtp_pair.h"

namespace zrtp {
namespace {

using test::Code;
using test::List;

class ZrtpMessage : public ::testing::Test {
 protected:
  ZrtpMessage() {
    config_.sendPacket = [](const uint8_t*, uint64_t) {};
    session_ = std::make_unique<Session>(config_, nullptr);
  }
  // Parses the bytes of a message as a received one.
  std::unique_ptr<Message> Parse(const sip::Data& bytes) { return MessageFactory::instance().create(*session_, bytes); }
  std::string ParseFailure(const sip::Data& bytes) {
    try {
      Parse(bytes);
    } catch (const sip::BaseException& e) {
      return e.what();
    }
    return "";
  }

  Config config_;
  std::unique_ptr<Session> session_;
};

TEST_F(ZrtpMessage, HelloSizesAndLists) {
  MessageHello hello(*session_);
  EXPECT_EQ(hello.length(), 88u);
  EXPECT_EQ(hello.flagWord(), 0u);
  hello.setHashes(List({"S256"}));
  hello.setCiphers(List({"AES1"}));
  hello.setAuthTags(List({"HS80", "HS32"}));
  hello.setKeyAgreements(List({"DH3k"}));
  hello.setSASTypes(List({"B32 "}));
  EXPECT_EQ(hello.length(), 112u);
  EXPECT_EQ(hello.flagWord(), 0x00011211u);
  EXPECT_EQ(hello.data().size(), 112u);
  hello.addHash(Code("S256"));   // already held: moves, no growth
  EXPECT_EQ(hello.length(), 112u);
  MessageHello full(*session_);
  const char* codes[] = {"AES1", "AES2", "AES3", "2FS1", "2FS2", "2FS3", "CCCC", "DDDD"};
  for (const char* c : codes) full.addCipher(Code(c));
  EXPECT_THROW(full.addCipher(Code("EEEE")), RuntimeError);
  // A parsed Hello keeps the received MAC when encoded again.
  auto parsed = Parse(hello.data());
  sip::Data again;
  parsed->encode(again);
  EXPECT_EQ(again, hello.data());
}

TEST_F(ZrtpMessage, CommitSetterNeedsItsMode) {
  MessageCommit commit(*session_);   // key agreement "UNKN" until negotiated
  EXPECT_EQ(commit.length(), 84u);
  const uint8_t hvi[32] = {};
  EXPECT_THROW(commit.setHVI(hvi), RuntimeError);
}

// Commit bytes of a given key agreement, MAC left as computed for key zero.
sip::Data CommitBytes(const char* ka, uint8_t fill) {
  test::Bytes m = test::MessageHeader("Commit  ", 116);
  const uint32_t code = Code(ka);
  size_t length = 84;
  if (MessageCommit::isDHType(code)) length = 116;
  if (code == Code("Mult")) length = 100;
  if (code == Code("Prsh")) length = 108;
  m = test::MessageHeader("Commit  ", length);
  for (int i = 0; i < 4; ++i) m[68 + i] = static_cast<uint8_t>(code >> (24 - 8 * i));
  for (size_t i = 76; i < length - 8; ++i) m[i] = fill;
  return sip::Data(reinterpret_cast<const char*>(m.data()), m.size());
}

TEST_F(ZrtpMessage, CommitOrderingAndSetters) {
  auto dhLow = std::make_unique<MessageCommit>(CommitBytes("DH3k", 1));
  auto dhHigh = std::make_unique<MessageCommit>(CommitBytes("EC25", 2));
  auto mult = std::make_unique<MessageCommit>(CommitBytes("Mult", 9));
  auto prsh = std::make_unique<MessageCommit>(CommitBytes("Prsh", 9));
  EXPECT_EQ(dhLow->length(), 116u);
  EXPECT_EQ(mult->length(), 100u);
  EXPECT_EQ(prsh->length(), 108u);
  EXPECT_TRUE(*dhHigh > *dhLow);
  EXPECT_FALSE(*dhLow > *dhHigh);
  EXPECT_TRUE(*dhLow > *mult);
  EXPECT_FALSE(*mult > *dhLow);
  EXPECT_FALSE(*mult > *prsh);
  EXPECT_FALSE(*prsh > *mult);
  auto same = std::make_unique<MessageCommit>(CommitBytes("DH3k", 1));
  EXPECT_FALSE(*same > *dhLow);
  EXPECT_FALSE(*dhLow > *same);
  const uint8_t bytes[32] = {};
  EXPECT_THROW(mult->setHVI(bytes), RuntimeError);
  EXPECT_THROW(dhLow->setNonce(bytes), RuntimeError);
  EXPECT_THROW(mult->setKeyID(1), RuntimeError);
  EXPECT_NO_THROW(prsh->setKeyID(1));
  EXPECT_EQ(ParseFailure(CommitBytes("XXXX", 0)), "Unknown key agreement type");
}

TEST_F(ZrtpMessage, ParseStaysInsideTheBytes) {
  auto bytes = [](const test::Bytes& b) { return sip::Data(reinterpret_cast<const char*>(b.data()), b.size()); };
  test::Bytes hello = test::MessageHeader("Hello   ", 88);
  EXPECT_EQ(ParseFailure(bytes(hello)), "");
  hello[79] = 0x11;   // a count announcing codes the message does not hold
  EXPECT_EQ(ParseFailure(bytes(hello)), "Wrong ZRTP message size!");
  test::Bytes wrongLength = test::MessageHeader("Hello   ", 88);
  wrongLength[3] = 23;
  EXPECT_EQ(ParseFailure(bytes(wrongLength)), "Wrong ZRTP message size!");
  test::Bytes preamble = test::MessageHeader("HelloACK", 12);
  preamble[0] = 0x51;
  EXPECT_EQ(ParseFailure(bytes(preamble)), "Wrong ZRTP message preamble!");
  struct Short {
    const char* type;
    size_t length;
  } shorts[] = {{"Hello   ", 84},  {"Commit  ", 112}, {"Commit  ", 80}, {"DHPart1 ", 80},
                {"DHPart2 ", 472}, {"Confirm1", 72},  {"Error   ", 12}, {"Ping    ", 20},
                {"PingACK ", 32}};
  for (const Short& s : shorts) {
    char type[9];
    std::memcpy(type, s.type, 9);
    test::Bytes m(s.length);
    m[0] = 0x50;
    m[1] = 0x5A;
    m[3] = static_cast<uint8_t>(s.length / 4);
    std::memcpy(m.data() + 4, type, 8);
    if (std::string(s.type) == "Commit  " && s.length >= 72) m[68] = 'D', m[69] = 'H', m[70] = '3', m[71] = 'k';
    EXPECT_EQ(ParseFailure(bytes(m)), "Wrong ZRTP message size!") << s.type << " " << s.length;
  }
  EXPECT_EQ(ParseFailure(bytes(test::MessageHeader("GoClear ", 12))), "Unsupported message type");
  test::Bytes unknown = test::MessageHeader("HelloACK", 12);
  std::memcpy(unknown.data() + 4, "Whatever", 8);
  EXPECT_EQ(Parse(bytes(unknown))->type(), kUnknown);
  EXPECT_THROW(MessageFactory::instance().create(*session_, kSASrelay), RuntimeError);
  EXPECT_THROW(MessageFactory::instance().create(*session_, 42), RuntimeError);
}

TEST_F(ZrtpMessage, PacketFraming) {
  Packet p(7, 0xAABBCCDD, MessageFactory::instance().create(*session_, kHelloACK));
  const sip::Data d = p.toData();
  ASSERT_EQ(d.size(), 28u);
  EXPECT_TRUE(Packet::crcValid(Bytes(d), d.size()));
  test::Bytes bad(Bytes(d), Bytes(d) + d.size());
  bad[1] = 0x01;
  test::Reseal(bad);
  EXPECT_THROW(Packet(*session_, bad.data(), bad.size()), RuntimeError);
  test::Bytes cookie(Bytes(d), Bytes(d) + d.size());
  cookie[4] = 'X';
  EXPECT_THROW(Packet(*session_, cookie.data(), cookie.size()), RuntimeError);
  EXPECT_THROW(Packet(*session_, bad.data(), 27), ParseError);
  // The CRC of a packet whose bytes before it were "123456789".
  const uint32_t crc = Crypto::crc32c(reinterpret_cast<const uint8_t*>("123456789"), 9);
  EXPECT_EQ(crc & 0xff, 0x83u);
}

TEST_F(ZrtpMessage, RetransmitIntervals) {
  MessageHello hello(*session_);
  EXPECT_EQ(hello.retransmitInterval(1), 100u);
  EXPECT_EQ(hello.retransmitInterval(2), 200u);
  EXPECT_EQ(hello.retransmitInterval(20), 200u);
  EXPECT_EQ(hello.retransmitInterval(21), 0u);
  MessageCommit commit(*session_);
  EXPECT_EQ(commit.retransmitInterval(1), 300u);
  EXPECT_EQ(commit.retransmitInterval(3), 1200u);
  EXPECT_EQ(commit.retransmitInterval(11), 0u);
  EXPECT_EQ(MessageFactory::instance().create(*session_, kHelloACK)->retransmitInterval(0), 0u);
}

}  // namespace
}  // namespace zrtp
