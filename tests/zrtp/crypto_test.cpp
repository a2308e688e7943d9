// Known answers of the ZRTP primitives: CRC-32C, KDF layout, identifiers, AES-CFB, SAS
// renderings, error texts, validators, hex dump, RFC 3526 primes and the peer value checks.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrtp/codes.h"
#include "zrtp/crypto.h"
#include "zrtp/crypto_ctx.h"
#include "zrtp_pair.h"

namespace zrtp {
namespace {

using test::Code;

sip::Data Raw(std::initializer_list<uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) s += static_cast<char>(b);
  return sip::Data(s);
}

TEST(ZrtpCrypto, Crc32c) {
  EXPECT_EQ(Crypto::crc32c(nullptr, 0), 0u);
  EXPECT_EQ(Crypto::crc32c(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xE3069283u);
}

TEST(ZrtpCrypto, KdfLayout) {
  const sip::Data key("0123456789abcdef0123456789abcdef");
  const sip::Data out = Crypto::KDF(key, "label", "context", Code("S256"), 112);
  ASSERT_EQ(out.size(), 14u);
  sip::Data message = Raw({0, 0, 0, 1});
  message += "label";
  message += '\0';
  message += "context";
  message += Raw({0, 0, 0, 0x70});
  uint8_t mac[32];
  Crypto::hmacSha256(mac, Bytes(message), message.size(), Bytes(key), key.size());
  EXPECT_EQ(std::memcmp(out.data(), mac, 14), 0);
  EXPECT_EQ(Crypto::KDF(key, "l", "c", Code("S384"), 384).size(), 48u);
  EXPECT_THROW(Crypto::KDF(key, "l", "c", Code("N256"), 256), RuntimeError);
}

TEST(ZrtpCrypto, HashesAndIdentifiers) {
  uint8_t out[48];
  EXPECT_EQ(Crypto::hash(out, reinterpret_cast<const uint8_t*>("abc"), 3, Code("S384")), 48u);
  EXPECT_EQ(out[0], 0xcb);   // SHA-384("abc") begins cb00753f
  EXPECT_EQ(out[1], 0x00);
  EXPECT_THROW(Crypto::hash(out, reinterpret_cast<const uint8_t*>("abc"), 3, Code("N256")), RuntimeError);
  const uint8_t key[32] = {1, 2, 3};
  uint8_t mac[32];
  Crypto::hmacSha256(mac, reinterpret_cast<const uint8_t*>("Initiator"), 9, key, 32);
  EXPECT_EQ(Crypto::non_invertible_hash(Code("S256"), reinterpret_cast<const uint8_t*>("Initiator"), 9, key, 32),
            ReadU64(mac));
  EXPECT_NE(Crypto::randomId(Code("S256"), "Responder"), Crypto::randomId(Code("S256"), "Responder"));
  uint8_t secret[32];
  std::memset(secret, 7, sizeof secret);
  Crypto::secureWipe(secret, sizeof secret);
  for (uint8_t b : secret) EXPECT_EQ(b, 0);
}

TEST(ZrtpCrypto, AesCfbRoundTrip) {
  const uint8_t iv[16] = {9, 8, 7};
  const sip::Data plain(std::string(40, 'x'));
  for (unsigned bits : {128u, 192u, 256u}) {
    const sip::Data key(std::string(32, 'k'));
    const sip::Data cipher = Crypto::aesCfbEncrypt(bits, key, iv, plain);
    ASSERT_EQ(cipher.size(), 40u);
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(Crypto::aesCfbDecrypt(bits, key, iv, cipher), plain);
  }
}

TEST(ZrtpCrypto, SasRenderings) {
  EXPECT_EQ(Crypto::base32(Raw({0, 1, 2})), "yyyor===");
  EXPECT_EQ(Crypto::base32(sip::Data()), "");
  EXPECT_EQ(Crypto::pgpWords(sip::Data()), "");
  EXPECT_EQ(Crypto::pgpWords(Raw({0, 1, 2, 3})), "aardvark adviser accrue aggregate");
  EXPECT_EQ(Crypto::pgpWords(Raw({0xff, 0xff, 0xff, 0xff})), "Zulu Yucatan Zulu Yucatan");
  EXPECT_EQ(sip::Data(Crypto::base32(Raw({0, 1, 2})).data(), 4), "yyyo");
  EXPECT_EQ(sip::Data(Crypto::base32(Raw({0xff, 0xff, 0xff})).data(), 4), "9999");
  // Padding of a last group of n bytes.
  EXPECT_EQ(Crypto::base32(Raw({0})).size(), 8u);
  EXPECT_EQ(std::string(Crypto::base32(Raw({0})).c_str()).substr(2), "======");
  EXPECT_EQ(std::string(Crypto::base32(Raw({0, 0, 0, 0})).c_str()).substr(7), "=");
}

TEST(ZrtpCodes, TextsValidatorsHexDump) {
  EXPECT_STREQ(toString(0x57), "Unknown error");
  EXPECT_STREQ(toString(0x100), "GoClear message received, but not allowed");
  EXPECT_STREQ(toString(0x61), "DH Error: bad pvi or pvr");
  std::ostringstream os;
  os << ErrorText{0x70};
  EXPECT_EQ(os.str(), "Auth Error: Bad Confirm pkt MAC");
  const uint8_t two[] = {0x01, 0xab};
  EXPECT_EQ(HexDump(two, 2), "01:ab");
  EXPECT_EQ(HexDump(two, 0), "");
  EXPECT_TRUE(isValidCipher(0x41455332));
  EXPECT_FALSE(isValidCipher(0x41455334));
  EXPECT_TRUE(isValidHash(Code("S384")));
  EXPECT_FALSE(isValidHash(Code("N256")));
  EXPECT_TRUE(isValidAuthTag(Code("HS32")));
  EXPECT_FALSE(isValidAuthTag(Code("SK32")));
  EXPECT_TRUE(isValidKeyAgreement(Code("Mult")));
  EXPECT_FALSE(isValidKeyAgreement(Code("Prsh")));
  EXPECT_TRUE(isValidSasType(Code("B32 ")));
  EXPECT_FALSE(isValidSasType(Code("B32x")));
  AlgorithmList l;
  l.Add(Code("S384"));
  l.Add(Code("S256"));
  l.Add(Code("S384"));
  ASSERT_EQ(l.Size(), 2u);
  EXPECT_EQ(*l.begin(), Code("S256"));
}

TEST(ZrtpCryptoCtx, Rfc3526Primes) {
  BIGNUM* p2048 = BN_get_rfc3526_prime_2048(nullptr);
  BIGNUM* p3072 = BN_get_rfc3526_prime_3072(nullptr);
  std::string a(256, '\0'), b(384, '\0');
  BN_bn2binpad(p2048, reinterpret_cast<unsigned char*>(&a[0]), 256);
  BN_bn2binpad(p3072, reinterpret_cast<unsigned char*>(&b[0]), 384);
  BN_free(p2048);
  BN_free(p3072);
  EXPECT_EQ(CryptoCtx::prime(Code("DH2k")), sip::Data(a));
  EXPECT_EQ(CryptoCtx::prime(Code("DH3k")), sip::Data(b));
}

TEST(ZrtpCryptoCtx, PublicValueWidthsAndRefusedAgreements) {
  uint8_t buffer[384];
  for (auto [code, width] : {std::pair{"DH2k", 256u}, {"DH3k", 384u}, {"EC25", 64u}, {"EC38", 96u}}) {
    CryptoCtx ctx(Code(code));
    EXPECT_EQ(ctx.getPublicKey(buffer, sizeof buffer), width) << code;
    EXPECT_TRUE(ctx.checkPV(buffer, width)) << code;
  }
  CryptoCtx ctx(Code("EC25"));
  EXPECT_THROW(ctx.setKeyAgreement(Code("EC52")), RuntimeError);
  EXPECT_EQ(ctx.keyAgreement(), Code("EC25"));
  EXPECT_EQ(ctx.getPublicKey(buffer, sizeof buffer), 64u);
  EXPECT_THROW(ctx.setKeyAgreement(Code("XXXX")), RuntimeError);
  CryptoCtx none(Code("UNKN"));
  EXPECT_THROW(none.getPublicKey(buffer, sizeof buffer), RuntimeError);
  EXPECT_THROW(none.checkPV(buffer, 64), RuntimeError);
}

// Big-endian number of a given width from a BIGNUM expression.
std::string Width(BIGNUM* n, size_t width) {
  std::string s(width, '\0');
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(&s[0]), static_cast<int>(width));
  BN_free(n);
  return s;
}

TEST(ZrtpCryptoCtx, CheckPeerValueDH) {
  CryptoCtx ctx(Code("DH3k"));
  const sip::Data prime = CryptoCtx::prime(Code("DH3k"));
  auto fromPrime = [&](int add, bool half) {
    BIGNUM* p = BN_bin2bn(Bytes(prime), static_cast<int>(prime.size()), nullptr);
    if (half) {
      BN_sub_word(p, 1);
      BN_rshift1(p, p);
    } else if (add >= 0) {
      BN_add_word(p, static_cast<BN_ULONG>(add));
    } else {
      BN_sub_word(p, static_cast<BN_ULONG>(-add));
    }
    return Width(p, 384);
  };
  auto small = [](unsigned v) {
    std::string s(384, '\0');
    s[383] = static_cast<char>(v);
    return s;
  };
  struct Case {
    const char* name;
    std::string value;
    bool accepted;
  } cases[] = {
      {"0", small(0), false},           {"1", small(1), false},
      {"2", small(2), true},            {"p-1", fromPrime(-1, false), false},
      {"(p-1)/2", fromPrime(0, true), false}, {"p", fromPrime(0, false), false},
      {"p+1", fromPrime(1, false), false},    {"p-2", fromPrime(-2, false), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ctx.checkPV(reinterpret_cast<const uint8_t*>(c.value.data()), 384), c.accepted) << c.name;
  const std::string two = small(2);
  EXPECT_FALSE(ctx.checkPV(reinterpret_cast<const uint8_t*>(two.data()) + 4, 380));   // not the group's width
}

TEST(ZrtpCryptoCtx, CheckPeerValueEC) {
  CryptoCtx ctx(Code("EC25"));
  uint8_t value[64] = {};
  EXPECT_FALSE(ctx.checkPV(value, 64));
  CryptoCtx other(Code("EC25"));
  ASSERT_EQ(other.getPublicKey(value, sizeof value), 64u);
  EXPECT_TRUE(ctx.checkPV(value, 64));
  value[63] ^= 1;   // off the curve
  EXPECT_FALSE(ctx.checkPV(value, 64));
  value[63] ^= 1;
  EXPECT_FALSE(ctx.checkPV(value, 60));
}

// RFC 6189 section 4.4.1.4: the DH result keeps its leading zeros, so both sides derive the
// same s0 even when the shared number starts with a zero byte.
TEST(ZrtpCryptoCtx, SharedNumberWithLeadingZeroKeepsPrimeWidth) {
  const uint8_t zidi[12] = {1}, zidr[12] = {2};
  for (int attempt = 0; attempt < 4000; ++attempt) {
    CryptoCtx i(Code("DH2k")), r(Code("DH2k"));
    i.setHash(Code("S256"));
    r.setHash(Code("S256"));
    uint8_t pi[256], pr[256];
    i.getPublicKey(pi, sizeof pi);
    r.getPublicKey(pr, sizeof pr);
    ASSERT_TRUE(i.dhAgree(pr, 256));
    ASSERT_TRUE(r.dhAgree(pi, 256));
    uint8_t di[256], dr[256];
    ASSERT_EQ(i.getDHResult(di, sizeof di), 256u);
    ASSERT_EQ(r.getDHResult(dr, sizeof dr), 256u);
    ASSERT_EQ(std::memcmp(di, dr, 256), 0);
    if (di[0] != 0) continue;
    i.setTotalHash("messages");
    r.setTotalHash("messages");
    // s0 over the padded result, as an RFC peer computes it.
    sip::Data message;
    AppendU32(message, 1);
    AppendBytes(message, di, 256);
    message += "ZRTP-HMAC-KDF";
    AppendBytes(message, zidi, 12);
    AppendBytes(message, zidr, 12);
    AppendBytes(message, i.totalHash.data, i.totalHash.length);
    for (int k = 0; k < 3; ++k) AppendU32(message, 0);
    uint8_t expected[32];
    Crypto::sha256(expected, Bytes(message), message.size());
    i.calc_s0(zidi, zidr);
    r.calc_s0(zidi, zidr);
    ASSERT_EQ(i.s0.length, 32u);
    EXPECT_EQ(std::memcmp(i.s0.data, expected, 32), 0);
    EXPECT_EQ(std::memcmp(r.s0.data, expected, 32), 0);
    return;
  }
  FAIL() << "no shared number with a leading zero byte in 4000 draws";
}

TEST(ZrtpCryptoCtx, DerivedLengths) {
  struct Case {
    const char *hash, *cipher;
    size_t key, hmac, sess;
  } cases[] = {{"S256", "AES1", 16, 32, 32}, {"S384", "AES3", 32, 48, 48}, {"S256", "AES2", 24, 32, 32}};
  for (const Case& c : cases) {
    CryptoCtx ctx(Code("Mult"));
    ctx.setHash(Code(c.hash));
    ctx.setCipher(Code(c.cipher));
    ctx.setSAS(Code("B256"));
    ctx.setTotalHash("x");
    const uint8_t zid[12] = {};
    ctx.setKDFContext(zid, zid);
    ctx.setZRTPSess(sip::Data(std::string(32, 's')));
    ctx.calc_s0_multistream();
    ctx.calc_session_keys();
    ctx.calc_zrtpsess_sas();
    EXPECT_EQ(ctx.srtpKeyI.size(), c.key);
    EXPECT_EQ(ctx.srtpSaltR.size(), 14u);
    EXPECT_EQ(ctx.hmacKeyI.size(), c.hmac);
    EXPECT_EQ(ctx.zrtpKeyR.size(), c.key);
    EXPECT_EQ(ctx.zrtpSess.size(), c.sess);
    EXPECT_EQ(ctx.sasHash.size(), 32u);
    EXPECT_EQ(ctx.newRs1.size(), 32u);
    size_t words = 1;
    for (char ch : std::string(ctx.sas.c_str())) words += ch == ' ';
    EXPECT_EQ(words, 4u);
  }
  CryptoCtx ctx(Code("Mult"));
  EXPECT_THROW(ctx.calc_s0_multistream(), RuntimeError);
  EXPECT_THROW(ctx.setCipher(Code("XXXX")), RuntimeError);
  EXPECT_THROW(ctx.setHash(Code("XXXX")), RuntimeError);
}

}  // namespace
}  // namespace zrtp
