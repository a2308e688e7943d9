// Hello negotiation of one session against a hand-made peer Hello: our order wins, the
// fallbacks when nothing is common, the values taken for an empty list, and the version and
// ZID checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrtp/session.h"
#include "zrtp_pair.h"

namespace zrtp::test {
namespace {

// A peer Hello with the given lists (one string of 4-character codes per kind).
Bytes PeerHello(const std::vector<std::string>& lists, const char* version = "1.10", const uint8_t* zid = nullptr) {
  size_t codes = 0;
  for (const auto& l : lists) codes += l.size() / 4;
  Bytes m = MessageHeader("Hello   ", 88 + 4 * codes);
  std::memcpy(m.data() + 12, version, 4);
  std::memcpy(m.data() + 16, "test peer       ", 16);
  for (int i = 0; i < 12; ++i) m[64 + i] = zid != nullptr ? zid[i] : static_cast<uint8_t>(0xE0 + i);
  uint32_t word = 0;
  for (size_t k = 0; k < 5; ++k) word |= static_cast<uint32_t>(lists[k].size() / 4) << (16 - 4 * k);
  for (int i = 0; i < 4; ++i) m[76 + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
  size_t at = 80;
  for (const auto& l : lists) {
    std::memcpy(m.data() + at, l.data(), l.size());
    at += l.size();
  }
  return MakePacket(m, 1);
}

struct Case {
  const char* name;
  std::vector<std::string> ours;    // hash, cipher, auth, ka, sas ("" leaves the kind unset)
  std::vector<std::string> theirs;
  const char *hash, *cipher, *auth, *ka, *sas;
};

AlgorithmList Codes(const std::string& s) {
  AlgorithmList l;
  for (size_t i = 0; i + 4 <= s.size(); i += 4) l.Add(Code(s.substr(i, 4).c_str()));
  return l;
}

TEST(ZrtpNegotiation, Table) {
  const Case cases[] = {
      {"our order wins", {"S384S256", "AES3AES1", "HS32HS80", "EC25DH3k", "B256B32 "},
       {"S256S384", "AES1AES3", "HS80HS32", "DH3kEC25", "B32 B256"}, "S384", "AES3", "HS32", "EC25", "B256"},
      {"fallbacks", {"", "", "", "", ""}, {"N256", "2FS1", "SK32", "X255", "B32x"}, "S256", "AES1", "HS80", "DH3k",
       "B32 "},
      {"empty peer lists", {"", "AES2", "", "", ""}, {"", "", "", "", ""}, "S256", "AES3", "HS80", "DH3k", "B32 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.sendPacket = [](const uint8_t*, uint64_t) {};
    config.hashAlgorithms = Codes(c.ours[0]);
    config.cipherAlgorithms = Codes(c.ours[1]);
    config.authTags = Codes(c.ours[2]);
    config.keyAgreements = Codes(c.ours[3]);
    config.sasTypes = Codes(c.ours[4]);
    Session s(config, nullptr);
    s.start();
    const Bytes hello = PeerHello(c.theirs);
    const Bytes ack = MakePacket(MessageHeader("HelloACK", 12), 2);
    s.process(hello.data(), hello.size());
    s.process(ack.data(), ack.size());
    EXPECT_EQ(CodeText(s.negotiatedHash()), c.hash);
    EXPECT_EQ(CodeText(s.negotiatedCipher()), c.cipher);
    EXPECT_EQ(CodeText(s.negotiatedAuthTag()), c.auth);
    EXPECT_EQ(CodeText(s.negotiatedKeyAgreement()), c.ka);
    EXPECT_EQ(CodeText(s.negotiatedSas()), c.sas);
    EXPECT_EQ(s.localErrorCode(), 0u);
    EXPECT_NE(s.getLocalMessage(kCommit), nullptr);
  }
}

TEST(ZrtpNegotiation, VersionAndZidChecks) {
  for (bool ownZid : {false, true}) {
    Config config;
    std::vector<Bytes> sent;
    config.sendPacket = [&](const uint8_t* d, uint64_t n) { sent.emplace_back(d, d + n); };
    std::vector<error_code_t> reported;
    config.localError = [&](error_code_t e) { reported.push_back(e); };
    Session s(config, nullptr);
    s.start();
    const Bytes hello = ownZid ? PeerHello({"S256", "AES1", "HS80", "DH3k", "B32 "}, "1.10", s.ownZid())
                               : PeerHello({"S256", "AES1", "HS80", "DH3k", "B32 "}, "1.11");
    const Bytes ack = MakePacket(MessageHeader("HelloACK", 12), 2);
    s.process(ack.data(), ack.size());
    s.process(hello.data(), hello.size());
    const error_code_t expected = ownZid ? 0x90 : 0x30;
    EXPECT_EQ(s.localErrorCode(), expected);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), expected);
    EXPECT_EQ(PacketType(sent.back()), kError);
    EXPECT_EQ(ReadU32(sent.back().data() + 24), expected);
    EXPECT_EQ(s.getLocalMessage(kCommit), nullptr);
    // Each later new message sends the Error again while the peer has not answered it.
    const Bytes ping = MakePacket([] {
      Bytes m = MessageHeader("Ping    ", 24);
      std::memcpy(m.data() + 12, "1.10", 4);
      return m;
    }(), 3);
    s.process(ping.data(), ping.size());
    EXPECT_EQ(reported.size(), 2u);
  }
}

}  // namespace
}  // namespace zrtp::test
