// RSA helpers: envelopes (RC4 data, RSA-encrypted key), the private-key operation and
// RSA-SHA-1 signature checks, with keys made at set-up.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/security/crypto.h"
#include "utils/security/test_pki.h"

namespace qtx::utils::crypto {
namespace {

using vorlan_test::Base64Lines;

// Makes two 2048-bit RSA keys once for the suite and runs the envelope, private-key and signature
// helpers over them, handing keys over as PEM text with a length. An envelope is text: the base64
// data block, an empty line, then the base64 of the encrypted key. Seal yields the two parts as
// bytes, so that a test can join them wrongly, while Envelope yields the finished text. otherKey_
// plays the stranger whose key must not work. The modulus is 256 bytes long, and most sizes in the
// tests follow from that.
class CryptoRsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() takes the key out of its smart pointer, so the static member owns it until
    // TearDownTestSuite frees it.
    key_ = vorlan_test::MakeRsaKey(2048).release();
    otherKey_ = vorlan_test::MakeRsaKey(2048).release();
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(key_);
    EVP_PKEY_free(otherKey_);
  }

  static void Seal(const std::string& message, std::vector<unsigned char>* data,
                   std::vector<unsigned char>* encryptedKey) {
    vorlan_test::SealRc4(key_, message, data, encryptedKey);
  }
  static std::string Envelope(const std::string& message) { return vorlan_test::EnvelopeText(key_, message); }

  static EVP_PKEY* key_;
  static EVP_PKEY* otherKey_;
};

EVP_PKEY* CryptoRsa::key_ = nullptr;
EVP_PKEY* CryptoRsa::otherKey_ = nullptr;

TEST_F(CryptoRsa, OpensEnvelopeWithPlainAndEncryptedKey) {
  const std::string message = "provisioning secret: user=alice; password=wonderland";
  std::string envelope = Envelope(message);
  std::string keyPem = vorlan_test::KeyPem(key_);
  unsigned char out[256];
  int length = -1;
  ASSERT_EQ(0, OpenEnvelope(envelope.c_str(), out, sizeof(out), keyPem.c_str(),
                            static_cast<int>(keyPem.size()), nullptr, &length));
  EXPECT_EQ(message, std::string(reinterpret_cast<char*>(out), static_cast<size_t>(length)));

  std::string encryptedPem = vorlan_test::KeyPem(key_, "pass phrase");
  // Reset, because the same message was opened just before and its length would satisfy the check
  // below.
  length = -1;
  ASSERT_EQ(0, OpenEnvelope(envelope.c_str(), out, sizeof(out), encryptedPem.c_str(),
                            static_cast<int>(encryptedPem.size()), "pass phrase", &length));
  EXPECT_EQ(static_cast<int>(message.size()), length);
  // An encrypted key without its passphrase fails rather than prompting.
  EXPECT_EQ(-2, OpenEnvelope(envelope.c_str(), out, sizeof(out), encryptedPem.c_str(),
                             static_cast<int>(encryptedPem.size()), nullptr, &length));
  EXPECT_EQ(-2, OpenEnvelope(envelope.c_str(), out, sizeof(out), encryptedPem.c_str(),
                             static_cast<int>(encryptedPem.size()), "wrong", &length));
}

TEST_F(CryptoRsa, RefusesMalformedEnvelopes) {
  const std::string message = "0123456789";
  std::vector<unsigned char> data, encryptedKey;
  Seal(message, &data, &encryptedKey);
  std::string keyPem = vorlan_test::KeyPem(key_);
  std::string otherPem = vorlan_test::KeyPem(otherKey_);
  // 253 bytes instead of 256. Their base64 is still well formed, so the refusal comes from the
  // length of the key block and not from its characters.
  std::vector<unsigned char> shortKey(encryptedKey.begin(), encryptedKey.end() - 3);

  // Each row spoils one thing about the same sealed message. In "nothing after the empty line"
  // only line breaks stand where the key block should be.
  struct Case {
    const char* name;
    std::string envelope;
    const std::string* key;
  } cases[] = {
      {"no empty line", Base64Lines(data) + Base64Lines(encryptedKey), &keyPem},
      {"nothing after the empty line", Base64Lines(data) + "\n\r\n\n", &keyPem},
      {"key block shorter than the modulus", Base64Lines(data) + "\n" + Base64Lines(shortKey), &keyPem},
      {"data block not base64", "!!!!\n\n" + Base64Lines(encryptedKey), &keyPem},
      {"key of another recipient", Base64Lines(data) + "\n" + Base64Lines(encryptedKey), &otherPem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 64 bytes are ample for the 10-byte message, so none of these refusals is due to a lack of
    // room.
    unsigned char out[64];
    int length = -1;
    EXPECT_EQ(-2, OpenEnvelope(c.envelope.c_str(), out, sizeof(out), c.key->c_str(),
                               static_cast<int>(c.key->size()), nullptr, &length));
  }

  // The output must be longer than the plaintext; otherwise nothing is written.
  std::string envelope = Base64Lines(data) + "\n" + Base64Lines(encryptedKey);
  // Exactly as long as the plaintext, which is one byte too few. The filler shows that the check
  // comes before any output is written.
  unsigned char exact[10];
  memset(exact, 0x77, sizeof(exact));
  int length = -1;
  EXPECT_EQ(-2, OpenEnvelope(envelope.c_str(), exact, sizeof(exact), keyPem.c_str(),
                             static_cast<int>(keyPem.size()), nullptr, &length));
  for (unsigned char b : exact) EXPECT_EQ(0x77, b);
  // 10 bytes of plaintext and one to spare is the smallest buffer accepted.
  unsigned char roomy[11];
  ASSERT_EQ(0, OpenEnvelope(envelope.c_str(), roomy, sizeof(roomy), keyPem.c_str(),
                            static_cast<int>(keyPem.size()), nullptr, &length));
  EXPECT_EQ(10, length);

  // A null envelope, output or key gives -2, the same code as a malformed envelope.
  EXPECT_EQ(-2, OpenEnvelope(nullptr, roomy, 11, keyPem.c_str(), 1, nullptr, &length));
  EXPECT_EQ(-2, OpenEnvelope(envelope.c_str(), nullptr, 11, keyPem.c_str(), 1, nullptr, &length));
  EXPECT_EQ(-2, OpenEnvelope(envelope.c_str(), roomy, 11, nullptr, 1, nullptr, &length));
}

TEST_F(CryptoRsa, PrivateEncryptSizesAndSignatureCheck) {
  std::string keyPem = vorlan_test::KeyPem(key_);
  std::string publicPem = vorlan_test::PublicKeyPem(key_);
  const unsigned char data[] = "data to sign";

  unsigned char out[600];
  // The length works both ways: it goes in as the room in the output buffer and comes back as the
  // bytes written, here 300 in and 256 out. It therefore has to be set again before each call.
  size_t length = 300;
  ASSERT_EQ(0, RsaPrivateEncrypt(data, sizeof(data), keyPem.c_str(),
                                 static_cast<int>(keyPem.size()), nullptr, out, &length, false));
  EXPECT_EQ(256u, length);
  // The raw result is the PKCS#1 v1.5 type-1 block: the public key recovers the data.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
  ASSERT_EQ(1, EVP_PKEY_verify_recover_init(ctx));
  unsigned char recovered[256];
  size_t recoveredLength = sizeof(recovered);
  // No digest is set on the context, so OpenSSL hands back the bytes as they were padded,
  // including the NUL that sizeof(data) counts.
  ASSERT_EQ(1, EVP_PKEY_verify_recover(ctx, recovered, &recoveredLength, out, length));
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), sizeof(data)),
            std::string(reinterpret_cast<char*>(recovered), recoveredLength));

  // The base64 form wants 512 bytes of room although its result takes only 350; 511 is refused.
  length = 511;
  EXPECT_EQ(-2, RsaPrivateEncrypt(data, sizeof(data), keyPem.c_str(),
                                  static_cast<int>(keyPem.size()), nullptr, out, &length, true));
  length = 512;
  memset(out, 0, sizeof(out));
  ASSERT_EQ(0, RsaPrivateEncrypt(data, sizeof(data), keyPem.c_str(),
                                 static_cast<int>(keyPem.size()), nullptr, out, &length, true));
  // 256 bytes make 86 groups, so 344 characters in six lines, each with a line feed: 344 + 6 =
  // 350.
  EXPECT_EQ(350u, length);
  EXPECT_EQ('\n', out[349]);
  // A caller has to go by the length and cannot use strlen on the result.
  EXPECT_EQ(0, out[350]) << "no NUL is written, the buffer keeps its zero";

  // One byte less than the modulus, so the raw result would not fit.
  length = 255;
  EXPECT_EQ(-2, RsaPrivateEncrypt(data, sizeof(data), keyPem.c_str(),
                                  static_cast<int>(keyPem.size()), nullptr, out, &length, false));
  // PKCS#1 v1.5 padding takes at least 11 bytes, so 245 bytes of data are the most a 256-byte
  // modulus can carry.
  std::vector<unsigned char> tooLong(246, 'x');  // more than 256 - 11
  length = 300;
  EXPECT_EQ(-2, RsaPrivateEncrypt(tooLong.data(), static_cast<unsigned>(tooLong.size()),
                                  keyPem.c_str(), static_cast<int>(keyPem.size()), nullptr, out,
                                  &length, false));
  // No room at all counts as an argument error, -1, while too little room gave -2 above. Empty
  // data below is an argument error too.
  length = 0;
  EXPECT_EQ(-1, RsaPrivateEncrypt(data, sizeof(data), keyPem.c_str(),
                                  static_cast<int>(keyPem.size()), nullptr, out, &length, false));
  length = 300;
  EXPECT_EQ(-1, RsaPrivateEncrypt(data, 0, keyPem.c_str(), static_cast<int>(keyPem.size()),
                                  nullptr, out, &length, false));
  // Text that holds no PEM key is refused with -2.
  EXPECT_EQ(-2, RsaPrivateEncrypt(data, sizeof(data), "garbage", 7, nullptr, out, &length, false));
}

TEST_F(CryptoRsa, KeysAbove4096BitsAreRefused) {
  // The variable must name the root of the source tree; without it the test fails and is not
  // skipped.
  const char* source = std::getenv("VORLAN_SOURCE_DIR");
  ASSERT_NE(nullptr, source);
  std::ifstream in(std::string(source) + "/tests/utils/security/data/rsa8192_key.pem");
  std::stringstream pem;
  pem << in.rdbuf();
  // An empty key text would be refused with -2 as well, so without this check a missing file would
  // let the test pass for the wrong reason.
  ASSERT_FALSE(pem.str().empty());
  const unsigned char data[] = "x";
  // An 8192-bit key gives 1024 bytes of output. With 2048 bytes of room and a single byte of data,
  // only the key size is left as the reason for the refusal.
  unsigned char out[2048];
  size_t length = sizeof(out);
  EXPECT_EQ(-2, RsaPrivateEncrypt(data, 1, pem.str().c_str(), static_cast<int>(pem.str().size()),
                                  nullptr, out, &length, false));
}

TEST_F(CryptoRsa, VerifiesSha1SignaturesOfBuffersAndFiles) {
  const std::string data = "signed update manifest";
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // SHA-1 with the default RSA padding, PKCS#1 v1.5, is the signature form that VerifySignature
  // accepts below.
  ASSERT_EQ(1, EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, key_));
  std::vector<unsigned char> signature(256);
  // Goes in as the capacity and comes back as the actual length of the signature.
  size_t signatureLength = signature.size();
  ASSERT_EQ(1, EVP_DigestSign(md, signature.data(), &signatureLength,
                              reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  EVP_MD_CTX_free(md);
  std::string publicPem = vorlan_test::PublicKeyPem(key_);
  std::string otherPublic = vorlan_test::PublicKeyPem(otherKey_);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int pemLength = static_cast<int>(publicPem.size());

  EXPECT_EQ(0, VerifySignature(bytes, data.size(), signature.data(), signatureLength,
                               publicPem.c_str(), pemLength));
  EXPECT_EQ(-2, VerifySignature(bytes, data.size(), signature.data(), signatureLength,
                                otherPublic.c_str(), static_cast<int>(otherPublic.size())));
  // Dropping the last byte of the data must be enough to break the signature.
  EXPECT_EQ(-2, VerifySignature(bytes, data.size() - 1, signature.data(), signatureLength,
                                publicPem.c_str(), pemLength));
  EXPECT_EQ(-2, VerifySignature(nullptr, 0, signature.data(), signatureLength, publicPem.c_str(),
                                pemLength));
  EXPECT_EQ(-2, VerifySignature(bytes, data.size(), nullptr, 0, publicPem.c_str(), pemLength));

  vorlan_test::ScratchDir dir;
  std::string dataFile = dir.Write("data", data);
  // The signature file holds the raw signature bytes, not base64.
  std::string signatureFile = dir.Write(
      "sig", std::string(reinterpret_cast<char*>(signature.data()), signatureLength));
  std::string emptyFile = dir.Write("empty", "");
  EXPECT_EQ(0, VerifyFileSignature(dataFile.c_str(), signatureFile.c_str(), publicPem.c_str(),
                                   pemLength));
  // A missing data file, a missing signature file and an empty signature all give the same -2 as a
  // signature that does not match, so a caller cannot tell them apart by the code.
  EXPECT_EQ(-2, VerifyFileSignature((dir.path() + "/missing").c_str(), signatureFile.c_str(),
                                    publicPem.c_str(), pemLength));
  EXPECT_EQ(-2, VerifyFileSignature(dataFile.c_str(), (dir.path() + "/missing").c_str(),
                                    publicPem.c_str(), pemLength));
  EXPECT_EQ(-2, VerifyFileSignature(dataFile.c_str(), emptyFile.c_str(), publicPem.c_str(),
                                    pemLength));
  EXPECT_EQ(-2, VerifyFileSignature(dataFile.c_str(), signatureFile.c_str(), otherPublic.c_str(),
                                    static_cast<int>(otherPublic.size())));
}

}  // namespace
}  // namespace qtx::utils::crypto
