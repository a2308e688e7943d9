// System trust on Linux: root enumeration and server-certificate evaluation against a CA
// bundle made at set-up and named by $SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/trust/root_certificates.h"
#include "utils/security/test_pki.h"

namespace qtx::platform::trust {
namespace {

class SystemTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("SSL_CERT_FILE");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    caKey_ = vorlan_test::MakeEcKey();
    vorlan_test::CertSpec spec;
    spec.commonName = "Trust Test Root";
    spec.isCa = true;
    ca_ = vorlan_test::MakeCert(spec, caKey_.get(), nullptr, caKey_.get());
    spec.commonName = "";
    spec.serial = 2;
    noNameCa_ = vorlan_test::MakeCert(spec, caKey_.get(), nullptr, caKey_.get());
    bundle_ = dir_.Write("bundle.pem", vorlan_test::CertPem(ca_.get()) +
                                           vorlan_test::CertPem(noNameCa_.get()));
    setenv("SSL_CERT_FILE", bundle_.c_str(), 1);
    leafKey_ = vorlan_test::MakeEcKey();
  }
  void TearDown() override {
    if (hadOld_) setenv("SSL_CERT_FILE", old_.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }

  std::vector<unsigned char> Leaf(long notAfter = 86400, X509* issuer = nullptr) {
    vorlan_test::CertSpec spec;
    spec.commonName = "sip.example.com";
    spec.dnsNames = {"sip.example.com", "*.pbx.example.com"};
    spec.ipAddresses = {"192.0.2.7"};
    spec.serial = 10;
    if (notAfter < 0) spec.notBeforeOffset = notAfter - 86400;
    spec.notAfterOffset = notAfter;
    vorlan_test::Cert leaf = issuer ? vorlan_test::MakeCert(spec, leafKey_.get(), issuer, caKey_.get())
                                    : vorlan_test::MakeCert(spec, leafKey_.get(), ca_.get(), caKey_.get());
    return vorlan_test::CertDer(leaf.get());
  }

  vorlan_test::ScratchDir dir_;
  vorlan_test::Key caKey_;
  vorlan_test::Key leafKey_;
  vorlan_test::Cert ca_;
  vorlan_test::Cert noNameCa_;
  std::string bundle_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(SystemTrust, EnumeratesTheBundleInOrder) {
  EXPECT_EQ(bundle_, SystemBundlePath());
  std::vector<RootCertificate> roots;
  ASSERT_EQ(0, ForEachRootCertificate([&](const RootCertificate& r) { roots.push_back(r); }));
  ASSERT_EQ(2u, roots.size());
  EXPECT_TRUE(roots[0].hasCommonName);
  EXPECT_EQ("Trust Test Root", roots[0].commonName);
  EXPECT_EQ(vorlan_test::CertDer(ca_.get()), roots[0].der);
  EXPECT_FALSE(roots[1].hasCommonName);

  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ("/etc/ssl/certs/ca-certificates.crt", SystemBundlePath());
  setenv("SSL_CERT_FILE", (dir_.path() + "/missing.pem").c_str(), 1);
  EXPECT_EQ(-2, ForEachRootCertificate([](const RootCertificate&) {}));
  setenv("SSL_CERT_FILE", dir_.Write("empty.pem", "no certificates here\n").c_str(), 1);
  EXPECT_EQ(-2, ForEachRootCertificate([](const RootCertificate&) {}));
}

// The parsed bundle is kept between calls: a bundle rewritten in place (same path, same
// inode) must still be read again, for enumeration and for trust alike.
TEST_F(SystemTrust, ABundleRewrittenInPlaceIsReadAgain) {
  auto count = [] {
    size_t n = 0;
    EXPECT_EQ(0, ForEachRootCertificate([&](const RootCertificate&) { ++n; }));
    return n;
  };
  auto trusted = [this] {
    const std::vector<unsigned char> leaf = Leaf();
    bool verdict = false;
    EXPECT_EQ(0, EvaluateServerTrust(leaf.data(), leaf.size(), "sip.example.com", &verdict));
    return verdict;
  };
  EXPECT_EQ(2u, count());
  EXPECT_EQ(2u, count());
  EXPECT_TRUE(trusted());

  ASSERT_EQ(bundle_, dir_.Write("bundle.pem", vorlan_test::CertPem(noNameCa_.get())));
  EXPECT_EQ(1u, count());
  EXPECT_FALSE(trusted()) << "the leaf's issuer left the bundle";

  ASSERT_EQ(bundle_, dir_.Write("bundle.pem", vorlan_test::CertPem(noNameCa_.get()) +
                                                  vorlan_test::CertPem(ca_.get())));
  EXPECT_EQ(2u, count());
  EXPECT_TRUE(trusted());
}

TEST_F(SystemTrust, EvaluatesServerCertificatesForHostNames) {
  std::vector<unsigned char> good = Leaf();
  std::vector<unsigned char> expired = Leaf(-3600);
  vorlan_test::Key strangerKey = vorlan_test::MakeEcKey();
  vorlan_test::CertSpec strangerSpec;
  strangerSpec.commonName = "Stranger Root";
  strangerSpec.isCa = true;
  vorlan_test::Cert stranger =
      vorlan_test::MakeCert(strangerSpec, strangerKey.get(), nullptr, strangerKey.get());
  vorlan_test::CertSpec otherSpec;
  otherSpec.dnsNames = {"sip.example.com"};
  vorlan_test::Cert foreign =
      vorlan_test::MakeCert(otherSpec, leafKey_.get(), stranger.get(), strangerKey.get());
  std::vector<unsigned char> foreignDer = vorlan_test::CertDer(foreign.get());

  const struct {
    const char* name;
    const std::vector<unsigned char>* der;
    std::string host;
    bool trusted;
  } cases[] = {
      {"matching name", &good, "sip.example.com", true},
      {"name ignoring case", &good, "SIP.Example.COM", true},
      {"wildcard", &good, "a.pbx.example.com", true},
      {"wildcard covers one label only", &good, "a.b.pbx.example.com", false},
      {"matching address", &good, "192.0.2.7", true},
      {"other address", &good, "192.0.2.8", false},
      {"other name", &good, "evil.example.net", false},
      {"no host name: chain only", &good, "", true},
      {"expired", &expired, "sip.example.com", false},
      {"issuer not in the bundle", &foreignDer, "sip.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool trusted = !c.trusted;
    ASSERT_EQ(0, EvaluateServerTrust(c.der->data(), c.der->size(), c.host, &trusted));
    EXPECT_EQ(c.trusted, trusted);
  }

  const unsigned char garbage[] = {0x30, 0x82, 0x01};
  bool trusted = false;
  EXPECT_EQ(-2, EvaluateServerTrust(garbage, sizeof(garbage), "sip.example.com", &trusted));
  EXPECT_EQ(-2, EvaluateServerTrust(nullptr, 0, "sip.example.com", &trusted));
  setenv("SSL_CERT_FILE", (dir_.path() + "/missing.pem").c_str(), 1);
  EXPECT_EQ(-2, EvaluateServerTrust(good.data(), good.size(), "sip.example.com", &trusted));
}

}  // namespace
}  // namespace qtx::platform::trust
