// A registrar and texting peer of the rows' own on loopback (or another IPv4 address of the
// namespace it is made in), UDP and TCP on one port and, when asked for, TLS on another (a
// certificate for its address signed by a CA made here), as the account's server and outbound
// proxy or as a peer behind a proxy: every REGISTER is bound (200, its Contact and expiry given
// back), every MESSAGE that reaches it is kept once per Call-ID and CSeq with its body and
// answered 200, at once or, while held, when released; anything else gets 405. Silenced,
// it is a server gone: nothing is answered any more, and its connections and ports close;
// hung, it drops every connection and answers nothing more, though it still takes them.
// Reset, it drops every connection (RST) and serves on; dropping, it resets the connection of
// every MESSAGE it gets instead of answering it; refusing, it answers every REGISTER with a
// failure of its own; merging, it answers a MESSAGE it has already taken that comes again on
// another branch (the same Call-ID and CSeq) 482, as RFC 3261 §8.2.2.2 merges a request. It
// serves on a thread of its own, which does all the socket and TLS work; the rest is for the
// test thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sip/stack/test_certs.h"

namespace headless {

class TextPeer {
 public:
  struct Message {
    std::string callId;
    long cseq = 0;
    std::string body;
  };

  explicit TextPeer(bool tls = false, const std::string& address = "127.0.0.1") : address_(address) {
    if (::inet_pton(AF_INET, address_.c_str(), &bound_) != 1 || (tls && !MakeTls())) return;
    for (int attempt = 0; attempt < 20 && !ok_; ++attempt) ok_ = Bind(tls);
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~TextPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Connection& c : connections_) Close(c, false);
    for (int fd : {listener_, tlsListener_, udp_})
      if (fd >= 0) ::close(fd);
    SSL_CTX_free(context_);
  }
  TextPeer(const TextPeer&) = delete;
  TextPeer& operator=(const TextPeer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  // The PEM of the CA that signed the TLS certificate.
  const std::string& caPem() const { return caPem_; }
  // While held, MESSAGEs are kept unanswered; released, each held one is answered 200 (by the
  // serving thread, before this returns).
  void Hold(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    if (!held) RunOnServer(release_);
  }
  void Silence() { silenced_ = true; }
  // A server that hangs: every connection is reset, and it still takes new ones (TLS
  // handshakes too) but answers nothing on any transport. Returns once they are closed.
  void Hang() {
    hung_ = true;
    Reset();
  }
  // Every connection is reset (RST, no TLS close) before this returns, the held MESSAGEs on
  // them gone with them; the ports stay open and every later request is served.
  void Reset() { RunOnServer(reset_); }
  // While dropping, a MESSAGE that comes over a connection is kept and its connection reset,
  // unanswered.
  void Drop(bool dropping) { dropping_ = dropping; }
  // Every later REGISTER is refused with code (0: bound again).
  void RefuseRegistrations(int code) { refusal_ = code; }
  void Merge(bool merging) { merging_ = merging; }
  // Every MESSAGE that reached it, once each, in the order they came.
  std::vector<Message> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // How many of them wait for their answer (held).
  size_t Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  // How many of the requests it got carry the text (one per Call-ID and CSeq).
  int Copies(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(messages_.begin(), messages_.end(), [&](const Message& m) { return m.body == text; }));
  }
  // How many times the MESSAGE with the text came, each on a branch of its own (a
  // retransmission is none): once per request it is part of.
  int Arrivals(const std::string& text) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Message& m : messages_)
      if (m.body == text) n += static_cast<int>(branches_[m.callId + " " + std::to_string(m.cseq)].size());
    return n;
  }
  int Registers() {
    std::lock_guard lock(mutex_);
    return registers_;
  }
  int Resets() { return resetConnections_; }

 private:
  struct Connection {
    int fd;
    std::string buffer;
    SSL* ssl = nullptr;  // over TLS
    bool handshaken = true;
  };
  struct Held {
    std::string request;
    int fd;  // the connection it came on; -1 over UDP
    sockaddr_in from;
  };
  // A piece of work the test thread asks of the serving thread, and waits for.
  struct Ask {
    std::atomic<int> asked{0};
    std::atomic<int> done{0};
  };

  void RunOnServer(Ask& ask) {
    const int mine = ++ask.asked;
    while (ask.done < mine && ok_) ::poll(nullptr, 0, 5);
  }
  // True, once, when the test thread asked for it.
  static bool Asked(Ask& ask) { return ask.done < ask.asked; }
  static void Done(Ask& ask) { ask.done = ask.asked.load(); }

  bool MakeTls() {
    const auto ca = sip::test::makeCert("Text peer CA", nullptr, nullptr, -sip::test::kDay, sip::test::kDay, true);
    const auto server =
        sip::test::makeCert(address_.c_str(), ("IP:" + address_).c_str(), ca.get(), -sip::test::kDay, sip::test::kDay);
    caPem_ = ca->pem();
    context_ = SSL_CTX_new(TLS_server_method());
    return context_ != nullptr && SSL_CTX_use_certificate(context_, server->cert) == 1 &&
           SSL_CTX_use_PrivateKey(context_, server->key) == 1;
  }

  static int Listen(sockaddr_in& a) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      return fd;
    ::close(fd);
    return -1;
  }

  bool Bind(bool tls) {
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = bound_;
    socklen_t length = sizeof a;
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &length) == 0 && (listener_ = Listen(a)) >= 0) {
      port_ = ntohs(a.sin_port);
      sockaddr_in t{};
      t.sin_family = AF_INET;
      t.sin_addr = bound_;
      if (!tls || (tlsListener_ = Listen(t)) >= 0) {
        tlsPort_ = tls ? ntohs(t.sin_port) : 0;
        return true;
      }
    }
    for (int* fd : {&udp_, &listener_})
      if (*fd >= 0) ::close(*fd);
    udp_ = listener_ = -1;
    return false;
  }

  // The value of the first header of the name (or its compact form), "" without one.
  static std::string Header(const std::string& message, const std::string& name, const std::string& compact) {
    const size_t end = message.find("\r\n\r\n");
    size_t at = message.find("\r\n");
    while (at != std::string::npos && at < end) {
      const size_t next = message.find("\r\n", at + 2);
      const std::string line = message.substr(at + 2, next - at - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key == name || key == compact) {
          const size_t value = line.find_first_not_of(" \t", colon + 1);
          return value == std::string::npos ? "" : line.substr(value);
        }
      }
      at = next;
    }
    return "";
  }
  // Every line of the header (or its compact form), as written.
  static std::string Lines(const std::string& message, const std::string& name, const std::string& compact) {
    std::string lines;
    const size_t end = message.find("\r\n\r\n");
    for (size_t at = message.find("\r\n"); at != std::string::npos && at < end;) {
      const size_t next = message.find("\r\n", at + 2);
      const std::string line = message.substr(at + 2, next - at - 2);
      std::string key = line.substr(0, line.find(':'));
      key.erase(key.find_last_not_of(" \t") + 1);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      if (key == name || key == compact) lines += line + "\r\n";
      at = next;
    }
    return lines;
  }

  Connection* ConnectionOf(int fd) {
    for (Connection& c : connections_)
      if (c.fd == fd) return &c;
    return nullptr;
  }

  // Serving thread, lock held.
  void Reply(const std::string& request, int fd, const sockaddr_in& from, int code, const char* reason,
             const std::string& extra = "") {
    if (silenced_) return;
    std::string to = Header(request, "to", "t");
    if (to.find(";tag=") == std::string::npos) to += ";tag=peer";
    const std::string response =
        "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n" + Lines(request, "via", "v") +
        "From: " + Header(request, "from", "f") + "\r\nTo: " + to + "\r\nCall-ID: " + Header(request, "call-id", "i") +
        "\r\nCSeq: " + Header(request, "cseq", "") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    if (fd < 0) {
      ::sendto(udp_, response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      return;
    }
    Connection* c = ConnectionOf(fd);
    if (c == nullptr) return;
    if (c->ssl == nullptr) {
      ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      return;
    }
    // A few hundred bytes: the socket's buffer takes them, but a write may still want a read
    // of the session's first.
    for (int tries = 0; tries < 100 && SSL_write(c->ssl, response.data(), static_cast<int>(response.size())) <= 0;
         ++tries) {
      const int error = SSL_get_error(c->ssl, -1);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return;
      pollfd wait{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      ::poll(&wait, 1, 10);
    }
  }

  // Serving thread.
  void Handle(const std::string& request, int fd, const sockaddr_in& from) {
    if (request.rfind("SIP/2.0", 0) == 0 || hung_) return;
    const std::string method = request.substr(0, request.find(' '));
    std::lock_guard lock(mutex_);
    if (method == "REGISTER") {
      ++registers_;
      if (const int code = refusal_) {
        const char* reason = code == 403 ? "Forbidden" : code == 404 ? "Not Found" : code == 503 ? "Service Unavailable"
                                                                                                  : "Server Internal Error";
        Reply(request, fd, from, code, reason);
        return;
      }
      const std::string expires = Header(request, "expires", "");
      const std::string contact = Header(request, "contact", "m");
      const bool removal = expires == "0" || contact.find("expires=0") != std::string::npos || contact == "*";
      Reply(request, fd, from, 200, "OK",
            removal ? "" : "Contact: " + contact + "\r\nExpires: " + (expires.empty() ? "3600" : expires) + "\r\n");
      return;
    }
    if (method != "MESSAGE") {
      if (method != "ACK") Reply(request, fd, from, 405, "Method Not Allowed");
      return;
    }
    const std::string callId = Header(request, "call-id", "i");
    const long cseq = std::atol(Header(request, "cseq", "").c_str());
    const std::string key = callId + " " + std::to_string(cseq);
    const std::string via = Header(request, "via", "v");
    const size_t branch = via.find(";branch=");
    const bool again = !branches_[key].insert(branch == std::string::npos ? via : via.substr(branch + 8)).second;
    const size_t head = request.find("\r\n\r\n");
    const bool first = seen_.insert(key).second;
    if (first) messages_.push_back({callId, cseq, head == std::string::npos ? "" : request.substr(head + 4)});
    const bool held = std::any_of(waiting_.begin(), waiting_.end(), [&](const Held& w) {
      return Header(w.request, "call-id", "i") + " " + std::to_string(std::atol(Header(w.request, "cseq", "").c_str())) ==
             key;
    });
    if (held) return;  // a retransmission of one held
    if (merging_ && !first && !again) {
      Reply(request, fd, from, 482, "Loop Detected");
      return;
    }
    // A copy on another branch of one whose answer never went is taken as the first was.
    if (dropping_ && fd >= 0 && !again) {
      dropped_.insert(fd);
      return;
    }
    if (held_ && answered_.count(key) == 0) {
      waiting_.push_back({request, fd, from});
      return;
    }
    answered_.insert(key);
    Reply(request, fd, from, 200, "OK");
  }

  // One whole message from the front of a stream buffer, or "" while it is incomplete.
  static std::string TakeMessage(std::string& buffer) {
    while (buffer.rfind("\r\n", 0) == 0) buffer.erase(0, 2);  // keep-alives
    const size_t head = buffer.find("\r\n\r\n");
    if (head == std::string::npos) return "";
    const std::string length = Header(buffer.substr(0, head + 4), "content-length", "l");
    const size_t total = head + 4 + static_cast<size_t>(std::atol(length.c_str()));
    if (buffer.size() < total) return "";
    std::string message = buffer.substr(0, total);
    buffer.erase(0, total);
    return message;
  }

  // reset: RST, as a server that drops the connection; else an orderly close.
  void Close(const Connection& c, bool reset) {
    if (reset) {
      const linger now{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      ++resetConnections_;
    }
    if (c.ssl != nullptr) SSL_free(c.ssl);
    ::close(c.fd);
  }
  // Lock held: the held MESSAGEs of the connection go with it.
  void Forget(int fd) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [&](const Held& w) { return w.fd == fd; }),
                   waiting_.end());
  }

  // Reads what the connection holds; false once it closed or failed.
  bool Read(Connection& c, char* bytes, size_t size) {
    if (c.ssl == nullptr) {
      ssize_t n;
      while ((n = ::recv(c.fd, bytes, size, 0)) > 0) c.buffer.append(bytes, static_cast<size_t>(n));
      return n != 0 && (n > 0 || errno == EAGAIN || errno == EWOULDBLOCK);
    }
    if (!c.handshaken) {
      const int done = SSL_accept(c.ssl);
      if (done != 1) {
        const int error = SSL_get_error(c.ssl, done);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
      }
      c.handshaken = true;
    }
    for (;;) {
      const int n = SSL_read(c.ssl, bytes, static_cast<int>(size));
      if (n > 0) {
        c.buffer.append(bytes, static_cast<size_t>(n));
        continue;
      }
      const int error = SSL_get_error(c.ssl, n);
      return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }
  }

  void Serve() {
    char bytes[65536];
    while (!stop_) {
      if (silenced_ && listener_ >= 0) {
        std::lock_guard lock(mutex_);
        for (const Connection& c : connections_) Close(c, false);
        connections_.clear();
        for (int* fd : {&listener_, &tlsListener_}) {
          if (*fd >= 0) ::close(*fd);
          *fd = -1;
        }
        waiting_.clear();
      }
      if (Asked(reset_)) {
        std::lock_guard lock(mutex_);
        for (const Connection& c : connections_) {
          Close(c, true);
          Forget(c.fd);
        }
        connections_.clear();
        Done(reset_);
      }
      if (Asked(release_)) {
        std::lock_guard lock(mutex_);
        for (const Held& w : waiting_) {
          Reply(w.request, w.fd, w.from, 200, "OK");
          answered_.insert(Header(w.request, "call-id", "i") + " " +
                           std::to_string(std::atol(Header(w.request, "cseq", "").c_str())));
        }
        waiting_.clear();
        Done(release_);
      }
      std::vector<pollfd> fds{{udp_, POLLIN, 0}};
      for (int fd : {listener_, tlsListener_})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n;
      while ((n = ::recvfrom(udp_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
        if (!silenced_) Handle(std::string(bytes, static_cast<size_t>(n)), -1, from);
        length = sizeof from;
      }
      for (int fd : {listener_, tlsListener_}) {
        if (fd < 0) continue;
        for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          Connection connection{c, ""};
          if (fd == tlsListener_) {
            connection.ssl = SSL_new(context_);
            SSL_set_fd(connection.ssl, c);
            connection.handshaken = false;
          }
          connections_.push_back(connection);
        }
      }
      for (auto it = connections_.begin(); it != connections_.end();) {
        const bool open = Read(*it, bytes, sizeof bytes);
        for (std::string m; !(m = TakeMessage(it->buffer)).empty();)
          if (!silenced_) Handle(m, it->fd, from);
        std::lock_guard lock(mutex_);
        const bool drop = dropped_.erase(it->fd) != 0;
        if (open && !drop) {
          ++it;
          continue;
        }
        Forget(it->fd);
        Close(*it, drop);
        it = connections_.erase(it);
      }
    }
  }

  const std::string address_;  // where it listens
  in_addr bound_{};
  int udp_ = -1;
  int listener_ = -1;
  int tlsListener_ = -1;
  int port_ = 0;
  int tlsPort_ = 0;
  SSL_CTX* context_ = nullptr;  // the TLS server's, or null
  std::string caPem_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silenced_{false};
  std::atomic<bool> dropping_{false};
  std::atomic<bool> hung_{false};
  std::atomic<int> refusal_{0};
  std::atomic<bool> merging_{false};
  std::atomic<int> resetConnections_{0};
  Ask reset_, release_;
  std::thread thread_;
  std::vector<Connection> connections_;  // serving thread only
  std::mutex mutex_;
  bool held_ = false;
  int registers_ = 0;
  std::set<std::string> seen_;  // "Call-ID CSeq" of every MESSAGE kept
  std::set<std::string> answered_;  // and of those answered
  std::map<std::string, std::set<std::string>> branches_;  // "Call-ID CSeq" → the branches it came on
  std::vector<Message> messages_;
  std::vector<Held> waiting_;
  std::set<int> dropped_;  // connections whose MESSAGE is dropped with them
};

}  // namespace headless
