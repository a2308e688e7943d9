// A registrar and texting peer of the rows' own on loopback, UDP and TCP on one port, as the
// account's server and outbound proxy: every REGISTER is bound (200, its Contact and expiry
// given back), every MESSAGE that reaches it is kept once per Call-ID and CSeq with its body
// and answered 200, at once or, while held, when released; anything else gets 405. Silenced,
// it is a server gone: nothing is answered any more, and its connections and TCP port close.
// It serves on a thread of its own; the rest is for the test thread.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace headless {

class TextPeer {
 public:
  struct Message {
    std::string callId;
    long cseq = 0;
    std::string body;
  };

  TextPeer() {
    for (int attempt = 0; attempt < 20 && !ok_; ++attempt) ok_ = Bind();
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~TextPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Connection& c : connections_) ::close(c.fd);
    if (listener_ >= 0) ::close(listener_);
    if (udp_ >= 0) ::close(udp_);
  }
  TextPeer(const TextPeer&) = delete;
  TextPeer& operator=(const TextPeer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  // While held, MESSAGEs are kept unanswered; released, each held one is answered 200.
  void Hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    if (held) return;
    for (const Held& w : waiting_) Reply(w.request, w.fd, w.from, 200, "OK");
    waiting_.clear();
  }
  void Silence() { silenced_ = true; }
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
  int Registers() {
    std::lock_guard lock(mutex_);
    return registers_;
  }

 private:
  struct Connection {
    int fd;
    std::string buffer;
  };
  struct Held {
    std::string request;
    int fd;  // the connection it came on; -1 over UDP
    sockaddr_in from;
  };

  bool Bind() {
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 16) == 0) {
      port_ = ntohs(a.sin_port);
      return true;
    }
    ::close(udp_);
    ::close(listener_);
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

  // Lock held.
  void Reply(const std::string& request, int fd, const sockaddr_in& from, int code, const char* reason,
             const std::string& extra = "") {
    if (silenced_) return;
    std::string to = Header(request, "to", "t");
    if (to.find(";tag=") == std::string::npos) to += ";tag=peer";
    const std::string response =
        "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n" + Lines(request, "via", "v") +
        "From: " + Header(request, "from", "f") + "\r\nTo: " + to + "\r\nCall-ID: " + Header(request, "call-id", "i") +
        "\r\nCSeq: " + Header(request, "cseq", "") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    if (fd >= 0) {
      ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    } else {
      ::sendto(udp_, response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
  }

  void Handle(const std::string& request, int fd, const sockaddr_in& from) {
    if (request.rfind("SIP/2.0", 0) == 0) return;
    const std::string method = request.substr(0, request.find(' '));
    std::lock_guard lock(mutex_);
    if (method == "REGISTER") {
      ++registers_;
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
    const size_t head = request.find("\r\n\r\n");
    if (seen_.insert(key).second) {
      messages_.push_back({callId, cseq, head == std::string::npos ? "" : request.substr(head + 4)});
      if (held_) {
        waiting_.push_back({request, fd, from});
        return;
      }
    } else if (std::any_of(waiting_.begin(), waiting_.end(), [&](const Held& w) {
                 return Header(w.request, "call-id", "i") + " " +
                            std::to_string(std::atol(Header(w.request, "cseq", "").c_str())) ==
                        key;
               })) {
      return;  // a retransmission of one held
    }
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

  void Serve() {
    char bytes[65536];
    while (!stop_) {
      if (silenced_ && listener_ >= 0) {
        std::lock_guard lock(mutex_);
        for (const Connection& c : connections_) ::close(c.fd);
        connections_.clear();
        ::close(listener_);
        listener_ = -1;
        waiting_.clear();
      }
      std::vector<pollfd> fds{{udp_, POLLIN, 0}};
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n;
      while ((n = ::recvfrom(udp_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
        if (!silenced_) Handle(std::string(bytes, static_cast<size_t>(n)), -1, from);
        length = sizeof from;
      }
      if (listener_ >= 0)
        for (int c; (c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
          connections_.push_back({c, ""});
      for (auto it = connections_.begin(); it != connections_.end();) {
        bool closed = false;
        while ((n = ::recv(it->fd, bytes, sizeof bytes, 0)) > 0) it->buffer.append(bytes, static_cast<size_t>(n));
        if (n == 0) closed = true;
        for (std::string m; !(m = TakeMessage(it->buffer)).empty();)
          if (!silenced_) Handle(m, it->fd, from);
        if (closed) {
          std::lock_guard lock(mutex_);
          waiting_.erase(
              std::remove_if(waiting_.begin(), waiting_.end(), [&](const Held& w) { return w.fd == it->fd; }),
              waiting_.end());
          ::close(it->fd);
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  int udp_ = -1;
  int listener_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silenced_{false};
  std::thread thread_;
  std::vector<Connection> connections_;  // serving thread only
  std::mutex mutex_;
  bool held_ = false;
  int registers_ = 0;
  std::set<std::string> seen_;  // "Call-ID CSeq" of every MESSAGE kept
  std::vector<Message> messages_;
  std::vector<Held> waiting_;
};

}  // namespace headless
