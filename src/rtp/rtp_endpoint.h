// An IPv4 or IPv6 peer address with its RTP port and RTCP port, as destinations, accept
// lists and source records keep them. Plain value; any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace rtp {

struct Endpoint {
  enum class Family : uint8_t { kIPv4 = 4, kIPv6 = 6 };

  Family family = Family::kIPv4;
  std::array<uint8_t, 16> ip{};   // IPv4 in the first 4 bytes, network order
  uint16_t rtpPort = 0;            // host order
  uint16_t rtcpPort = 0;           // host order

  // RTP port = the address's port, RTCP port = port + 1.
  static std::optional<Endpoint> FromSockaddr(const sockaddr* sa, socklen_t len);
  static std::optional<Endpoint> FromSockaddr(const sockaddr_storage& ss) {
    return FromSockaddr(reinterpret_cast<const sockaddr*>(&ss), sizeof ss);
  }
  static Endpoint IPv4(uint32_t hostOrderIp, uint16_t port);
  // Parses a numeric address text ("127.0.0.1", "::1").
  static std::optional<Endpoint> Parse(const std::string& ipText, uint16_t port);

  // Socket address with the given port (host order).
  socklen_t ToSockaddr(uint16_t port, sockaddr_storage& out) const;

  bool SameHost(const Endpoint& o) const { return family == o.family && IpEquals(o); }
  bool IpEquals(const Endpoint& o) const;
  // Address and RTP port.
  bool operator==(const Endpoint& o) const { return SameHost(o) && rtpPort == o.rtpPort; }
  bool operator!=(const Endpoint& o) const { return !(*this == o); }

  Endpoint WithPort(uint16_t port) const {
    Endpoint e = *this;
    e.rtpPort = port;
    e.rtcpPort = static_cast<uint16_t>(port + 1);
    return e;
  }
  bool IsWildcard() const;
  // "1.2.3.4:5004" or "[::1]:5004"; the port is left out when it is 0.
  std::string ToString() const;
};

}  // namespace rtp
