// The SDES crypto attribute: parse table (accepted and refused values), printing, equality.
#include <gtest/gtest.h>

#include <string>

#include "engine/rtp/sdp_crypto_attr.h"
#include "utils/base/byte_encoding.h"

namespace {

using qtx::SdpCryptoAttr;

std::string KeyText(size_t bytes, bool pad = true) {
  std::string raw;
  for (size_t i = 0; i < bytes; ++i) raw += static_cast<char>(i * 11 + 3);
  std::string t = qtx::utils::Base64Encode(raw);
  if (!pad)
    while (!t.empty() && t.back() == '=') t.pop_back();
  return t;
}

TEST(SdpCryptoAttr, ParseTable) {
  const std::string k30 = KeyText(30), k38 = KeyText(38, false), k46 = KeyText(46);
  struct Case {
    std::string text;
    bool ok;
    int tag, suite;
    size_t keyLen;
  };
  const Case cases[] = {
      {"1 AES_CM_128_HMAC_SHA1_80 inline:" + k30, true, 1, 2, 30},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:" + k30 + "|2^20|1:4", true, 1, 2, 30},
      {"7 AES_CM_128_HMAC_SHA1_32 inline:" + k30 + " KDR=1", true, 7, 0, 30},
      {"2 AES_192_CM_HMAC_SHA1_80 inline:" + k38, true, 2, 4, 38},
      {"3 AES_256_CM_HMAC_SHA1_32  inline:" + k46, true, 3, 5, 46},
      {"4 AES_CM_256_HMAC_SHA1_80 inline:" + k46, true, 4, 10, 46},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:" + k38, false, 0, 0, 0},   // incorrect key size
      {"1 F8_128_HMAC_SHA1_32 inline:" + k30, false, 0, 0, 0},       // unsupported suite
      {"1 aes_cm_128_hmac_sha1_80 inline:" + k30, false, 0, 0, 0},   // unknown suite
      {"1 AES_CM_128_HMAC_SHA1_80 uri:" + k30, false, 0, 0, 0},      // unknown key method
      {"1 AES_CM_128_HMAC_SHA1_80 inline:", false, 0, 0, 0},          // no key
      {"1 AES_CM_128_HMAC_SHA1_80 inline", false, 0, 0, 0},           // no key method
      {"1 AES_CM_128_HMAC_SHA1_80", false, 0, 0, 0},                  // no suite (no blank)
      {"x AES_CM_128_HMAC_SHA1_80 inline:" + k30, false, 0, 0, 0},   // no tag
      {"", false, 0, 0, 0},
      {"99999999999999999999 AES_CM_128_HMAC_SHA1_80 inline:" + k30, false, 0, 0, 0},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:@@@@" + k30, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SdpCryptoAttr a(c.text);
    EXPECT_EQ(a.valid, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a.tag, c.tag);
    EXPECT_EQ(a.suite, c.suite);
    EXPECT_EQ(a.keyLength, c.keyLen);
    EXPECT_FALSE(a.hasLifetime);
    EXPECT_EQ(a.hasMki, 0);
  }
}

TEST(SdpCryptoAttr, PrintRoundTripAndExtras) {
  const std::string text = "1 AES_CM_128_HMAC_SHA1_80 inline:" + KeyText(30);
  SdpCryptoAttr a(text);
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.ToString(), text);
  SdpCryptoAttr withExtras(text + "|2^20|1:4");
  EXPECT_EQ(withExtras.ToString(), text);
  a.hasLifetime = true;
  a.lifetimeIsPowerOfTwo = true;
  a.lifetime = 31;
  a.hasMki = 1;
  a.mkiValue = 1;
  a.mkiLength = 4;
  EXPECT_EQ(a.ToString(), text + "|2^31|1:4");
  EXPECT_EQ(SdpCryptoAttr().ToString(), "");
}

TEST(SdpCryptoAttr, Equality) {
  const std::string text = "1 AES_CM_128_HMAC_SHA1_80 inline:" + KeyText(30);
  SdpCryptoAttr a(text), b(text);
  EXPECT_EQ(a, b);
  SdpCryptoAttr c = a;
  c.key[0] ^= 1;
  EXPECT_NE(a, c);
  SdpCryptoAttr d = a;
  d.tag = 2;
  EXPECT_NE(a, d);
  SdpCryptoAttr noKey1(1, 2, nullptr, 0), noKey2(1, 2, nullptr, 0);
  EXPECT_TRUE(noKey1.valid);
  EXPECT_NE(noKey1, noKey2);
  SdpCryptoAttr e = a;
  e.hasLifetime = true;
  EXPECT_NE(a, e);
}

}  // namespace
