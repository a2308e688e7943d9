// Crypto, UUID, certificate-check and verification-switch entries: the argument handling
// and results the entries add on top of the crypto helpers.
#include "engine/core/security_entries.h"

// GCC 12 warns inside std::regex's own automaton code (maybe-uninitialized, a known false positive).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "engine/core/log_capture.h"
#include "utils/security/security.h"

namespace {

TEST(UuidUrnEntry, FormatTruncationAndBadSize) {
  char full[46];
  std::memset(full, 'x', sizeof full);
  ASSERT_EQ(qtxGenerateUuidUrn(0, full, sizeof full), 0);
  const std::string urn(full);
  EXPECT_EQ(urn.size(), 45u);
  EXPECT_TRUE(std::regex_match(
      urn, std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << urn;

  char other[46];
  ASSERT_EQ(qtxGenerateUuidUrn(0, other, sizeof other), 0);
  EXPECT_NE(urn, std::string(other));

  char shortBuf[10];
  ASSERT_EQ(qtxGenerateUuidUrn(0, shortBuf, sizeof shortBuf), 0);
  EXPECT_STREQ(shortBuf, "urn:uuid:");

  char untouched[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(qtxGenerateUuidUrn(0, untouched, 0), -2);
  EXPECT_EQ(qtxGenerateUuidUrn(0, untouched, -5), -2);
  EXPECT_EQ(untouched[0], 'a');
  EXPECT_EQ(qtxGenerateUuidUrn(0, nullptr, 10), -1);
}

TEST(AesEntries, RoundTripAndCheckedInput) {
  const char key[33] = "0123456789abcdef0123456789abcdef";
  const char plain[] = "sixteen byte msg";  // one block
  char cipher[256] = {};
  ASSERT_EQ(qtxAesEncrypt(plain, cipher, 16, key, 2), 0);
  const size_t textLen = std::strlen(cipher);
  ASSERT_GT(textLen, 0u);
  ASSERT_EQ(cipher[textLen - 1], '\n');
  char back[64] = {};
  ASSERT_EQ(qtxAesDecryptChecked(cipher, back, textLen, key, 2), 0);
  EXPECT_EQ(std::string(back, 16), plain);

  // The checked form refuses base64 that lost its final line feed, and bad arguments.
  EXPECT_EQ(qtxAesDecryptChecked(cipher, back, textLen - 1, key, 2), -2);
  EXPECT_EQ(qtxAesDecryptChecked(cipher, back, textLen, key, 3), -1);
  EXPECT_EQ(qtxAesDecryptChecked(cipher, back, 0, key, 2), -1);
  EXPECT_EQ(qtxAesDecryptChecked(nullptr, back, textLen, key, 2), -1);
  EXPECT_EQ(qtxAesDecryptCheckedEx(cipher, back, textLen - 1, key, 2, 1), -2);

  // Raw cipher bytes need no line end when the base64 flag is clear.
  unsigned char raw[16] = {};
  ASSERT_EQ(qtxAesEncryptEx(plain, reinterpret_cast<char*>(raw), 16, key, 2, 0), 0);
  char back2[32] = {};
  EXPECT_EQ(qtxAesDecryptCheckedEx(reinterpret_cast<char*>(raw), back2, 16, key, 2, 0), 0);
  EXPECT_EQ(std::string(back2, 16), plain);

  // An IV changes the cipher text; the same IV decrypts it.
  const unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char withIv[16] = {};
  ASSERT_EQ(qtxAesEncryptIv(plain, reinterpret_cast<char*>(withIv), 16, key, 2, iv, 0), 0);
  EXPECT_NE(std::memcmp(withIv, raw, 16), 0);
  char back3[32] = {};
  ASSERT_EQ(qtxAesDecryptIv(reinterpret_cast<char*>(withIv), back3, 16, key, 2, iv, 0), 0);
  EXPECT_EQ(std::string(back3, 16), plain);
}

TEST(AesEntries, UnknownKeyTypeFails) {
  const char key[33] = "0123456789abcdef0123456789abcdef";
  char out[64] = {};
  EXPECT_EQ(qtxAesEncryptEx("0123456789abcdef", out, 16, key, 7, 0), -2);
  int n = -1;
  EXPECT_EQ(qtxCipherEncrypt("abc", out, 3, key, -1, 0, &n), -2);
  ASSERT_EQ(qtxCipherEncrypt("abc", out, 3, key, 0, 0, &n), 0);
  EXPECT_EQ(n, 3);
  char plain[8] = {};
  ASSERT_EQ(qtxCipherDecrypt(out, plain, 3, key, 0, 0, &n), 0);
  EXPECT_STREQ(plain, "abc");
}

TEST(DigestEntries, OutputLengthIsAlwaysWritten) {
  char out[64];
  int n = -1;
  EXPECT_EQ(qtxDigestBuffer("abc", 3, 7, out, &n), -1);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(qtxDigestBuffer("abc", 3, 3, out, &n), 0);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xbau);  // SHA-256("abc") begins ba 78
  n = -1;
  EXPECT_NE(qtxDigestFile("/nonexistent/vorlan/file", 1, out, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(qtxDigestBuffer("abc", 3, 1, out, nullptr), -1);
}

TEST(RsaEntry, FailureKeepsTheOutputLength) {
  char out[512];
  int n = 256;
  EXPECT_EQ(qtxRsaPrivateEncrypt("data", 4, "not a key", 9, nullptr, out, &n, 0), -2);
  EXPECT_EQ(n, 256);
}

TEST(VerifyCertificateEntry, NullTextsFail) {
  int result = 99;
  EXPECT_EQ(qtxVerifyCertificate(nullptr, "host", &result), -2);
  EXPECT_EQ(qtxVerifyCertificate("pem", nullptr, &result), -2);
  EXPECT_EQ(qtxVerifyCertificate("not a pem", "host", nullptr), -1);
  result = 99;
  EXPECT_EQ(qtxVerifyCertificate("not a pem", "host", &result), -2);
  EXPECT_GE(result, 0);
  EXPECT_LE(result, 13);
}

TEST(VerificationSwitch, NeedsEngineAndWarnsEachTimeItIsSwitchedOff) {
  qtx::test::LogCapture log;
  qtx::test::SetEngineInitialized(false);
  EXPECT_EQ(qtxDisableCertVerification(1), -7);
  EXPECT_TRUE(log.Has("DisableCertVerification: Not initialized!", 2));
  EXPECT_FALSE(qtx::utils::security::IsVerificationDisabled());

  qtx::test::SetEngineInitialized(true);
  const std::string warning =
      "DisableCertVerification: certificate verification is switched off for every TLS "
      "connection";
  EXPECT_EQ(qtxDisableCertVerification(1), 0);
  EXPECT_EQ(qtxDisableCertVerification(1), 0);
  EXPECT_TRUE(qtx::utils::security::IsVerificationDisabled());
  EXPECT_EQ(log.Count(warning), 2);
  EXPECT_TRUE(log.Has(warning, 3));
  EXPECT_EQ(qtxDisableCertVerification(0), 0);
  EXPECT_FALSE(qtx::utils::security::IsVerificationDisabled());
  EXPECT_EQ(log.Count(warning), 2);

  EXPECT_EQ(qtxAddKnownCertificateDirect(nullptr, 0), -1);
  EXPECT_EQ(qtxAddKnownCertificateDirect("no certificate here", 19), -2);
  qtx::test::SetEngineInitialized(false);
  EXPECT_EQ(qtxAddKnownCertificateDirect("x", 1), -7);
  EXPECT_TRUE(log.Has("AddKnownCertificateDirect: Not initialized!", 2));
}

}  // namespace
