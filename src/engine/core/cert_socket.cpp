// Socket helpers of the LAN certificate exchange; see cert_socket.h.
#include "engine/core/cert_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qtx::certx {

void Socket::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

bool ParseIPv4(const std::string& text, in_addr& out) {
  if (text.empty()) {
    out.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace qtx::certx
