// A SIP request sent over UDP from a socket of the test's own on 127.0.0.1 to a proxy or
// user agent there, and the final status it got: for rows that play a server, a voice-mail
// system or another device in a few lines. Test thread only.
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

}  // namespace peertest
