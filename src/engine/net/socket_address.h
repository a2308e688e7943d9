// The engine's socket address: an IPv4 or IPv6 socket address in the platform layout, 28
// bytes. Used by the network helper, the DNS results, STUN and NAT64. Value type; any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace qtx {

union SocketAddress {
  sockaddr sa;
  sockaddr_in v4;
  sockaddr_in6 v6;

  SocketAddress() { std::memset(this, 0, sizeof(*this)); }
  int family() const { return sa.sa_family; }
  bool isV4() const { return sa.sa_family == AF_INET; }
  bool isV6() const { return sa.sa_family == AF_INET6; }
  // The length the socket calls take for this family; 0 for no address.
  socklen_t length() const {
    return isV4() ? sizeof(sockaddr_in) : isV6() ? sizeof(sockaddr_in6) : 0;
  }
};

static_assert(sizeof(SocketAddress) == 28, "socket address is the 28-byte platform union");

}  // namespace qtx
