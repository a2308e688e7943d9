// Conversions of the RTP library's peer addresses to and from socket addresses and text.
#include "rtp/rtp_endpoint.h"

#include <arpa/inet.h>

#include <cstring>

namespace rtp {

// Converts between kernel socket addresses, numeric address text and the Endpoint value.
// FromSockaddr, IPv4 and Parse store the address bytes in network order and derive the RTCP port
// from the RTP port. ToSockaddr goes the other way with a port the caller picks, so one Endpoint
// can address both RTP and RTCP. Comparison, wildcard test and text form read 4 or 16 bytes
// depending on the family.
std::optional<Endpoint> Endpoint::FromSockaddr(const sockaddr* sa, socklen_t len) {
  if (sa == nullptr) return std::nullopt;
  Endpoint e;
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    e.family = Family::kIPv4;
    std::memcpy(e.ip.data(), &in->sin_addr, 4);
    e.rtpPort = ntohs(in->sin_port);
  } else if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    e.family = Family::kIPv6;
    std::memcpy(e.ip.data(), &in6->sin6_addr, 16);
    e.rtpPort = ntohs(in6->sin6_port);
  } else {
    return std::nullopt;
  }
  // The cast wraps at 16 bits: RTP port 65535 gives RTCP port 0.
  e.rtcpPort = static_cast<uint16_t>(e.rtpPort + 1);
  return e;
}

Endpoint Endpoint::IPv4(uint32_t hostOrderIp, uint16_t port) {
  Endpoint e;
  // The family keeps its kIPv4 default; 0x7f000001 is stored as the bytes 127, 0, 0, 1.
  const uint32_t n = htonl(hostOrderIp);
  std::memcpy(e.ip.data(), &n, 4);
  return e.WithPort(port);
}

std::optional<Endpoint> Endpoint::Parse(const std::string& ipText, uint16_t port) {
  Endpoint e;
  if (inet_pton(AF_INET, ipText.c_str(), e.ip.data()) == 1) {
    e.family = Family::kIPv4;
  } else if (inet_pton(AF_INET6, ipText.c_str(), e.ip.data()) == 1) {
    e.family = Family::kIPv6;
  } else {
    return std::nullopt;
  }
  return e.WithPort(port);
}

socklen_t Endpoint::ToSockaddr(uint16_t port, sockaddr_storage& out) const {
  // Endpoint carries no flow label or scope id, so zeroing leaves both at 0 for IPv6.
  std::memset(&out, 0, sizeof out);
  if (family == Family::kIPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, ip.data(), 4);
    in->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  std::memcpy(&in6->sin6_addr, ip.data(), 16);
  in6->sin6_port = htons(port);
  return sizeof(sockaddr_in6);
}

bool Endpoint::IpEquals(const Endpoint& o) const {
  // The length follows this object's family and the other's is not looked at; SameHost compares
  // families first.
  const size_t n = family == Family::kIPv4 ? 4 : 16;
  return std::memcmp(ip.data(), o.ip.data(), n) == 0;
}

bool Endpoint::IsWildcard() const {
  const size_t n = family == Family::kIPv4 ? 4 : 16;
  for (size_t i = 0; i < n; ++i)
    if (ip[i] != 0) return false;
  return true;
}

std::string Endpoint::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (family == Family::kIPv4) {
    inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
    std::string s = buf;
    if (rtpPort != 0) s += ":" + std::to_string(rtpPort);
    return s;
  }
  inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  std::string s = std::string("[") + buf + "]";
  if (rtpPort != 0) s += ":" + std::to_string(rtpPort);
  return s;
}

}  // namespace rtp
