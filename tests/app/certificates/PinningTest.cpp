// Pinning of an accepted exception, through the engine's own verification: a TLS server of
// the test's own on 127.0.0.1 presents a certificate, the client verifies it with the
// engine's verify callback. The self-signed certificate (with CA rights) that the user
// accepted passes; a certificate for another name signed by its key does not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "app/certificates/CertExceptionStore.h"
#include "app/certificates/SecureCertificateErrorData.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/LibraryWrapper.h"
#include "sip/stack/test_certs.h"
#include "utils/security/security.h"

namespace {

void SetTimeouts(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// One handshake against a server on 127.0.0.1 presenting leaf (and chain): true when the
// client, verifying with the engine's callback, completed it.
bool HandshakeAccepted(const sip::test::KeyCert& leaf, X509* chain) {
  // The server's close alert can meet a client that refused the certificate and went: the
  // program ignores SIGPIPE from its start, and so does this test.
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return false;
  }
  SetTimeouts(listener);
  std::thread server([&] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, leaf.cert);
    SSL_CTX_use_PrivateKey(ctx, leaf.key);
    if (chain) {
      X509_up_ref(chain);
      SSL_CTX_add_extra_chain_cert(ctx, chain);
    }
    const int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      SetTimeouts(fd);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      SSL_accept(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(fd);
    }
    SSL_CTX_free(ctx);
  });
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &qtx::utils::security::verifyCallback);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  SetTimeouts(fd);
  bool accepted = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    accepted = SSL_connect(ssl) == 1;
    SSL_free(ssl);
  }
  close(fd);
  server.join();
  close(listener);
  SSL_CTX_free(ctx);
  return accepted;
}

struct EngineProcessor : ICertificateProcessor {
  int AddCertificateErrorHandler(ICertificateErrorHandler*) override { return 0; }
  int RemoveCertificateErrorHandler(ICertificateErrorHandler*) override { return 0; }
  bool AddKnownCertificate(const char* pem, int32_t length) override {
    return XWrapperImp::Engine().AddKnownCertificateDirect(pem, length) != 0;
  }
  bool AddAcceptedCertificate(const char* pem, int32_t length, int32_t mask, const char* host) override {
    return XWrapperImp::Engine().AddAcceptedCertificate(pem, length, mask, host) != 0;
  }
};

TEST(CertificatePinningTest, AnAcceptedCertificateVouchesForNoOther) {
  const char* old = getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  const std::string data = ::testing::TempDir() + "pinning-data";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  XWrapperImp::IPhoneHandler phone;
  {
    CLibraryWrapper wrapper(phone, nullptr);
    ASSERT_EQ(XWrapperImp::CreateHandleRegistry(0, nullptr, 0), 0);
    const auto accepted = sip::test::makeCert("sip.test", "DNS:sip.test", nullptr, -60, 3600, true);
    const auto other = sip::test::makeCert("other.test", "DNS:other.test", accepted.get(), -60, 3600);
    EXPECT_FALSE(HandshakeAccepted(*accepted, nullptr));  // not yet accepted

    EngineProcessor processor;
    CCertExceptionStore store(&processor);
    const std::string pem = accepted->pem();
    // What the engine asks about it: its issuer (1), and a key usage that allows no server
    // (2: signing certificates only).
    const CSecureCertificateErrorData error =
        MakeCertificateErrorData(1 | 2, "CN=sip.test", "CN=sip.test", "", "", "sip.test", "sip.test", pem.c_str(), pem.size());
    store.OnCertificateError(error);
    store.AddCertificate(error);

    EXPECT_TRUE(HandshakeAccepted(*accepted, nullptr));
    EXPECT_FALSE(HandshakeAccepted(*other, nullptr));
    EXPECT_FALSE(HandshakeAccepted(*other, accepted->cert));
    XWrapperImp::DeleteHandleRegistry();
  }
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
