// STUN codec, transaction-id generator and SOFTWARE value.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/net/random_string.h"
#include "engine/net/stun_message.h"
#include "engine/net/stun_software.h"
#include "utils/security/crypto.h"

namespace {

using namespace qtx;

std::vector<uint8_t> Header(uint16_t type, uint16_t length, const std::string& tid = "ABCDEFGHIJKL") {
  std::vector<uint8_t> b = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x21, 0x12, 0xA4, 0x42};
  b.insert(b.end(), tid.begin(), tid.end());
  return b;
}

void Attr(std::vector<uint8_t>& b, uint16_t type, const std::vector<uint8_t>& value) {
  b.push_back(static_cast<uint8_t>(type >> 8));
  b.push_back(static_cast<uint8_t>(type));
  b.push_back(static_cast<uint8_t>(value.size() >> 8));
  b.push_back(static_cast<uint8_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  while (b.size() % 4 != 0) b.push_back(0);
  const uint16_t len = static_cast<uint16_t>(b.size() - 20);
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len);
}

std::string Text(const SocketAddress& a) {
  char buf[64] = {};
  if (a.isV4()) inet_ntop(AF_INET, &a.v4.sin_addr, buf, sizeof(buf));
  else inet_ntop(AF_INET6, &a.v6.sin6_addr, buf, sizeof(buf));
  return std::string(buf) + ":" + std::to_string(ntohs(a.isV4() ? a.v4.sin_port : a.v6.sin6_port));
}

std::string Md5Hex(const std::string& s) {
  unsigned char d[16];
  unsigned int n = 0;
  utils::crypto::DigestBuffer(s.data(), s.size(), utils::crypto::DigestMD5, d, &n);
  char out[33];
  for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

TEST(StunCodec, BindingRequestLayout) {
  const std::string sw(64, 'x');
  const std::vector<uint8_t> b = stun::BuildBindingRequest("0123456789ab", sw);
  ASSERT_EQ(b.size(), 88u);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ((b[2] << 8) | b[3], 68);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 8), (std::vector<uint8_t>{0x21, 0x12, 0xA4, 0x42}));
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 20), "0123456789ab");
  EXPECT_EQ((b[20] << 8) | b[21], 0x8022);
  EXPECT_EQ((b[22] << 8) | b[23], 64);
  EXPECT_EQ(std::string(b.begin() + 24, b.end()), sw);

  stun::Message m;
  ASSERT_TRUE(stun::Parse(b.data(), b.size(), m));
  EXPECT_EQ(m.type, stun::kBindingRequest);
  ASSERT_EQ(m.attributes.size(), 1u);
  EXPECT_TRUE(stun::BuildBindingRequest("short", sw).empty());
}

TEST(StunCodec, MalformedMessagesAreRefused) {
  std::vector<uint8_t> good = Header(0x0101, 0);
  Attr(good, 0x0001, {0, 1, 0x13, 0x88, 192, 0, 2, 1});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 19)});
  auto badCookie = good;
  badCookie[4] = 0;
  cases.push_back({"bad cookie", badCookie});
  auto top = good;
  top[0] = 0xC1;
  cases.push_back({"top bits", top});
  auto longer = good;
  longer[3] = static_cast<uint8_t>(longer[3] + 4);
  cases.push_back({"length past datagram", longer});
  auto odd = good;
  odd[3] = static_cast<uint8_t>(odd[3] - 1);
  cases.push_back({"length not multiple of 4", odd});
  auto overrun = good;
  overrun[23] = 40;  // attribute claims 40 bytes
  cases.push_back({"attribute past end", overrun});
  for (const Case& c : cases) {
    stun::Message m;
    EXPECT_FALSE(stun::Parse(c.bytes.data(), c.bytes.size(), m)) << c.what;
  }
  stun::Message m;
  EXPECT_TRUE(stun::Parse(good.data(), good.size(), m));
  EXPECT_FALSE(stun::Parse(nullptr, 20, m));
}

TEST(StunCodec, AddressAttributes) {
  const std::string tid = "ABCDEFGHIJKL";
  // 192.0.2.1:5000 plain, XOR'ed (port ^ 0x2112, address ^ cookie), IPv6 XOR'ed with cookie+id.
  const std::vector<uint8_t> plain = {0, 1, 0x13, 0x88, 192, 0, 2, 1};
  const std::vector<uint8_t> xored = {0, 1, 0x13 ^ 0x21, 0x88 ^ 0x12, 192 ^ 0x21, 0 ^ 0x12, 2 ^ 0xA4, 1 ^ 0x42};
  in6_addr v6{};
  inet_pton(AF_INET6, "2001:db8::1", &v6);
  std::vector<uint8_t> xored6 = {0, 2, 0x13 ^ 0x21, 0x88 ^ 0x12};
  const uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  for (int i = 0; i < 16; ++i) xored6.push_back(v6.s6_addr[i] ^ mask[i]);
  const std::vector<uint8_t> other = {0, 1, 0x0D, 0x97, 198, 51, 100, 7};  // 198.51.100.7:3479

  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> attributes;
    std::string mapped;  // empty: none
    std::string otherAddress;
  };
  const std::vector<Case> cases = {
      {"MAPPED only", {{0x0001, plain}}, "192.0.2.1:5000", ""},
      {"XOR-MAPPED only", {{0x0020, xored}}, "192.0.2.1:5000", ""},
      {"old XOR code point", {{0x8020, xored}}, "192.0.2.1:5000", ""},
      {"XOR IPv6", {{0x0020, xored6}}, "2001:db8::1:5000", ""},
      {"MAPPED wins over XOR", {{0x0020, other}, {0x0001, plain}}, "192.0.2.1:5000", ""},
      {"CHANGED-ADDRESS as alternate", {{0x0001, plain}, {0x0005, other}}, "192.0.2.1:5000", "198.51.100.7:3479"},
      {"OTHER wins over CHANGED", {{0x0005, plain}, {0x802C, other}}, "", "198.51.100.7:3479"},
      {"truncated address", {{0x0001, {0, 1, 0x13}}}, "", ""},
      {"unknown family", {{0x0001, {0, 9, 0x13, 0x88, 1, 2, 3, 4}}}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Header(0x0101, 0, tid);
    for (const auto& [type, value] : c.attributes) Attr(b, type, value);
    stun::Message m;
    ASSERT_TRUE(stun::Parse(b.data(), b.size(), m)) << c.what;
    SocketAddress a;
    EXPECT_EQ(m.GetMappedAddress(a), !c.mapped.empty()) << c.what;
    if (!c.mapped.empty()) {
      EXPECT_EQ(Text(a), c.mapped) << c.what;
    }
    SocketAddress o;
    EXPECT_EQ(m.GetOtherAddress(o), !c.otherAddress.empty()) << c.what;
    if (!c.otherAddress.empty()) {
      EXPECT_EQ(Text(o), c.otherAddress) << c.what;
    }
  }
}

TEST(RandomString, AlphabetLengthAndSpread) {
  std::set<std::string> seen;
  const std::string alphabet = kRandomStringAlphabet;
  for (int i = 0; i < 200; ++i) {
    std::string s;
    ASSERT_TRUE(CreateRandomString(12, s));
    ASSERT_EQ(s.size(), 12u);
    for (char c : s) ASSERT_NE(alphabet.find(c), std::string::npos);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(StunSoftware, FixedPartAndDailyTail) {
  const std::string fixed = StunSoftware::CalcSoftwareAttributeValue("device-1");
  ASSERT_EQ(fixed.size(), 48u);
  EXPECT_EQ(fixed, "V/v2.10.20.14  M" + Md5Hex("device-1"));
  EXPECT_EQ(StunSoftware::CalcSoftwareAttributeValue(std::string(500, 'z')).size(), 48u);

  StunSoftware::ResetSoftwareAttributeValue("device-1");
  const std::string day1 = StunSoftware::ValueForDate(20261218);
  ASSERT_EQ(day1.size(), 64u);
  EXPECT_EQ(day1, fixed + Md5Hex("20261218").substr(0, 16));
  EXPECT_EQ(StunSoftware::ValueForDate(20261218), day1);

  // A new id reaches the sent value only with the next date.
  StunSoftware::ResetSoftwareAttributeValue("device-2");
  EXPECT_EQ(StunSoftware::ValueForDate(20261218), day1);
  const std::string day2 = StunSoftware::ValueForDate(20261219);
  EXPECT_EQ(day2, StunSoftware::CalcSoftwareAttributeValue("device-2") + Md5Hex("20261219").substr(0, 16));
  EXPECT_EQ(StunSoftware::CurrentValue().size(), 64u);
}

TEST(StunSoftware, ResetWhileRequestsAreBuilt) {
  std::atomic<bool> stop{false};
  std::thread builder([&] {
    int date = 20200101;
    while (!stop.load()) ASSERT_EQ(StunSoftware::ValueForDate(date++).size(), 64u);
  });
  for (int i = 0; i < 300; ++i) StunSoftware::ResetSoftwareAttributeValue("id-" + std::to_string(i));
  stop.store(true);
  builder.join();
}

}  // namespace
