// A SIP request sent over UDP from a socket of the test's own on 127.0.0.1 to a proxy or
// user agent there, and the final status it got: for rows that play a server, a voice-mail
// system or another device in a few lines; or several from one socket. Test thread only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace peertest {

// The final status of the request that request(our address "127.0.0.1:port") writes, sent
// over UDP to the proxy on port; 0 when no final answer came within a second.
inline int FinalStatusThroughProxy(int port, const std::function<std::string(const std::string&)>& request) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  sockaddr_in proxy = local;
  proxy.sin_port = htons(static_cast<uint16_t>(port));
  int status = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const std::string text = request("127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buffer[4096];
    while (status == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 200) != 1) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 12 || std::string(buffer, 8) != "SIP/2.0 ") continue;
      const int code = std::atoi(std::string(buffer + 8, 3).c_str());
      if (code >= 200) status = code;
    }
  }
  ::close(fd);
  return status;
}

// A UDP socket of the test's own on 127.0.0.1 that sends requests to one user agent or proxy
// and reads their final status: one sender whose requests all carry the same address, so
// that the same request can come again as its retransmission or by another branch.
class RequestSocket {
 public:
  explicit RequestSocket(int port) : to_(port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      address_ = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  }
  ~RequestSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RequestSocket(const RequestSocket&) = delete;
  RequestSocket& operator=(const RequestSocket&) = delete;
  // "127.0.0.1:port" of the socket, for the requests' Via; empty when it could not be made.
  const std::string& address() const { return address_; }
  // The final status of the request (with branch in its top Via) within a second; 0 for none.
  int Send(const std::string& request, const std::string& branch) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<uint16_t>(to_));
    ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 200) != 1) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 12) continue;
      const std::string answer(buffer, static_cast<size_t>(n));
      // An answer to an earlier request of the socket is not this one's.
      const std::string named = ";branch=" + branch;
      const size_t at = answer.find(named);
      if (answer.rfind("SIP/2.0 ", 0) != 0 || at == std::string::npos ||
          std::string(";\r,").find(answer[at + named.size()]) == std::string::npos)
        continue;
      const int code = std::atoi(answer.substr(8, 3).c_str());
      if (code >= 200) return code;
    }
    return 0;
  }

 private:
  int fd_ = -1;
  int to_;
  std::string address_;
};

}  // namespace peertest
