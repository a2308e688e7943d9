// AES helpers: NIST SP 800-38A known answers for CBC and OFB, zero padding, base64 forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "utils/security/crypto.h"
#include "utils/security/hex.h"

namespace qtx::utils::crypto {
namespace {

using vorlan_test::FromHex;
using vorlan_test::ToHex;

// Runs the AES helpers against known vectors and then against their own inverses. AesEncrypt and
// AesDecrypt work in CBC mode, CipherEncrypt and CipherDecrypt in OFB mode with the length
// reported as well; in both pairs a flag switches the cipher text to base64 lines. The later tests
// cover zero padding, the error codes and key generation. In the cipher calls checked here, -1
// stands for a missing argument or a zero length, and -2 for a bad key type or unusable cipher
// text.
const std::string kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string kIv = "000102030405060708090a0b0c0d0e0f";

struct AesCase {
  const char* name;
  int keyType;
  std::string key;
  // Both cipher texts belong to the same plaintext, key and IV, so one row serves the two modes.
  std::string cbc;
  std::string ofb;
};

const AesCase kAesCases[] = {
    {"AES-128", Aes128, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {"AES-192", Aes192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
     "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
     "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
    {"AES-256", Aes256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
};

TEST(CryptoAes, Sp80038aKnownAnswers) {
  std::vector<unsigned char> plain = FromHex(kPlain);
  std::vector<unsigned char> iv = FromHex(kIv);
  for (const AesCase& c : kAesCases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> key = FromHex(c.key);
    // The plaintext is 64 bytes, four whole blocks, and zero padding adds nothing to whole blocks,
    // so the output needs no extra room. PKCS#7 padding would need 80 bytes.
    std::vector<unsigned char> out(plain.size());

    ASSERT_EQ(0, AesEncrypt(plain.data(), out.data(), plain.size(), key.data(), c.keyType,
                            iv.data(), false));
    EXPECT_EQ(c.cbc, ToHex(out.data(), out.size()));
    std::vector<unsigned char> back(plain.size());
    ASSERT_EQ(0, AesDecrypt(out.data(), back.data(), out.size(), key.data(), c.keyType, iv.data(),
                            false));
    EXPECT_EQ(kPlain, ToHex(back.data(), back.size()));

    // No call can report -7, so the check below proves that the length was written. It is set
    // again before decryption, where a leftover 64 would pass unnoticed.
    int length = -7;
    ASSERT_EQ(0, CipherEncrypt(plain.data(), out.data(), plain.size(), key.data(), c.keyType,
                               iv.data(), false, &length));
    EXPECT_EQ(static_cast<int>(plain.size()), length);
    EXPECT_EQ(c.ofb, ToHex(out.data(), out.size()));
    length = -7;
    ASSERT_EQ(0, CipherDecrypt(out.data(), back.data(), out.size(), key.data(), c.keyType,
                               iv.data(), false, &length));
    EXPECT_EQ(static_cast<int>(plain.size()), length);
    EXPECT_EQ(kPlain, ToHex(back.data(), back.size()));
  }
  // The same IV buffer went through every call of the loop, so a helper that advanced it in place
  // would also spoil the next vector.
  EXPECT_EQ(kIv, ToHex(iv.data(), iv.size())) << "the caller's IV must not change";
}

TEST(CryptoAes, CbcZeroPaddingWithBase64) {
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // One byte more than a block: 17 bytes are padded to 32, which makes 44 base64 characters.
  const unsigned char plain[17] = "sixteen bytes+1!";  // 16 characters and the NUL
  char text[128];
  // The filler leaves no zero byte behind, so strlen below gives 45 only if AesEncrypt ends the
  // text with a NUL.
  memset(text, 'X', sizeof(text));
  ASSERT_EQ(0, AesEncrypt(plain, reinterpret_cast<unsigned char*>(text), 17, key, Aes128, nullptr,
                          true));
  ASSERT_EQ(45u, strlen(text));  // 44 characters of 32 cipher bytes and one line feed
  EXPECT_EQ('\n', text[44]);

  unsigned char back[32];
  // Decryption writes whole blocks, so 17 bytes of plaintext need 32 bytes of room. The filler
  // shows that the zeros found in bytes 17 to 31 were written by the call: padding is not
  // stripped, and a caller has to know the real length.
  memset(back, 0xAA, sizeof(back));
  ASSERT_EQ(0, AesDecrypt(reinterpret_cast<unsigned char*>(text), back, strlen(text), key, Aes128,
                          nullptr, true));
  EXPECT_EQ(0, memcmp(back, plain, 17));
  for (int i = 17; i < 32; ++i) EXPECT_EQ(0, back[i]) << "padding byte " << i;

  // A null IV is sixteen zero bytes.
  unsigned char zeroIv[16] = {};
  char text2[128];
  ASSERT_EQ(0, AesEncrypt(plain, reinterpret_cast<unsigned char*>(text2), 17, key, Aes128, zeroIv,
                          true));
  EXPECT_STREQ(text, text2);
}

TEST(CryptoAes, OfbBase64RoundTripAndLength) {
  const unsigned char key[32] = {7};
  const std::string plain(100, 'q');
  char text[256];
  int length = 12345;
  ASSERT_EQ(0, CipherEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                             reinterpret_cast<unsigned char*>(text), plain.size(), key, Aes256,
                             nullptr, true, &length));
  // OFB is a stream mode, so 100 bytes stay 100 and are not padded to 112. The length counts
  // cipher bytes, not base64 characters.
  EXPECT_EQ(100, length);
  // 100 bytes: 136 characters in three lines (64, 64, 8).
  EXPECT_EQ(139u, strlen(text));
  unsigned char back[256];
  length = 0;
  ASSERT_EQ(0, CipherDecrypt(reinterpret_cast<unsigned char*>(text), back, strlen(text), key,
                             Aes256, nullptr, true, &length));
  // 139 characters went in; the length that comes back is that of the decoded plaintext.
  EXPECT_EQ(100, length);
  EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back), 100));
}

TEST(CryptoAes, ArgumentAndKeyErrors) {
  unsigned char key[32] = {};
  unsigned char in[32] = {};
  unsigned char out[128];
  int length = 0;
  EXPECT_EQ(-1, AesEncrypt(nullptr, out, 16, key, Aes128, nullptr, false));
  EXPECT_EQ(-1, AesEncrypt(in, nullptr, 16, key, Aes128, nullptr, false));
  EXPECT_EQ(-1, AesEncrypt(in, out, 16, nullptr, Aes128, nullptr, false));
  EXPECT_EQ(-1, AesEncrypt(in, out, 0, key, Aes128, nullptr, false));
  EXPECT_EQ(-2, AesEncrypt(in, out, 16, key, 3, nullptr, false));
  EXPECT_EQ(-2, AesDecrypt(in, out, 16, key, 3, nullptr, false));
  EXPECT_EQ(-2, CipherEncrypt(in, out, 16, key, 3, nullptr, false, &length));
  EXPECT_EQ(-1, CipherDecrypt(in, out, 0, key, Aes128, nullptr, false, &length));

  // A cipher text that is not whole blocks, and malformed or empty base64, are refused.
  EXPECT_EQ(-2, AesDecrypt(in, out, 17, key, Aes128, nullptr, false));
  const unsigned char bad[] = "abc$";
  EXPECT_EQ(-2, AesDecrypt(bad, out, 4, key, Aes128, nullptr, true));
  const unsigned char onlyBreaks[] = "\n\n";
  // Line breaks alone are valid base64 for zero bytes, but that leaves no cipher text to decrypt,
  // hence the refusal.
  EXPECT_EQ(-2, AesDecrypt(onlyBreaks, out, 2, key, Aes128, nullptr, true));
  EXPECT_EQ(-2, CipherDecrypt(bad, out, 4, key, Aes128, nullptr, true, &length));
}

TEST(CryptoAes, GenerateAesKeyWritesOnlyTheKeySize) {
  // Type 3 is no key size, yet the call returns 0 and must leave the buffer untouched.
  for (int type : {0, 1, 2, 3}) {
    SCOPED_TRACE(type);
    // The largest key is 32 bytes, so at least eight filler bytes stay behind it to reveal an
    // overrun.
    unsigned char key[40];
    memset(key, 0x5A, sizeof(key));
    ASSERT_EQ(0, GenerateAesKey(key, type));
    int size = type == 0 ? 16 : type == 1 ? 24 : type == 2 ? 32 : 0;
    for (int i = size; i < 40; ++i) ASSERT_EQ(0x5A, key[i]) << "byte " << i;
    if (size > 0) {
      bool changed = false;
      // A random 16-byte key consists of filler bytes alone with a chance of 1 in 2^128, so one
      // changed byte is enough to look for.
      for (int i = 0; i < size; ++i) changed |= key[i] != 0x5A;
      EXPECT_TRUE(changed);
    }
  }
  // A null key buffer gives -2 here, unlike the -1 of the cipher calls.
  EXPECT_EQ(-2, GenerateAesKey(nullptr, 0));
}

}  // namespace
}  // namespace qtx::utils::crypto
