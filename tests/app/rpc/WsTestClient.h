// A WebSocket client of the tests' own, written apart from the server's code: it frames,
// masks and parses by hand from RFC 6455 so that the server is checked against an
// independent reading of the protocol, and it can send raw bytes the server must refuse:
// fragments, control frames, close codes. One thread at a time; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

// A TCP socket listening on 127.0.0.1 at a port the system picks (*port), or -1.
inline int ListenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

class WsTestClient {
 public:
  ~WsTestClient() { Close(); }

  // TCP connection only.
  bool ConnectTcp(int port) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && !source_.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source_.c_str(), &local.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return false;
    }
    // As a browser's: each message goes at once. Without it a request sent right after the
    // answer to a callback waited for the server's delayed acknowledgement (up to 40 ms).
    const int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Later connections come from this local address (any of 127.0.0.0/8 is the loopback's),
  // so that a server's limits per address can be met by several peers.
  void SetSource(const std::string& address) { source_ = address; }
  // Connection and upgrade; the reply's header block is kept.
  bool Connect(int port, const std::string& extraHeaders = "Sec-WebSocket-Protocol: text\r\n") {
    if (!ConnectTcp(port)) return false;
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
        extraHeaders + "\r\n";
    if (!SendRaw(request)) return false;
    reply_.clear();
    while (reply_.size() < 4 || reply_.compare(reply_.size() - 4, 4, "\r\n\r\n") != 0) {
      char c;
      if (!ReadExact(&c, 1, 5000)) return false;
      reply_ += c;
    }
    // RFC 6455 section 1.3's example key and accept value.
    return reply_.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n") != std::string::npos;
  }
  const std::string& Reply() const { return reply_; }

  static std::string Frame(const std::string& payload, uint8_t first = 0x81, bool mask = true) {
    std::string f(1, static_cast<char>(first));
    const uint8_t m = mask ? 0x80 : 0;
    if (payload.size() <= 125) {
      f += static_cast<char>(m | payload.size());
    } else if (payload.size() <= 0xFFFF) {
      f += static_cast<char>(m | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    } else {
      f += static_cast<char>(m | 127);
      for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
    }
    if (!mask) return f + payload;
    thread_local std::mt19937 random(12345);
    const uint32_t key = random();
    std::string k(reinterpret_cast<const char*>(&key), 4);
    f += k;
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ k[i % 4]);
    return f;
  }
  bool SendText(const std::string& text) { return SendRaw(Frame(text)); }
  // A text message in fragments of the given sizes (the last takes the rest).
  static std::string Fragments(const std::string& text, std::initializer_list<size_t> sizes) {
    std::string out;
    size_t at = 0;
    bool first = true;
    for (size_t size : sizes) {
      out += Frame(text.substr(at, size), first ? 0x01 : 0x00);
      at = std::min(text.size(), at + size);
      first = false;
    }
    return out + Frame(text.substr(at), first ? 0x81 : 0x80);
  }
  // The payload of a close frame: the code, most significant byte first, and the reason.
  static std::string ClosePayload(uint16_t code, const std::string& reason = "") {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
  }
  bool SendPing(const std::string& payload) { return SendRaw(Frame(payload, 0x89)); }
  bool SendClose(uint16_t code, const std::string& reason = "") {
    return SendRaw(Frame(ClosePayload(code, reason), 0x88));
  }
  bool SendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // The next text message from the server (unmasked, final, opcode 1).
  bool Receive(std::string& text, int timeoutMs = 10000) {
    uint8_t first = 0;
    return ReceiveFrame(first, text, timeoutMs) && first == 0x81;
  }
  // The next frame of any kind from the server (unmasked): its first byte and payload.
  bool ReceiveFrame(uint8_t& first, std::string& payload, int timeoutMs = 10000) {
    uint8_t h[2];
    if (!ReadExact(h, 2, timeoutMs) || (h[1] & 0x80)) return false;
    first = h[0];
    uint64_t length = h[1] & 0x7F;
    if (length >= 126) {
      uint8_t e[8];
      const int n = length == 126 ? 2 : 8;
      if (!ReadExact(e, n, timeoutMs)) return false;
      length = 0;
      for (int i = 0; i < n; ++i) length = length << 8 | e[i];
    }
    payload.assign(length, '\0');
    return length == 0 || ReadExact(payload.data(), length, timeoutMs);
  }
  // The server's close frame, skipping data and pongs before it: its code (0 when it
  // carried none) and reason.
  bool ReceiveClose(uint16_t& code, std::string* reason = nullptr, int timeoutMs = 10000) {
    uint8_t first = 0;
    std::string payload;
    do {
      if (!ReceiveFrame(first, payload, timeoutMs)) return false;
    } while (first != 0x88);
    code = payload.size() >= 2
               ? static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]))
               : 0;
    if (reason) *reason = payload.size() > 2 ? payload.substr(2) : "";
    return true;
  }
  // True when the server closed the connection within the time; what came before the end is
  // appended to received when given.
  bool WaitClosed(int timeoutMs = 10000, std::string* received = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      if (received) received->append(buffer, static_cast<size_t>(n));
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }

 private:
  bool ReadExact(void* out, size_t length, int timeoutMs) {
    auto* p = static_cast<char*>(out);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (length > 0) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, left) <= 0) continue;
      const ssize_t n = ::recv(fd_, p, length, 0);
      if (n <= 0) return false;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  int fd_ = -1;
  std::string reply_;
  std::string source_;  // empty: the system's choice
};
