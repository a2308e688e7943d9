// Small lookups in the operating system: host name, login name and address resolution.
// Any thread; the resolver call blocks.
#pragma once

#include <string>

struct addrinfo;

namespace qtx::utils {

// Transport code for which ResolveAddress asks for datagram sockets.
inline constexpr int kTransportUdp = 3;

// The host name cut at its first '.'; empty when the system call fails.
std::string GetHostName();
// The login name of the real user id; empty when there is none.
std::string GetUserName();
// getaddrinfo() without flags for `family`, datagram sockets for transport kTransportUdp and
// stream sockets otherwise. Null for an empty host or service, or a failed lookup; the
// caller releases the list with freeaddrinfo().
addrinfo* ResolveAddress(const std::string& host, const std::string& service, int transport, int family);

}  // namespace qtx::utils
