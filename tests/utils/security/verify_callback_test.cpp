// TLS peer verification against a real handshake on 127.0.0.1: unknown CA, acceptance after
// adding the certificate as known, expired leaf, every fault of a certificate and what an
// acceptance covers, wrong host name, platform trust and the verification switch. The
// platform's roots are a bundle made at set-up ($SSL_CERT_FILE).
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "utils/base/logger.h"
#include "utils/security/security.h"
#include "utils/security/test_pki.h"
#include "utils/security/tls_test_server.h"

namespace qtx::utils::security {
namespace {

using vorlan_test::Cert;
using vorlan_test::CertSpec;
using vorlan_test::ClientOptions;
using vorlan_test::Handshake;
using vorlan_test::HandshakeOutcome;
using vorlan_test::Key;
using vorlan_test::MakeCert;
using vorlan_test::TlsTestServer;

class VerifyCallback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vorlan_test::ScratchDir;
    caKey_ = vorlan_test::MakeEcKey().release();
    otherCaKey_ = vorlan_test::MakeEcKey().release();
    leafKey_ = vorlan_test::MakeEcKey().release();
    CertSpec caSpec;
    caSpec.commonName = "Platform Test Root";
    caSpec.isCa = true;
    ca_ = MakeCert(caSpec, caKey_, nullptr, caKey_).release();
    caSpec.commonName = "Unknown Test Root";
    otherCa_ = MakeCert(caSpec, otherCaKey_, nullptr, otherCaKey_).release();

    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) savedCertFile_ = old;
    hadCertFile_ = old != nullptr;
    setenv("SSL_CERT_FILE", dir_->Write("roots.pem", vorlan_test::CertPem(ca_)).c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (hadCertFile_) setenv("SSL_CERT_FILE", savedCertFile_.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
    X509_free(ca_);
    X509_free(otherCa_);
    EVP_PKEY_free(caKey_);
    EVP_PKEY_free(otherCaKey_);
    EVP_PKEY_free(leafKey_);
    delete dir_;
  }

  void SetUp() override {
    logger::SetLogHandler([this](logger::Level, const char*, const char*, int, const char* text) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(text);
    });
  }
  void TearDown() override {
    logger::SetLogHandler(nullptr);
    SetVerificationDisabled(false);
  }

  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    for (const std::string& l : log_) {
      if (l == line) return true;
    }
    return false;
  }

  // A leaf for localhost and 127.0.0.1, unique by serial so that KnownCerts entries of one
  // test do not accept another test's certificate.
  static Cert Leaf(X509* issuer, EVP_PKEY* issuerKey, long serial, long notAfter = 86400) {
    CertSpec spec;
    spec.commonName = "localhost";
    spec.dnsNames = {"localhost"};
    spec.ipAddresses = {"127.0.0.1"};
    spec.serial = serial;
    if (notAfter < 0) spec.notBeforeOffset = notAfter - 86400;
    spec.notAfterOffset = notAfter;
    return MakeCert(spec, leafKey_, issuer, issuerKey);
  }

  static vorlan_test::ScratchDir* dir_;
  static EVP_PKEY* caKey_;
  static EVP_PKEY* otherCaKey_;
  static EVP_PKEY* leafKey_;
  static X509* ca_;
  static X509* otherCa_;
  static std::string savedCertFile_;
  static bool hadCertFile_;

  std::mutex logMutex_;
  std::vector<std::string> log_;
};

vorlan_test::ScratchDir* VerifyCallback::dir_ = nullptr;
EVP_PKEY* VerifyCallback::caKey_ = nullptr;
EVP_PKEY* VerifyCallback::otherCaKey_ = nullptr;
EVP_PKEY* VerifyCallback::leafKey_ = nullptr;
X509* VerifyCallback::ca_ = nullptr;
X509* VerifyCallback::otherCa_ = nullptr;
std::string VerifyCallback::savedCertFile_;
bool VerifyCallback::hadCertFile_ = false;

TEST_F(VerifyCallback, UnknownCaRejectedThenAcceptedAsKnown) {
  Cert leaf = Leaf(otherCa_, otherCaKey_, 100);
  TlsTestServer server(leaf.get(), leafKey_);

  HandshakeOutcome first = Handshake(server.port(), {}, leaf.get());
  EXPECT_FALSE(first.connected);
  EXPECT_EQ(VerifyChainNotTrusted, first.errorFlags & VerifyChainNotTrusted);
  EXPECT_TRUE(first.leafMatches);
  EXPECT_TRUE(Logged("cert not found in KnownCerts store; rejecting"));

  std::string pem = vorlan_test::CertPem(leaf.get());
  ASSERT_EQ(0, addKnownCertPEM(pem.c_str(), static_cast<int>(pem.size())));
  HandshakeOutcome second = Handshake(server.port(), {}, leaf.get());
  EXPECT_TRUE(second.connected);
  EXPECT_EQ(X509_V_OK, second.verifyResult);
  // The problem stays on record although the certificate was accepted.
  EXPECT_EQ(VerifyChainNotTrusted, second.errorFlags & VerifyChainNotTrusted);
  EXPECT_TRUE(Logged("cert found in KnownCerts store; accepting"));
}

TEST_F(VerifyCallback, ExpiredLeafRejectedEvenWithTrustedIssuer) {
  Cert leaf = Leaf(ca_, caKey_, 200, -3600);
  TlsTestServer server(leaf.get(), leafKey_);
  ClientOptions options;
  options.trusted = {ca_};
  options.target = "localhost";

  HandshakeOutcome outcome = Handshake(server.port(), options, leaf.get());
  EXPECT_FALSE(outcome.connected);
  EXPECT_EQ(VerifyValidityPeriod, outcome.errorFlags & VerifyValidityPeriod);

  std::vector<unsigned char> der = vorlan_test::CertDer(leaf.get());
  ASSERT_EQ(0, addKnownCertDER(der.data(), static_cast<int>(der.size())));
  outcome = Handshake(server.port(), options, leaf.get());
  EXPECT_TRUE(outcome.connected);
  EXPECT_EQ(VerifyValidityPeriod, outcome.errorFlags & VerifyValidityPeriod);
}

// A self-signed certificate for the right names whose date is wrong: every fault is found
// (OpenSSL's own walk stops at the first one refused, the issuer), recorded as open and
// logged. An acceptance covers the faults it names and no more: the issuer's alone leaves the
// date open, and the acceptances add up.
TEST_F(VerifyCallback, EveryFaultIsFoundAndAnAcceptanceCoversWhatItNames) {
  constexpr long kDay = 86400;
  const struct {
    const char* name;
    long notBefore;
    long notAfter;
    int faults;
    std::vector<int> errors;  // OpenSSL's results the log names
  } rows[] = {
      {"expired a year ago", -730 * kDay, -365 * kDay, VerifyChainNotTrusted | VerifyValidityPeriod,
       {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, X509_V_ERR_CERT_HAS_EXPIRED}},
      {"not valid before tomorrow", kDay, 365 * kDay, VerifyChainNotTrusted | VerifyValidityPeriod,
       {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, X509_V_ERR_CERT_NOT_YET_VALID}},
      {"valid", -3600, kDay, VerifyChainNotTrusted, {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}},
  };
  long serial = 600;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CertSpec spec;
    spec.commonName = "localhost";
    spec.dnsNames = {"localhost"};
    spec.ipAddresses = {"127.0.0.1"};
    spec.serial = ++serial;
    spec.notBeforeOffset = row.notBefore;
    spec.notAfterOffset = row.notAfter;
    Cert self = MakeCert(spec, leafKey_, nullptr, leafKey_);
    TlsTestServer server(self.get(), leafKey_);
    ClientOptions options;
    options.target = "127.0.0.1";

    HandshakeOutcome refused = Handshake(server.port(), options, self.get());
    EXPECT_FALSE(refused.connected);
    EXPECT_EQ(row.faults, refused.openFlags);
    EXPECT_EQ(row.faults, refused.errorFlags & row.faults);
    for (const int error : row.errors) {
      const std::string line = "certificate fault: err= " + std::to_string(error) + " depth= 0 " +
                               X509_verify_cert_error_string(error);
      EXPECT_TRUE(Logged(line)) << line;
    }

    // An acceptance of the issuer alone, as an earlier question may have named it.
    const std::string pem = vorlan_test::CertPem(self.get());
    ASSERT_EQ(0, addAcceptedCertPEM(pem.c_str(), static_cast<int>(pem.size()), VerifyChainNotTrusted, nullptr));
    HandshakeOutcome issuerOnly = Handshake(server.port(), options, self.get());
    const bool dated = (row.faults & VerifyValidityPeriod) != 0;
    EXPECT_EQ(!dated, issuerOnly.connected);
    EXPECT_EQ(row.faults & ~VerifyChainNotTrusted, issuerOnly.openFlags);
    if (dated) EXPECT_TRUE(Logged("cert found in KnownCerts store, accepted for faults 1 not 4; rejecting"));

    ASSERT_EQ(0, addAcceptedCertPEM(pem.c_str(), static_cast<int>(pem.size()), VerifyValidityPeriod, nullptr));
    HandshakeOutcome both = Handshake(server.port(), options, self.get());
    EXPECT_TRUE(both.connected);
    EXPECT_EQ(X509_V_OK, both.verifyResult);
    EXPECT_EQ(0, both.openFlags);
    EXPECT_EQ(row.faults, both.errorFlags & row.faults) << "the faults stay on record";
  }
  const Cert any = Leaf(otherCa_, otherCaKey_, 700);
  const std::string pem = vorlan_test::CertPem(any.get());
  EXPECT_EQ(-1, addAcceptedCertPEM(pem.c_str(), static_cast<int>(pem.size()), VerifyHostMismatch, nullptr));
  EXPECT_EQ(-1, addAcceptedCertPEM(pem.c_str(), static_cast<int>(pem.size()), VerifyHostMismatch | 1, ""));
  EXPECT_EQ(-2, addAcceptedCertPEM("junk", 4, VerifyChainNotTrusted, nullptr));
}

TEST_F(VerifyCallback, PlatformTrustDecidesForTheTargetHost) {
  Cert leaf = Leaf(ca_, caKey_, 300);
  TlsTestServer server(leaf.get(), leafKey_);

  // The client's own store is empty: OpenSSL fails, the platform trusts the root.
  ClientOptions right;
  right.target = "localhost";
  HandshakeOutcome outcome = Handshake(server.port(), right, leaf.get());
  EXPECT_TRUE(outcome.connected);
  EXPECT_EQ(X509_V_OK, outcome.verifyResult);
  EXPECT_TRUE(Logged("certificate accepted by platform; accepting"));

  ClientOptions ip;
  ip.target = "127.0.0.1";
  EXPECT_TRUE(Handshake(server.port(), ip, leaf.get()).connected);

  ClientOptions wrong;
  wrong.target = "pbx.example.net";
  outcome = Handshake(server.port(), wrong, leaf.get());
  EXPECT_FALSE(outcome.connected);
  EXPECT_TRUE(Logged("platform evaluation L= Ok scres= ResultConfirm"));
}

TEST_F(VerifyCallback, WrongHostNameFromOpenSslIsRejected) {
  Cert leaf = Leaf(ca_, caKey_, 400);
  TlsTestServer server(leaf.get(), leafKey_);
  ClientOptions options;
  options.trusted = {ca_};

  HandshakeOutcome good = Handshake(server.port(), options, leaf.get());
  EXPECT_TRUE(good.connected);
  EXPECT_EQ(0, good.errorFlags);
  EXPECT_TRUE(Logged("all OK"));

  options.checkHost = "other.example.org";
  options.target = "other.example.org";
  HandshakeOutcome wrong = Handshake(server.port(), options, leaf.get());
  EXPECT_FALSE(wrong.connected);
  EXPECT_EQ(VerifyOther, wrong.errorFlags & VerifyOther);  // host mismatch is above 32
}

TEST_F(VerifyCallback, SwitchAcceptsEveryCertificate) {
  CertSpec spec;
  spec.commonName = "self-signed";
  Cert self = MakeCert(spec, leafKey_, nullptr, leafKey_);
  TlsTestServer server(self.get(), leafKey_);
  EXPECT_FALSE(Handshake(server.port(), {}, self.get()).connected);

  SetVerificationDisabled(true);
  EXPECT_TRUE(IsVerificationDisabled());
  HandshakeOutcome outcome = Handshake(server.port(), {}, self.get());
  EXPECT_TRUE(outcome.connected);
  EXPECT_EQ(X509_V_OK, outcome.verifyResult);
  EXPECT_TRUE(Logged("forcing OK"));
}

// Outside a TLS handshake (a plain chain check with the callback installed) OpenSSL's own
// verdict stands.
TEST_F(VerifyCallback, WithoutConnectionOpenSslVerdictStands) {
  Cert leaf = Leaf(otherCa_, otherCaKey_, 500);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_set_verify_cb(store, verifyCallback);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(1, X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr));
  EXPECT_NE(1, X509_verify_cert(ctx));
  EXPECT_TRUE(Logged("verifyCallback: can't get SSL CTX"));
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
}

TEST(VerifyErrorFlags, MapsOpenSslResults) {
  const struct {
    int error;
    int flag;
  } cases[] = {
      {0, 0},   {1, 0x10},  {2, 0x01},  {3, 0x01},  {4, 0x02},  {8, 0x02},  {9, 0x04},
      {10, 0x04}, {16, 0x04}, {17, 0x10}, {18, 0x01}, {19, 0x01}, {20, 0x01}, {21, 0x01},
      {22, 0x01}, {23, 0x08}, {24, 0x01}, {25, 0x02}, {26, 0x02}, {27, 0x01}, {28, 0x08},
      {29, 0x08}, {31, 0x08}, {32, 0x02}, {33, 0x10}, {62, 0x10},
  };
  for (const auto& c : cases) EXPECT_EQ(c.flag, VerifyErrorToFlag(c.error)) << c.error;
}

TEST(ConnectionVerifyRecord, CreatedOnceAndFreedWithTheConnection) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  ConnectionVerifyState* state = GetConnectionVerifyState(ssl);
  ASSERT_NE(nullptr, state);
  EXPECT_EQ(0, state->errorFlags);
  EXPECT_EQ(nullptr, state->leafCertificate);
  state->target = "sip.example.com";
  EXPECT_EQ(state, GetConnectionVerifyState(ssl));
  EXPECT_EQ(nullptr, GetConnectionVerifyState(nullptr));
  EXPECT_NE(GetSslCtxExDataIndex(), -1);
  SSL_free(ssl);  // frees the record (the leak checker watches)
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace qtx::utils::security
