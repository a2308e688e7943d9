// The platform trust check of a PEM certificate: arguments, unreadable text, host names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "utils/security/crypto.h"
#include "utils/security/test_pki.h"

namespace qtx::utils::crypto {
namespace {

TEST(CryptoVerifyCertificate, ResultsForTrustedOtherHostAndBadInput) {
  vorlan_test::ScratchDir dir;
  vorlan_test::Key key = vorlan_test::MakeEcKey();
  vorlan_test::CertSpec caSpec;
  caSpec.commonName = "Check Root";
  caSpec.isCa = true;
  vorlan_test::Cert ca = vorlan_test::MakeCert(caSpec, key.get(), nullptr, key.get());
  vorlan_test::CertSpec leafSpec;
  leafSpec.dnsNames = {"provisioning.example.com"};
  leafSpec.serial = 5;
  vorlan_test::Cert leaf = vorlan_test::MakeCert(leafSpec, key.get(), ca.get(), key.get());
  std::string pem = vorlan_test::CertPem(leaf.get());

  const char* old = std::getenv("SSL_CERT_FILE");
  std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", dir.Write("roots.pem", vorlan_test::CertPem(ca.get())).c_str(), 1);

  int result = -1;
  EXPECT_EQ(0, VerifyCertificate(pem.c_str(), "provisioning.example.com", &result));
  EXPECT_EQ(Ok, result);
  EXPECT_EQ(0, VerifyCertificate(pem.c_str(), "other.example.com", &result));
  EXPECT_EQ(ResultConfirm, result);
  EXPECT_STREQ("ResultConfirm", SecureCertResultName(result));

  result = -1;
  EXPECT_EQ(-2, VerifyCertificate(nullptr, "provisioning.example.com", &result));
  EXPECT_EQ(-1, result) << "a null text leaves the result alone";
  EXPECT_EQ(-2, VerifyCertificate(pem.c_str(), nullptr, &result));
  EXPECT_EQ(-1, result);
  EXPECT_EQ(-2, VerifyCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
                                  "provisioning.example.com", &result));
  EXPECT_EQ(UnknownFormat, result);
  EXPECT_EQ(-2, EvaluateCertificateTrust("plain words", "x", &result));
  EXPECT_EQ(UnknownFormat, result);

  if (old) setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
}

TEST(SecureCertResultNames, AllValues) {
  EXPECT_STREQ("Ok", SecureCertResultName(0));
  EXPECT_STREQ("BadPassword", SecureCertResultName(7));
  EXPECT_STREQ("ResultConfirm", SecureCertResultName(13));
  EXPECT_STREQ("", SecureCertResultName(14));
  EXPECT_STREQ("", SecureCertResultName(-1));
}

}  // namespace
}  // namespace qtx::utils::crypto
