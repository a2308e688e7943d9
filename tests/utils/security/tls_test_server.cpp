// TLS test server on loopback and the verifying client handshake.
#include "utils/security/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <stdexcept>

#include "sip/base/SendBio.h"
#include "utils/security/security.h"

namespace vorlan_test {
namespace {

void SetTimeouts(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

TlsTestServer::TlsTestServer(X509* cert, EVP_PKEY* key) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1)
    throw std::runtime_error("server context");
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 8) != 0)
    throw std::runtime_error("listen");
  socklen_t length = sizeof(addr);
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

TlsTestServer::~TlsTestServer() {
  stop_ = true;
  thread_.join();
  close(listenFd_);
  SSL_CTX_free(ctx_);
}

void TlsTestServer::Run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    SetTimeouts(fd);
    SSL* ssl = SSL_new(ctx_);
    BIO* bio = sip::newSendBio(fd, true);  // send(MSG_NOSIGNAL): a gone client is no SIGPIPE
    SSL_set_bio(ssl, bio, bio);
    if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
    close(fd);
  }
}

HandshakeOutcome Handshake(int port, const ClientOptions& options, X509* serverCert) {
  HandshakeOutcome outcome;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  for (X509* cert : options.trusted) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, qtx::utils::security::verifyCallback);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  SetTimeouts(fd);
  sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    SSL* ssl = SSL_new(ctx);
    BIO* bio = sip::newSendBio(fd, true);  // send(MSG_NOSIGNAL): a gone client is no SIGPIPE
    SSL_set_bio(ssl, bio, bio);
    if (!options.target.empty()) {
      qtx::utils::security::GetConnectionVerifyState(ssl)->target = options.target;
    }
    if (!options.checkHost.empty()) SSL_set1_host(ssl, options.checkHost.c_str());
    outcome.connected = SSL_connect(ssl) == 1;
    outcome.verifyResult = SSL_get_verify_result(ssl);
    auto* state = qtx::utils::security::GetConnectionVerifyState(ssl);
    outcome.errorFlags = state->errorFlags;
    outcome.openFlags = state->openFlags;
    outcome.leafStored = state->leafCertificate != nullptr;
    outcome.leafMatches =
        outcome.leafStored && X509_cmp(state->leafCertificate.get(), serverCert) == 0;
    if (outcome.connected) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ERR_clear_error();
  close(fd);
  SSL_CTX_free(ctx);
  return outcome;
}

}  // namespace vorlan_test
