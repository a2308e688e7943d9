// The KnownCerts store from several threads, bad certificate input, the system roots and the
// OpenSSL error-stack helpers.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "utils/base/logger.h"
#include "utils/security/known_certs_store.h"
#include "utils/security/security.h"
#include "utils/security/test_pki.h"

namespace qtx::utils::security {
namespace {

class LogCapture {
 public:
  LogCapture() {
    logger::SetLogHandler([this](logger::Level level, const char*, const char*, int, const char* text) {
      lines.push_back(std::to_string(level) + " " + text);
    });
  }
  ~LogCapture() { logger::SetLogHandler(nullptr); }
  std::vector<std::string> lines;
};

vorlan_test::Cert SelfSigned(EVP_PKEY* key, const std::string& name, long serial) {
  vorlan_test::CertSpec spec;
  spec.commonName = name;
  spec.serial = serial;
  return vorlan_test::MakeCert(spec, key, nullptr, key);
}

TEST(KnownCerts, RejectsUnreadableInputAndLogsOpenSslErrors) {
  LogCapture capture;
  const char garbage[] = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(-2, addKnownCertPEM(garbage, sizeof(garbage) - 1));
  EXPECT_EQ(-2, addKnownCertPEM(nullptr, 10));
  const unsigned char der[] = {0x30, 0x03, 0x02, 0x01};
  EXPECT_EQ(-2, addKnownCertDER(der, sizeof(der)));
  ASSERT_FALSE(capture.lines.empty());
  EXPECT_EQ("2 addKnownCertPEM: can't read X.509 cert data", capture.lines.front());
  bool sawDump = false, sawDer = false;
  for (const std::string& line : capture.lines) {
    sawDump |= line.rfind("2 dumpSslErrors: ", 0) == 0;
    sawDer |= line == "2 addKnownCertDER: can't read X.509 cert data";
  }
  EXPECT_TRUE(sawDump);
  EXPECT_TRUE(sawDer);
  EXPECT_EQ(0u, ERR_peek_error()) << "the error queue is left empty";
}

TEST(KnownCerts, PemWithoutTerminatorAndDuplicates) {
  vorlan_test::Key key = vorlan_test::MakeEcKey();
  vorlan_test::Cert cert = SelfSigned(key.get(), "dup", 9001);
  std::string pem = vorlan_test::CertPem(cert.get());
  // The text is read from its given length only: bytes after it are not part of it.
  std::string padded = pem + "trailing junk without NUL";
  EXPECT_FALSE(IsKnownCertificate(cert.get()));
  EXPECT_EQ(0, addKnownCertPEM(padded.data(), static_cast<int>(pem.size())));
  EXPECT_EQ(0, addKnownCertPEM(pem.data(), static_cast<int>(pem.size())));
  EXPECT_TRUE(IsKnownCertificate(cert.get()));
  vorlan_test::Cert other = SelfSigned(key.get(), "dup", 9002);
  EXPECT_FALSE(IsKnownCertificate(other.get()));
  EXPECT_FALSE(CheckCertException(nullptr));
}

// A certificate known for its chain stands for no host; one accepted for a host stands for
// that host alone (letter case aside), and a later plain addition takes none of it away.
TEST(KnownCerts, AcceptedForAHostStandsForThatHostOnly) {
  vorlan_test::Key key = vorlan_test::MakeEcKey();
  vorlan_test::Cert cert = SelfSigned(key.get(), "other.example", 9101);
  const std::string pem = vorlan_test::CertPem(cert.get());
  const int length = static_cast<int>(pem.size());
  EXPECT_EQ(0, addKnownCertPEM(pem.data(), length));
  EXPECT_TRUE(IsKnownCertificate(cert.get()));
  EXPECT_FALSE(IsKnownCertificateForHost(cert.get(), "127.0.0.1"));
  EXPECT_EQ(0, addKnownCertPEMForHost(pem.data(), length, "Sip.Example"));
  EXPECT_EQ(0, addKnownCertPEM(pem.data(), length));
  const struct {
    const char* host;
    bool accepted;
  } rows[] = {{"sip.example", true}, {"SIP.EXAMPLE", true}, {"other.example", false},
              {"sip.example.", false}, {"127.0.0.1", false}, {"", false}};
  for (const auto& row : rows) EXPECT_EQ(IsKnownCertificateForHost(cert.get(), row.host), row.accepted) << row.host;
  vorlan_test::Cert other = SelfSigned(key.get(), "other.example", 9102);
  EXPECT_FALSE(IsKnownCertificateForHost(other.get(), "sip.example"));
  EXPECT_EQ(-1, addKnownCertPEMForHost(pem.data(), length, ""));
  EXPECT_EQ(-1, addKnownCertPEMForHost(pem.data(), length, nullptr));
  EXPECT_EQ(-2, addKnownCertPEMForHost("junk", 4, "sip.example"));
}

// Additions from the application thread while handshake threads look up.
TEST(KnownCerts, ConcurrentAddAndLookup) {
  vorlan_test::Key key = vorlan_test::MakeEcKey();
  std::vector<std::vector<unsigned char>> ders;
  std::vector<vorlan_test::Cert> certs;
  for (long i = 0; i < 16; ++i) {
    certs.push_back(SelfSigned(key.get(), "concurrent", 7000 + i));
    ders.push_back(vorlan_test::CertDer(certs.back().get()));
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        for (auto& c : certs) (void)IsKnownCertificate(c.get());
      }
    });
  }
  std::thread writer([&] {
    for (auto& der : ders) EXPECT_EQ(0, addKnownCertDER(der.data(), static_cast<int>(der.size())));
  });
  writer.join();
  done = true;
  for (auto& t : readers) t.join();
  for (auto& c : certs) EXPECT_TRUE(IsKnownCertificate(c.get()));
}

TEST(SystemRoots, LoadsEachRootOnceAndLogsTheCount) {
  vorlan_test::ScratchDir dir;
  vorlan_test::Key key = vorlan_test::MakeEcKey();
  vorlan_test::Cert a = SelfSigned(key.get(), "Root A", 1);
  vorlan_test::Cert b = SelfSigned(key.get(), "Root B", 2);
  std::string bundle = dir.Write("bundle.pem", vorlan_test::CertPem(a.get()) +
                                                   vorlan_test::CertPem(b.get()));
  const char* old = std::getenv("SSL_CERT_FILE");
  std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);

  {
    LogCapture capture;
    std::vector<std::string> names;
    ForEachSystemRootCertificate([&](const qtx::platform::trust::RootCertificate& root) {
      names.push_back(root.commonName);
    });
    EXPECT_EQ((std::vector<std::string>{"Root A", "Root B"}), names);
    EXPECT_EQ((std::vector<std::string>{"5 Subject: Root A", "5 Subject: Root B",
                                        "4 Loaded 2 certificates from root certificate store"}),
              capture.lines);
  }

  X509_STORE* store = X509_STORE_new();
  LoadSystemCertificates(store);
  LoadSystemCertificates(store);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  EXPECT_EQ(2, sk_X509_OBJECT_num(objects));
  X509_STORE_free(store);

  setenv("SSL_CERT_FILE", (dir.path() + "/missing.pem").c_str(), 1);
  {
    LogCapture capture;
    int calls = 0;
    ForEachSystemRootCertificate([&](const qtx::platform::trust::RootCertificate&) { ++calls; });
    EXPECT_EQ(0, calls);
    EXPECT_EQ(std::vector<std::string>{"2 Error opening system root certificate store"},
              capture.lines);
  }
  if (old) setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
}

TEST(SslErrorStackTest, DrainsTheQueueAndPrints) {
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf("nothing", -1);
  EXPECT_EQ(nullptr, PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  SslErrorStack stack;
  ASSERT_FALSE(stack.Empty());
  EXPECT_EQ(0u, ERR_peek_error());
  unsigned long code = stack.Codes().front();
  EXPECT_EQ(ERR_LIB_PEM, SslErrorLibrary(code));
  EXPECT_EQ(PEM_R_NO_START_LINE, SslErrorReason(code));
  EXPECT_EQ("SSL Error Stack:\n    " + SslErrorString(code), stack.ToString());
  EXPECT_EQ("SSL Error Stack:\n", SslErrorStack().ToString());
}

}  // namespace
}  // namespace qtx::utils::security
