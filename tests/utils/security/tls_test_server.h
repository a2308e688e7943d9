// A TLS server on 127.0.0.1 (ephemeral port) for the verification tests, and a client
// handshake that installs the engine's verification callback. Test-only.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vorlan_test {

// Serves handshakes with one certificate until destroyed; each connection is closed right
// after its handshake.
class TlsTestServer {
 public:
  TlsTestServer(X509* cert, EVP_PKEY* key);
  ~TlsTestServer();
  int port() const { return port_; }

 private:
  void Run();

  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ClientOptions {
  std::vector<X509*> trusted;  // certificates put into the client's own store
  std::string target;          // ConnectionVerifyState::target, when not empty
  std::string checkHost;       // OpenSSL's own host check (SSL_set1_host), when not empty
};

struct HandshakeOutcome {
  bool connected = false;
  int errorFlags = 0;
  int openFlags = 0;  // the faults no platform trust or acceptance covered
  long verifyResult = -1;
  bool leafStored = false;
  bool leafMatches = false;  // the stored leaf equals the server's certificate
};

HandshakeOutcome Handshake(int port, const ClientOptions& options, X509* serverCert);

}  // namespace vorlan_test
