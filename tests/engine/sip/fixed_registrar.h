// A registrar on a loopback UDP port that answers every REGISTER with one fixed status (200
// with the request's Contact and a 60 s expiry unless told otherwise), or stays silent, and keeps the REGISTERs it
// saw; its answers can be held back and let go later. Its own thread; the readers take its lock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sipenginetest {

// A UDP socket on 127.0.0.1 with a port the system chose, written to *port.
inline int BindLoopbackUdp(int* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A UDP socket on an IPv6 address of the host, ephemeral port unless one is given.
inline int BindUdp6(const in6_addr& address, int* port) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = address;
  a.sin6_port = htons(static_cast<uint16_t>(*port));
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin6_port);
  return fd;
}

class FixedRegistrar {
 public:
  // status 0: never answers. viaParams: appended to the Via of each answer (what the
  // registrar claims to have seen).
  // expiry: the seconds a 200 grants.
  explicit FixedRegistrar(int status, std::string viaParams = "", int expiry = 60)
      : status_(status), viaParams_(std::move(viaParams)), expiry_(expiry) {
    fd_ = BindLoopbackUdp(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FixedRegistrar() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Arrival times of the distinct REGISTER transactions (retransmissions left out).
  std::vector<std::chrono::steady_clock::time_point> Transactions() {
    std::lock_guard lock(mutex_);
    return times_;
  }
  // The texts of those REGISTERs, in arrival order.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // While held, answers wait (in order) until Release sends them.
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::vector<std::pair<std::string, sockaddr_in>> out;
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      out.swap(heldAnswers_);
    }
    for (const auto& [response, to] : out)
      ::sendto(fd_, response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The first header line of that name ("Via: ..."), or empty.
  static std::string Line(const std::string& message, const std::string& name) {
    size_t at = 0;
    while ((at = message.find("\r\n" + name + ":", at)) != std::string::npos) {
      const size_t start = at + 2;
      return message.substr(start, message.find("\r\n", start) - start);
    }
    return std::string();
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[8192];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const std::string request(buffer, static_cast<size_t>(n));
      if (request.rfind("REGISTER ", 0) != 0) continue;
      const std::string via = Line(request, "Via");
      const std::string branch = via.substr(via.find("branch=") + 7);
      {
        std::lock_guard lock(mutex_);
        if (branch != lastBranch_) {
          times_.push_back(std::chrono::steady_clock::now());
          requests_.push_back(request);
        }
        lastBranch_ = branch;
      }
      if (status_ == 0) continue;
      std::string via2 = via;
      // The registrar fills in the rport the request asked for (RFC 3581 §4).
      if (!viaParams_.empty()) {
        const size_t flag = via2.find(";rport");
        if (flag != std::string::npos && (flag + 6 == via2.size() || via2[flag + 6] == ';')) via2.erase(flag, 6);
        via2 += viaParams_;
      }
      std::string to = Line(request, "To");
      if (to.find("tag=") == std::string::npos) to += ";tag=fixed";
      std::string response = "SIP/2.0 " + std::to_string(status_) + " Fixed\r\n" + via2 + "\r\n" +
                             Line(request, "From") + "\r\n" + to + "\r\n" + Line(request, "Call-ID") + "\r\n" +
                             Line(request, "CSeq") + "\r\n";
      const std::string contact = Line(request, "Contact");
      if (status_ == 200 && !contact.empty() && request.find("Expires: 0\r\n") == std::string::npos) {
        response += contact + "\r\nExpires: " + std::to_string(expiry_) + "\r\n";
      }
      response += "Content-Length: 0\r\n\r\n";
      {
        std::lock_guard lock(mutex_);
        if (held_) {
          // Retransmissions of a held request are answered once, on release.
          if (heldAnswers_.empty() || heldAnswers_.back().first != response) heldAnswers_.emplace_back(response, from);
          continue;
        }
      }
      ::sendto(fd_, response.data(), response.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int status_;
  std::string viaParams_;
  int expiry_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::vector<std::string> requests_;
  std::string lastBranch_;
  bool held_ = false;
  std::vector<std::pair<std::string, sockaddr_in>> heldAnswers_;
};

}  // namespace sipenginetest
