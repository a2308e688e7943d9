// Loading certificate/key files: one table of real files made at set-up (PEM, encrypted PEM,
// PKCS#12 in today's and the legacy encryption, damaged and foreign files) to result codes.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <string>

#include "utils/security/openssl_legacy.h"
#include "utils/security/security.h"
#include "utils/security/test_pki.h"

namespace qtx::utils::security {
namespace {

using namespace qtx::utils::crypto;

// Writes certificate and key files to a scratch folder once for the suite, then runs a table of
// them through loadCertKeyPair and compares the return value, the result code and the output
// objects. Set-up must finish before the table is built, since one row takes its password from
// what set-up found. After a success the test frees the certificate, key and CA stack it was
// handed; after a failure all three must still be null. The password callback is checked on its
// own at the end.
struct LoadCase {
  const char* name;
  std::string file;        // name in the scratch folder
  const char* password;
  int expectedReturn;
  int expectedResult;
  int expectedCaCount;     // -1: not checked
};

class CertKeyLoader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // OpenSSL 3 keeps old ciphers such as RC2 and RC4 in a separate legacy provider, so it is
    // loaded before legacy.p12 is made further down.
    ASSERT_TRUE(EnsureLegacyProvider());
    dir_ = new vorlan_test::ScratchDir;
    vorlan_test::Key caKey = vorlan_test::MakeRsaKey(2048);
    vorlan_test::CertSpec caSpec;
    caSpec.commonName = "Loader Test CA";
    caSpec.isCa = true;
    // The CA passes no issuer and signs with its own key; the leaf below passes the CA's
    // certificate and key instead.
    vorlan_test::Cert ca = vorlan_test::MakeCert(caSpec, caKey.get(), nullptr, caKey.get());
    vorlan_test::Key key = vorlan_test::MakeRsaKey(2048);
    vorlan_test::CertSpec leafSpec;
    leafSpec.commonName = "client";
    leafSpec.serial = 2;
    vorlan_test::Cert leaf = vorlan_test::MakeCert(leafSpec, key.get(), ca.get(), caKey.get());

    std::string certPem = vorlan_test::CertPem(leaf.get());
    std::string keyPem = vorlan_test::KeyPem(key.get());
    std::string pair = certPem + keyPem;
    dir_->Write("pair.pem", pair);
    dir_->Write("cert.pem", certPem);
    dir_->Write("key.pem", keyPem);
    const std::string encryptedKey = vorlan_test::KeyPem(key.get(), "secret");
    dir_->Write("encrypted.pem", certPem + encryptedKey);
    // About one wrong password in 256 decrypts the key into garbage that passes the padding
    // check, so OpenSSL reports no "bad decrypt"; one such password is found here so that
    // every run meets that case rather than one run in 256.
    for (int i = 0; i < 5000 && garbledPassword_.empty(); ++i) {
      const std::string candidate = "wrong" + std::to_string(i);
      BIO* bio = BIO_new_mem_buf(encryptedKey.data(), static_cast<int>(encryptedKey.size()));
      // The error queue belongs to the thread and keeps older entries, so it is emptied to let the
      // loop below see only this attempt's errors.
      ERR_clear_error();
      // With a null callback OpenSSL takes the last argument as a NUL-terminated passphrase.
      EVP_PKEY* decoded = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(candidate.c_str()));
      bool badDecrypt = false;
      // Drains the whole queue, because "bad decrypt" need not be the first entry.
      for (unsigned long e; (e = ERR_get_error()) != 0;) {
        const char* reason = ERR_reason_error_string(e);
        if (reason && std::string(reason) == "bad decrypt") badDecrypt = true;
      }
      if (!decoded && !badDecrypt) garbledPassword_ = candidate;
      EVP_PKEY_free(decoded);
      BIO_free(bio);
    }
    // At one chance in 256 per try, 5000 tries all miss with a probability of about 3 in a
    // billion.
    ASSERT_FALSE(garbledPassword_.empty());

    // Damage inside the base64 body of the certificate block.
    std::string broken = pair;
    // The search starts at offset 40, past the BEGIN line and inside the first base64 line, so the
    // four characters replaced open the second base64 line. '!' is outside the base64 alphabet,
    // and the length stays the same.
    broken.replace(broken.find('\n', 40) + 1, 4, "!!!!");
    dir_->Write("broken.pem", broken);
    // Half of the certificate block: the BEGIN line is there, the END line is not.
    dir_->Write("truncated.pem", pair.substr(0, certPem.size() / 2));
    // Damage inside the key block only: OpenSSL 3's key decoders hide it as "unsupported".
    std::string brokenKey = pair;
    brokenKey.replace(brokenKey.find('\n', certPem.size() + 40) + 1, 4, "!!!!");
    dir_->Write("broken-key.pem", brokenKey);
    // The certificate is whole here and the key block stops halfway, so the failure can only come
    // from the key.
    dir_->Write("truncated-key.pem", pair.substr(0, certPem.size() + keyPem.size() / 2));

    // The CA certificate goes into this file only, which is why the row for modern.p12 with the
    // right password expects a CA count of 1.
    std::string p12 = vorlan_test::Pkcs12(leaf.get(), key.get(), {ca.get()}, "p12pass", false);
    dir_->Write("modern.p12", p12);
    dir_->Write("legacy.p12",
                vorlan_test::Pkcs12(leaf.get(), key.get(), {}, "p12pass", true));
    dir_->Write("truncated.p12", p12.substr(0, p12.size() / 3));
    dir_->Write("plain.txt", "just some words\nand no certificate at all\n");
    dir_->Write("empty.txt", "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Static, because SetUpTestSuite runs before any test object exists.
  static vorlan_test::ScratchDir* dir_;
  static std::string garbledPassword_;  // wrong, yet decrypts without "bad decrypt"
};

vorlan_test::ScratchDir* CertKeyLoader::dir_ = nullptr;
std::string CertKeyLoader::garbledPassword_;

TEST_F(CertKeyLoader, ResultCodeTable) {
  // Built inside the test and not at namespace scope: garbledPassword_.c_str() must be taken after
  // set-up has filled the string. The rows also show that a missing password gives the same
  // BadPassword as a wrong one, and that a password for an unencrypted key is ignored.
  const LoadCase cases[] = {
      {"PEM pair", "pair.pem", nullptr, 0, Ok, -1},
      {"PEM pair with an unneeded password", "pair.pem", "ignored", 0, Ok, -1},
      {"certificate only", "cert.pem", nullptr, -2, NoKey, -1},
      {"key only", "key.pem", nullptr, -2, NoCert, -1},
      {"encrypted key, right password", "encrypted.pem", "secret", 0, Ok, -1},
      {"encrypted key, wrong password", "encrypted.pem", "wrong", -2, BadPassword, -1},
      {"encrypted key, wrong password decrypting to garbage", "encrypted.pem", garbledPassword_.c_str(), -2,
       BadPassword, -1},
      {"encrypted key, no password", "encrypted.pem", nullptr, -2, BadPassword, -1},
      {"corrupted PEM body", "broken.pem", nullptr, -2, BrokenPEM, -1},
      {"truncated PEM", "truncated.pem", nullptr, -2, BrokenPEM, -1},
      {"certificate with a corrupted key body", "broken-key.pem", nullptr, -2, BrokenPEM, -1},
      {"certificate with a truncated key", "truncated-key.pem", nullptr, -2, BrokenPEM, -1},
      {"PKCS#12, right password", "modern.p12", "p12pass", 0, Ok, 1},
      {"PKCS#12, wrong password", "modern.p12", "wrong", -2, BadPassword, -1},
      {"PKCS#12, no password", "modern.p12", nullptr, -2, BadPassword, -1},
      {"legacy PKCS#12, right password", "legacy.p12", "p12pass", 0, Ok, -1},
      {"legacy PKCS#12, wrong password", "legacy.p12", "nope", -2, BadPassword, -1},
      {"truncated PKCS#12", "truncated.p12", "p12pass", -2, UnknownFormat, -1},
      {"plain text", "plain.txt", nullptr, -2, UnknownFormat, -1},
      {"empty file", "empty.txt", nullptr, -2, UnknownFormat, -1},
      {"missing file", "missing.pem", nullptr, -2, FileError, -1},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_->path() + "/" + c.file;
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509)* ca = nullptr;
    int result = -1;
    EXPECT_EQ(c.expectedReturn, loadCertKeyPair(path.c_str(), c.password, &cert, &key, &ca, &result));
    EXPECT_EQ(c.expectedResult, result) << SecureCertResultName(result);
    if (c.expectedReturn == 0) {
      EXPECT_NE(nullptr, cert);
      EXPECT_NE(nullptr, key);
      // 1 means that the key belongs to the certificate, so a loader pairing the wrong objects
      // would fail here.
      EXPECT_EQ(1, X509_check_private_key(cert, key));
    } else {
      EXPECT_EQ(nullptr, cert);
      EXPECT_EQ(nullptr, key);
      EXPECT_EQ(nullptr, ca);
    }
    // With -1 the row leaves open whether the CA stack is null, empty or filled.
    if (c.expectedCaCount >= 0) {
      ASSERT_NE(nullptr, ca);
      EXPECT_EQ(c.expectedCaCount, sk_X509_num(ca));
    }
    // These free functions accept null, so the same lines serve the failed cases. The last one
    // frees the certificates in the stack as well as the stack.
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(ca, X509_free);
  }
}

TEST(PemPasswordCallback, CopiesAndCutsToTheBuffer) {
  char buffer[8];
  char password[] = "0123456789abc";
  // Eight bytes hold seven characters and the NUL, so the password is cut to "0123456" and 7 is
  // returned.
  EXPECT_EQ(7, PemPasswordCallback(buffer, sizeof(buffer), 0, password));
  EXPECT_STREQ("0123456", buffer);
  char shortPassword[] = "abc";
  // The buffer still holds "0123456", so "abc" compares equal only if the callback writes its own
  // NUL. The third argument, 0 or 1, makes no difference to the copy.
  EXPECT_EQ(3, PemPasswordCallback(buffer, sizeof(buffer), 1, shortPassword));
  EXPECT_STREQ("abc", buffer);
  // No password counts as one of length 0.
  EXPECT_EQ(0, PemPasswordCallback(buffer, sizeof(buffer), 0, nullptr));
}

}  // namespace
}  // namespace qtx::utils::security
