// A small HTTP/1.1 server for the HTTP tests: listens on 127.0.0.1 at an ephemeral port,
// plain or TLS, one thread per connection, and answers every request through a handler the
// test gives. Records every request it reads so tests can check the bytes sent.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorlan_test {

struct HttpRequestSeen {
  std::string method;
  std::string target;  // as on the request line (absolute when sent to a proxy)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (ignoring case); empty when absent.
  std::string Header(const std::string& name) const;
  size_t HeaderCount(const std::string& name) const;
};

// The raw bytes sent back; Make builds an ordinary response that closes the connection.
struct HttpReply {
  std::string raw;
  static HttpReply Make(int status, const std::string& reason, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers = {});
};

class TestHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;

  // certFile/keyFile set: TLS; maxTlsVersion (TLS1_1_VERSION, say) restricts it to that
  // version and older, 0: what OpenSSL offers.
  explicit TestHttpServer(Handler handler, const std::string& certFile = std::string(),
                          const std::string& keyFile = std::string(), int maxTlsVersion = 0);
  // Plain HTTP on a fixed numeric address ("127.0.0.1", "::1") and port, for a stand-in of a
  // service the code under test finds at its fixed place (in a network namespace of the
  // test's own). Listening() tells whether the bind succeeded.
  TestHttpServer(Handler handler, const std::string& address, int port);
  ~TestHttpServer();

  bool Listening() const { return listenFd_ >= 0 && port_ != 0; }

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string BaseUrl() const;
  std::vector<HttpRequestSeen> Requests();
  size_t RequestCount();
  // Waits at most timeoutMs for `count` requests.
  bool WaitForRequests(size_t count, int timeoutMs);

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HttpRequestSeen> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> openFds_;
};

// A test CA and a leaf for 127.0.0.1 / localhost made with the openssl tool in a fresh
// temporary folder; removed by the destructor.
struct TestPki {
  TestPki();
  ~TestPki();
  bool ok = false;
  std::string dir;
  std::string caCert;
  std::string leafCert;
  std::string leafKey;
  std::string ReadLeafPem() const;
};

// Waits (bounded) until pred holds; true when it did.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

}  // namespace vorlan_test
