// The engine's TLS security object on its own: the MSRP peer check (ConfirmPeerCert) after
// an in-memory handshake with the names, letter case, wildcards, accepted certificates and
// verification switch that decide it, and what the certificate-error handler is told; the
// domain context's choice between user and domain pairs.
#include "engine/sip/security/security.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sip/stack/SipStack.h"
#include "sip/stack/test_certs.h"
#include "utils/security/security.h"
#include "peer/temp_folder.h"

namespace {

using sip::test::KeyCert;
using sip::test::makeCert;

struct Report {
  int flags;
  std::string expected, actual;
};

class RecordingHandler : public qtx::Security::CertErrorHandler {
 public:
  void onCertError(const char*, const char*, const char*, const char*, const char* expected, const char* actual,
                   int flags, const uint8_t*, int) override {
    reports.push_back({flags, expected, actual});
  }
  std::vector<Report> reports;
};

class SecurityTest : public ::testing::Test {
 protected:
  SecurityTest() : ca_(makeCert("Test CA", nullptr, nullptr, -60, sip::test::kDay, true)) {
    security_.addRootCertX509(ca_->cert);
    security_.setCertErrorHandler(&handler_);
  }
  ~SecurityTest() override { qtx::utils::security::SetVerificationDisabled(false); }

  // Handshakes a client of the security object's MSRP context with a server presenting
  // cert, in memory; then asks ConfirmPeerCert for target. -1 when the handshake failed.
  int Confirm(const KeyCert& cert, const char* target, bool server = false) {
    SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(serverCtx, cert.cert);
    SSL_CTX_use_PrivateKey(serverCtx, cert.key);
    SSL* s = SSL_new(serverCtx);
    SSL* c = SSL_new(security_.GetSslContext());
    BIO *cb = nullptr, *sb = nullptr;
    BIO_new_bio_pair(&cb, 0, &sb, 0);
    SSL_set_bio(c, cb, cb);
    SSL_set_bio(s, sb, sb);
    security_.PrepareSsl(c, target, false);
    SSL_set_connect_state(c);
    SSL_set_accept_state(s);
    bool cDone = false, sDone = false;
    for (int i = 0; i < 20 && !(cDone && sDone); ++i) {
      if (!cDone) cDone = SSL_do_handshake(c) == 1;
      if (!sDone) sDone = SSL_do_handshake(s) == 1;
    }
    ERR_clear_error();
    const int result = cDone ? (security_.ConfirmPeerCert(c, target, server) ? 1 : 0) : -1;
    SSL_free(c);
    SSL_free(s);
    SSL_CTX_free(serverCtx);
    return result;
  }

  std::unique_ptr<KeyCert> Leaf(const char* cn, const char* altNames) {
    return makeCert(cn, altNames, ca_.get(), -60, sip::test::kDay);
  }

  qtx::Security security_;
  RecordingHandler handler_;
  std::unique_ptr<KeyCert> ca_;
};

TEST_F(SecurityTest, ConfirmPeerCertNameRules) {
  struct Case {
    const char* altNames;
    const char* target;
    int confirmed;
    int flags;
    const char* actual;
  } cases[] = {
      {"DNS:msrp.example", "MSRP.Example", 1, 0, "msrp.example"},               // letter case
      {"DNS:*.example.org", "relay.example.org", 1, 0, "*.example.org"},       // wildcard
      {"DNS:*.example.org", "a.relay.example.org", 0, 32, "*.example.org"},    // one label only
      {"DNS:one.example,DNS:two.example", "three.example", 0, 32, "one.example,two.example"},
      // A relay or peer dialled by its address: only an iPAddress entry of that address proves it.
      {"IP:127.0.0.1", "127.0.0.1", 1, 0, "127.0.0.1"},
      {"DNS:msrp.example,IP:::1", "0:0::1", 1, 0, "msrp.example,::1"},
      {"IP:127.0.0.2", "127.0.0.1", 0, 32, "127.0.0.2"},
      {"DNS:localhost", "127.0.0.1", 0, 32, "localhost"},
      {"DNS:127.0.0.1", "127.0.0.1", 0, 32, "127.0.0.1"},
      {"IP:127.0.0.1", "localhost", 0, 32, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    handler_.reports.clear();
    auto leaf = Leaf("leaf", c.altNames);
    EXPECT_EQ(Confirm(*leaf, c.target), c.confirmed) << c.altNames << " " << c.target;
    ASSERT_EQ(handler_.reports.size(), 1u) << c.target;
    EXPECT_EQ(handler_.reports[0].flags, c.flags) << c.target;
    EXPECT_EQ(handler_.reports[0].expected, c.target);
    EXPECT_EQ(handler_.reports[0].actual, c.actual);
  }
}

TEST_F(SecurityTest, ConfirmPeerCertServerRoleExceptionsAndSwitch) {
  auto leaf = Leaf("leaf", "DNS:elsewhere.example");
  // As server: no check, no report.
  EXPECT_EQ(Confirm(*leaf, "msrp.example", true), 1);
  EXPECT_TRUE(handler_.reports.empty());
  // Verification switched off: accepted, reported without a problem.
  qtx::utils::security::SetVerificationDisabled(true);
  EXPECT_EQ(Confirm(*leaf, "msrp.example"), 1);
  ASSERT_EQ(handler_.reports.size(), 1u);
  EXPECT_EQ(handler_.reports[0].flags, 0);
  qtx::utils::security::SetVerificationDisabled(false);
  // As on SIP, a certificate the user accepted passes its chain, but a name it does not
  // carry only at the host it was accepted for.
  const std::string pem = leaf->pem();
  ASSERT_EQ(qtx::utils::security::addKnownCertPEM(pem.c_str(), static_cast<int>(pem.size())), 0);
  handler_.reports.clear();
  EXPECT_EQ(Confirm(*leaf, "msrp.example"), 0);
  ASSERT_EQ(handler_.reports.size(), 1u);
  EXPECT_EQ(handler_.reports[0].flags, 32);
  ASSERT_EQ(qtx::utils::security::addKnownCertPEMForHost(pem.c_str(), static_cast<int>(pem.size()), "msrp.example"), 0);
  handler_.reports.clear();
  EXPECT_EQ(Confirm(*leaf, "msrp.example"), 1);
  ASSERT_EQ(handler_.reports.size(), 1u);
  EXPECT_EQ(handler_.reports[0].flags, 0);
}

TEST_F(SecurityTest, UntrustedIssuerFailsTheHandshake) {
  auto stranger = makeCert("stranger", "DNS:msrp.example", nullptr, -60, sip::test::kDay);
  EXPECT_EQ(Confirm(*stranger, "msrp.example"), -1);
}

TEST_F(SecurityTest, DomainContextTakesTheUserPairFirst) {
  auto user = Leaf("user", "DNS:user.example");
  auto domain = Leaf("domain", "DNS:domain.example");
  const sip::Data name("alice@example.test");
  ASSERT_TRUE(security_.addCertX509(sip::BaseSecurity::DomainCert, name, domain->certRef()));
  ASSERT_TRUE(security_.addPrivateKeyPKEY(sip::BaseSecurity::DomainPrivateKey, name, domain->keyRef()));
  // A user certificate without its key: the domain pair is used.
  ASSERT_TRUE(security_.addCertX509(sip::BaseSecurity::UserCert, name, user->certRef()));
  SSL_CTX* ctx = security_.createDomainCtx(TLS_method(), name, "", "", "");
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), domain->cert), 0);
  SSL_CTX_free(ctx);
  ASSERT_TRUE(security_.addPrivateKeyPKEY(sip::BaseSecurity::UserPrivateKey, name, user->keyRef()));
  ctx = security_.createDomainCtx(TLS_method(), name, "", "", "");
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), user->cert), 0);
  SSL_CTX_free(ctx);
  // Nothing stored under a name: the stack's exception.
  try {
    security_.createDomainCtx(TLS_method(), "nobody.example", "", "", "");
    ADD_FAILURE() << "no exception";
  } catch (const sip::BaseSecurity::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Could not find cert & key for nobody.example"), std::string::npos);
  }
  // An empty domain: a context without a certificate.
  ctx = security_.createDomainCtx(TLS_method(), "", "", "", "");
  EXPECT_EQ(SSL_CTX_get0_certificate(ctx), nullptr);
  SSL_CTX_free(ctx);
}

// A file that holds no certificate, and a certificate naming no domain, are refused and
// store nothing; a named one is stored under the name it gives.
TEST_F(SecurityTest, AddCertKeyPairRefusesGarbageAndNamelessCertificates) {
  const std::string path = ::testing::TempDir() + "security_test_pair.pem";
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  auto pemOf = [](const KeyCert& pair) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, pair.key, nullptr, nullptr, 0, nullptr, nullptr);
    char* d = nullptr;
    const long n = BIO_get_mem_data(b, &d);
    std::string text = pair.pem() + std::string(d, static_cast<size_t>(n));
    BIO_free(b);
    return text;
  };
  sip::Data name;
  write("\x30\x82garbage, neither PEM nor PKCS#12\n");
  EXPECT_EQ(security_.addCertKeyPair(sip::BaseSecurity::DomainCert, name, path.c_str(), nullptr), -2);
  EXPECT_EQ(security_.addCertKeyPair(sip::BaseSecurity::DomainCert, name, nullptr, nullptr), -2);
  EXPECT_TRUE(name.empty());
  write(pemOf(*Leaf("", nullptr)));
  EXPECT_EQ(security_.addCertKeyPair(sip::BaseSecurity::DomainCert, name, path.c_str(), nullptr), -2);
  EXPECT_TRUE(name.empty());
  EXPECT_FALSE(security_.hasCert(sip::BaseSecurity::DomainCert, sip::Data::Empty));
  write(pemOf(*Leaf("named", "DNS:named.example")));
  EXPECT_EQ(security_.addCertKeyPair(sip::BaseSecurity::DomainCert, name, path.c_str(), nullptr), 0);
  EXPECT_EQ(name, sip::Data("named.example"));
  EXPECT_TRUE(security_.hasCert(sip::BaseSecurity::DomainCert, name));
  std::remove(path.c_str());
}

// The system roots are read when the first TLS connection or domain context needs them, on
// the thread that makes it, not when the stack is made (a start that never speaks TLS never
// reads the bundle); what that connection or context then checks against holds them.
TEST(SecurityRoots, TheSystemBundleIsReadAtTheFirstTlsNeedNotWithTheStack) {
  auto ca = makeCert("Bundle CA", nullptr, nullptr, -60, sip::test::kDay, true);
  auto leaf = makeCert("leaf", "DNS:leaf.example", ca.get(), -60, sip::test::kDay);
  std::string path = peertest::TempPattern("security-bundle-");
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  const std::string pem = ca->pem();
  ASSERT_EQ(::write(fd, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
  ::close(fd);
  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string before = saved ? saved : "";
  ::setenv("SSL_CERT_FILE", path.c_str(), 1);

  for (const bool connection : {false, true}) {
    SCOPED_TRACE(connection ? "a TLS connection" : "a domain context");
    sip::SipStack stack(std::make_unique<qtx::Security>());
    auto& security = static_cast<qtx::Security&>(*stack.getSecurity());
    EXPECT_EQ(security.rootCertCount(), 0u);
    SSL_CTX* domainCtx = nullptr;
    X509_STORE* store = nullptr;
    if (connection) {
      SSL* ssl = SSL_new(security.GetSslContext());
      security.PrepareSsl(ssl, "leaf.example", false);
      store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
      SSL_free(ssl);
    } else {
      domainCtx = security.createDomainCtx(TLS_method(), "", "", "", "");
      store = SSL_CTX_get_cert_store(domainCtx);
    }
    EXPECT_EQ(security.rootCertCount(), 1u);
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(check, store, leaf->cert, nullptr), 1);
    EXPECT_EQ(X509_verify_cert(check), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(check));
    X509_STORE_CTX_free(check);
    if (domainCtx) SSL_CTX_free(domainCtx);
  }

  if (saved) {
    ::setenv("SSL_CERT_FILE", before.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  ::unlink(path.c_str());
}

}  // namespace
