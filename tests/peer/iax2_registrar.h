// A small IAX2 registrar for the tests, written from RFC 5456's byte layouts (it shares no
// code with the library under test): REGREQ is answered with a call token when the server
// asks for one, then an MD5 (or, to test the refusal, plain-text-only) challenge, then REGACK
// with REFRESH and DATETIME for the right answer or REGREJ with CAUSE and CAUSECODE. It runs
// on its own thread on 127.0.0.1 and records what it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace peertest {

class Iax2Registrar {
 public:
  struct Options {
    std::string user = "alice";
    std::string secret = "secret";
    bool calltoken = false;   // ask for a call token first
    bool plain_only = false;  // offer plain text alone
    uint16_t refresh = 60;    // granted period
  };

  explicit Iax2Registrar(Options options) : options_(std::move(options)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(address_);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &n);
    thread_ = std::thread([this] { Run(); });
  }
  ~Iax2Registrar() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  Iax2Registrar(const Iax2Registrar&) = delete;
  Iax2Registrar& operator=(const Iax2Registrar&) = delete;

  const sockaddr_in& address() const { return address_; }
  int registrations() const { return registrations_; }
  int rejections() const { return rejections_; }
  // True when any request carried a PASSWORD element (plain text on the wire).
  bool saw_password() const { return saw_password_; }

 private:
  using Bytes = std::vector<uint8_t>;
  struct Client {
    uint16_t server_call = 0;
    uint8_t oseq = 0;  // ours
    uint8_t iseq = 0;  // next expected from the client
    std::string challenge;
    // The last request answered (its OSeqno) and the answer, sent again for a copy of that
    // request or a VNAK (RFC 5456: the answer, not a new one, is what the client waits for).
    int answered_oseq = -1;
    Bytes answer;
  };

  static std::optional<Bytes> Element(const uint8_t* p, size_t n, uint8_t type) {
    for (size_t i = 12; i + 2 <= n;) {
      const size_t len = p[i + 1];
      if (i + 2 + len > n) break;
      if (p[i] == type) return Bytes(p + i + 2, p + i + 2 + len);
      i += 2 + len;
    }
    return std::nullopt;
  }

  static std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }

  Bytes Send(const sockaddr_in& to, uint16_t scall, uint16_t dcall, uint32_t ts, uint8_t oseq,
             uint8_t iseq, uint8_t subclass, const Bytes& elements) {
    Bytes f = {uint8_t(0x80 | (scall >> 8)), uint8_t(scall), uint8_t(dcall >> 8), uint8_t(dcall),
               uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), oseq, iseq, 6,
               subclass};
    f.insert(f.end(), elements.begin(), elements.end());
    SendRaw(to, f);
    return f;
  }
  void SendRaw(const sockaddr_in& to, const Bytes& f) {
    ::sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  static void Put(Bytes& b, uint8_t type, const Bytes& v) {
    b.push_back(type);
    b.push_back(uint8_t(v.size()));
    b.insert(b.end(), v.begin(), v.end());
  }
  static void Put(Bytes& b, uint8_t type, const std::string& v) { Put(b, type, Bytes(v.begin(), v.end())); }

  void Handle(const uint8_t* p, size_t n, const sockaddr_in& from) {
    if (n < 12 || !(p[0] & 0x80) || p[10] != 6) return;
    const uint16_t scall = uint16_t(((p[0] & 0x7F) << 8) | p[1]);
    const uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    const uint8_t oseq = p[8];
    const uint8_t subclass = p[11];
    if (Element(p, n, 7)) saw_password_ = true;
    const auto key = std::make_pair(from.sin_addr.s_addr, (uint32_t(from.sin_port) << 16) | scall);
    if (subclass == 18) {  // VNAK: the client missed our answer
      auto known = clients_.find(key);
      if (known != clients_.end() && !known->second.answer.empty()) {
        Bytes again = known->second.answer;
        again[2] |= 0x80;
        SendRaw(from, again);
      }
      return;
    }
    if (subclass != 13 && subclass != 17) return;  // REGREQ and REGREL only; ACKs need nothing
    if (options_.calltoken) {
      // An empty token element asks for a token; a request after the challenge carries none.
      auto token = Element(p, n, 54);
      if (token && token->empty()) {
        Bytes e;
        Put(e, 54, std::string("token-1"));
        Send(from, 1, scall, ts, 0, uint8_t(oseq + 1), 40, e);
        return;
      }
    }
    Client& c = clients_[key];
    if (c.server_call == 0) c.server_call = uint16_t(100 + clients_.size());
    if (c.answered_oseq == oseq) {  // a copy or a retransmission of what we answered
      Bytes again = c.answer;
      again[2] |= 0x80;
      SendRaw(from, again);
      return;
    }
    c.answered_oseq = oseq;
    c.iseq = uint8_t(oseq + 1);
    auto md5 = Element(p, n, 16);
    if (!md5) {
      c.challenge = std::to_string(1000000 + clients_.size() * 7919);
      Bytes e;
      Put(e, 6, options_.user);
      const uint16_t methods = options_.plain_only ? 1 : 2;
      Put(e, 14, Bytes{uint8_t(methods >> 8), uint8_t(methods)});
      Put(e, 15, c.challenge);
      c.answer = Send(from, c.server_call, scall, ts, c.oseq++, c.iseq, 14, e);
      return;
    }
    const std::string expected = Md5Hex(c.challenge + options_.secret);
    Bytes e;
    if (std::string(md5->begin(), md5->end()) == expected) {
      Put(e, 6, options_.user);
      Put(e, 19, Bytes{uint8_t(options_.refresh >> 8), uint8_t(options_.refresh)});
      Put(e, 31, Bytes{0x5A, 0x21, 0x60, 0x00});
      ++registrations_;
      c.answer = Send(from, c.server_call, scall, ts, c.oseq++, c.iseq, 15, e);
    } else {
      Put(e, 22, std::string("Registration Refused"));
      Put(e, 42, Bytes{29});
      ++rejections_;
      c.answer = Send(from, c.server_call, scall, ts, c.oseq++, c.iseq, 16, e);
    }
  }

  void Run() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t n = sizeof(from);
      const ssize_t got = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got > 0) Handle(buf, size_t(got), from);
    }
  }

  Options options_;
  int fd_ = -1;
  sockaddr_in address_{};
  std::map<std::pair<uint32_t, uint32_t>, Client> clients_;
  std::atomic<int> registrations_{0};
  std::atomic<int> rejections_{0};
  std::atomic<bool> saw_password_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace peertest
