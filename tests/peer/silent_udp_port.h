// A UDP port on loopback that takes what is sent to it and never answers: a call's INVITE rings
// out for ever, a REGISTER is retransmitted until its transaction gives up. What came can be
// read from fd. Test thread only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peertest {

struct SilentUdpPort {
  SilentUdpPort() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~SilentUdpPort() {
    if (fd >= 0) ::close(fd);
  }
  SilentUdpPort(const SilentUdpPort&) = delete;
  SilentUdpPort& operator=(const SilentUdpPort&) = delete;
  int fd = -1;
  int port = 0;  // 0 when it could not be bound
};

}  // namespace peertest
