// Loopback HTTP(S) test server and test PKI; see test_server.h.
#include "utils/http/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peer/temp_folder.h"
#include "sip/base/SendBio.h"

namespace vorlan_test {
namespace {

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // plain char above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string TrimSpaces(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  // The trailing set also holds CR, since getline splits the head at LF and leaves the CR behind:
  // " close\r" has a = 1 and b = 5 and becomes "close".
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

// One connection's byte stream, plain or TLS.
class Conn {
 public:
  // Owns neither argument; Serve frees the SSL object and closes the descriptor after the last use
  // of this object. A null ssl selects the plain socket calls.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  long Recv(char* buffer, size_t size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }
  bool Send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // One call may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // vanished client into an error return instead of a SIGPIPE that would end the test process.
      long n = ssl_ != nullptr ? SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent))
                               : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until `buffer` holds at least `size` bytes; false on close.
  bool Fill(std::string& buffer, size_t size) {
    char chunk[16384];
    // A read can bring more than was asked for. The surplus stays in the buffer, so callers cut
    // out their part by length.
    while (buffer.size() < size) {
      long n = Recv(chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until `buffer` contains `marker` (searching from `from`); position or npos.
  size_t FillUntil(std::string& buffer, const std::string& marker, size_t from = 0) {
    char chunk[16384];
    for (;;) {
      // Searches before it reads, so bytes already received never cause a blocking read, and
      // searches again from the same start each time, so a marker split over two reads is still
      // found.
      size_t pos = buffer.find(marker, from);
      if (pos != std::string::npos) return pos;
      long n = Recv(chunk, sizeof chunk);
      if (n <= 0) return std::string::npos;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

std::string HttpRequestSeen::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return std::string();
}

size_t HttpRequestSeen::HeaderCount(const std::string& name) const {
  size_t count = 0;
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) ++count;
  }
  return count;
}

HttpReply HttpReply::Make(int status, const std::string& reason, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::ostringstream out;
  out << "HTTP/1.1 " << status << " " << reason << "\r\n";
  for (const auto& [n, v] : headers) out << n << ": " << v << "\r\n";
  // Content-Length is taken from the body, so the headers passed in must not bring their own.
  // Serve handles a single request per connection, which is what Connection: close announces. A
  // body of "direct" gives a length of 6.
  out << "Content-Length: " << body.size() << "\r\nConnection: close\r\n\r\n" << body;
  return HttpReply{out.str()};
}

TestHttpServer::TestHttpServer(Handler handler, const std::string& certFile, const std::string& keyFile,
                               int maxTlsVersion)
    : handler_(std::move(handler)) {
  if (!certFile.empty()) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (maxTlsVersion != 0) {
      // Old versions need the lowest security level to be offered at all.
      SSL_CTX_set_security_level(tls_, 0);
      // Zero stands for the lowest version the library supports, so the range runs from there up
      // to maxTlsVersion.
      SSL_CTX_set_min_proto_version(tls_, 0);
      SSL_CTX_set_max_proto_version(tls_, maxTlsVersion);
      SSL_CTX_set_cipher_list(tls_, "DEFAULT:@SECLEVEL=0");
    }
    SSL_CTX_use_certificate_chain_file(tls_, certFile.c_str());
    SSL_CTX_use_PrivateKey_file(tls_, keyFile.c_str(), SSL_FILETYPE_PEM);
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so parallel test runs do not collide; getsockname
  // below finds out which one it was.
  address.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listenFd_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listening socket, the TLS context and the handler at
  // once.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::TestHttpServer(Handler handler, const std::string& address, int port) : handler_(std::move(handler)) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // The address family follows from which parse succeeds. If neither does, length stays 0, no
  // socket is made, and Listening() reports false.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  }
  if (length != 0) listenFd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (listenFd_ >= 0) {
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 socket from also claiming the IPv4 side of the port, so a second server can
    // take that.
    if (storage.ss_family == AF_INET6) ::setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
      ::listen(listenFd_, 64) == 0) {
    port_ = port;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  } else if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Marks the server as not listening, and also tells the destructor that there is no accept
    // thread to join.
    listenFd_ = -1;
  }
}

TestHttpServer::~TestHttpServer() {
  if (listenFd_ < 0) return;
  // Set before the shutdown that wakes the blocked accept, so the loop sees it on its next check.
  // After the join no connection can be added, and the lists below are complete.
  stop_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined after the lock is released: each Serve takes this mutex
    // when it finishes, so joining under it would deadlock. The shutdown of their sockets wakes
    // those still blocked in a read.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  // Freed after the joins, since the connection threads create their SSL objects from this
  // context.
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string TestHttpServer::BaseUrl() const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequestSeen> TestHttpServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t TestHttpServer::RequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool TestHttpServer::WaitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

void TestHttpServer::AcceptLoop() {
  while (!stop_) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because accept may have returned a client just as the destructor set the flag;
    // such a client is closed without being served.
    if (stop_) {
      ::close(fd);
      return;
    }
    // The descriptor is listed before its thread starts, under the same lock, so that finish finds
    // it there however quickly the connection ends.
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TestHttpServer::Serve(int fd) {
  SSL* ssl = nullptr;
  // Every connection ends so, a refused handshake too: its descriptor is closed and no
  // longer listed, rather than left open until the process ends.
  auto finish = [&] {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    // The lock is held over both the removal and the close. Otherwise the destructor could shut
    // down a descriptor number that has already been closed and given to something else.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = openFds_.begin(); it != openFds_.end(); ++it) {
      if (*it == fd) {
        openFds_.erase(it);
        break;
      }
    }
    ::close(fd);
  };
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    BIO* bio = sip::newSendBio(fd, true);  // send(MSG_NOSIGNAL): a gone client is no SIGPIPE
    // The SSL object takes over the BIO, used for both reading and writing, so SSL_free releases
    // it too.
    SSL_set_bio(ssl, bio, bio);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      // Cleared so that finish skips its TLS part: SSL_shutdown must not follow a failed
      // handshake, and the object has already been freed.
      ssl = nullptr;
      finish();
      return;
    }
  }
  Conn conn(fd, ssl);
  std::string buffer;
  size_t end = conn.FillUntil(buffer, "\r\n\r\n");
  if (end != std::string::npos) {
    HttpRequestSeen request;
    std::istringstream head(buffer.substr(0, end));
    std::string line;
    std::getline(head, line);
    std::istringstream requestLine(line);
    requestLine >> request.method >> request.target;
    while (std::getline(head, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      request.headers.emplace_back(TrimSpaces(line.substr(0, colon)), TrimSpaces(line.substr(colon + 1)));
    }
    // The read that found the end of the head may have brought body bytes along; they are kept,
    // and the 4 skips the blank line's marker.
    std::string rest = buffer.substr(end + 4);
    bool ok = true;
    // A client that sends this header holds its body back for the interim reply, so it must go out
    // before the body is read.
    if (Lower(request.Header("Expect")) == "100-continue") ok = conn.Send("HTTP/1.1 100 Continue\r\n\r\n");
    if (ok && !request.Header("Content-Length").empty()) {
      size_t length = std::stoul(request.Header("Content-Length"));
      ok = conn.Fill(rest, length);
      request.body = rest.substr(0, length);
    } else if (ok && Lower(request.Header("Transfer-Encoding")) == "chunked") {
      // pos is the start of the next size line. For "5", "hello", "0" and an empty line, each
      // ended by CRLF, the first eol is 1, so 1+2+5+2 = 10 bytes are needed and pos becomes 10;
      // then eol is 11, the size is 0, and the loop ends after 15 bytes.
      size_t pos = 0;
      for (;;) {
        size_t eol = conn.FillUntil(rest, "\r\n", pos);
        if (eol == std::string::npos) {
          ok = false;
          break;
        }
        // Chunk sizes are hexadecimal, and parsing stops at the first other character, so an
        // extension after a semicolon is ignored.
        size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
        if (!conn.Fill(rest, eol + 2 + size + 2)) {
          ok = false;
          break;
        }
        request.body += rest.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
        if (size == 0) break;
      }
    }
    if (ok) {
      // Called without the lock on the connection's own thread: a handler may query the server,
      // which does not yet count this request, but handlers of several connections can run at
      // once.
      HttpReply reply = handler_(request);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the reply goes out, so a test that has its response also finds the
        // request in the list.
        requests_.push_back(request);
      }
      changed_.notify_all();
      conn.Send(reply.raw);
    }
  }
  finish();
}

TestPki::TestPki() {
  dir = peertest::MakeTempFolder("vorlan-http-pki");
  // Leaves ok false and the paths empty, so tests must check ok before using the files.
  if (dir.empty()) return;
  caCert = dir + "/ca.pem";
  leafCert = dir + "/leaf.pem";
  leafKey = dir + "/leaf.key";
  const std::string d = dir;
  const std::string script =
      "cd " + d +
      " && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj '/CN=Vorlan Test CA' >/dev/null 2>&1 && "
      "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=127.0.0.1' "
      ">/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
      "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 "
      "-extfile ext.cnf >/dev/null 2>&1";
  ok = std::system(script.c_str()) == 0;
}

TestPki::~TestPki() {
  if (!dir.empty()) {
    std::error_code ignored;
    // The overload with an error code is used since an exception must not leave a destructor.
    std::filesystem::remove_all(dir, ignored);
  }
}

std::string TestPki::ReadLeafPem() const {
  std::ifstream in(leafCert);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so it runs at least once even with a timeout of 0.
  // It is polled on the caller's thread every 2 ms and has to do its own locking.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vorlan_test
