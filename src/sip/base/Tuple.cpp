// Transport address; see Tuple.h.
#include "sip/base/Tuple.h"

#include <arpa/inet.h>

#include <cstring>
#include <ostream>

#include "sip/base/DnsUtil.h"

namespace sip {

namespace {
const char* const kNames[MAX_TRANSPORT] = {"UNKNOWN_TRANSPORT", "TLS", "TCP", "UDP", "SCTP",
                                           "DCCP", "DTLS", "WS", "WSS"};
}

// Only the octets of the largest address kept are cleared: every reader goes by length(), and
// clearing all of sockaddr_storage (two Tuples in every SIP message) took a string store.
Tuple::Tuple() : type_(UNKNOWN_TRANSPORT), flowKey_(0) {
  std::memset(&addr_, 0, sizeof(sockaddr_in6));
  auto* a = reinterpret_cast<sockaddr_in*>(&addr_);
  a->sin_family = AF_INET;
}

Tuple::Tuple(const Data& address, int port, IpVersion version, TransportType type, const Data& targetDomain)
    : addr_{}, type_(type), targetDomain_(targetDomain), flowKey_(0) {
  if (version == V6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr_);
    a->sin6_family = AF_INET6;
    if (!address.empty()) DnsUtil::inet_pton(address, a->sin6_addr);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr_);
    a->sin_family = AF_INET;
    if (!address.empty()) DnsUtil::inet_pton(address, a->sin_addr);
  }
  setPort(port);
}

Tuple::Tuple(const Data& address, int port, TransportType type, const Data& targetDomain)
    : Tuple(address, port, DnsUtil::isIpV6Address(address) ? V6 : V4, type, targetDomain) {}

Tuple::Tuple(const sockaddr& addr, TransportType type, const Data& targetDomain)
    : addr_{}, type_(type), targetDomain_(targetDomain), flowKey_(0) {
  if (addr.sa_family == AF_INET6) {
    std::memcpy(&addr_, &addr, sizeof(sockaddr_in6));
  } else if (addr.sa_family == AF_INET) {
    std::memcpy(&addr_, &addr, sizeof(sockaddr_in));
  } else {
    addr_.ss_family = AF_INET;
  }
}

const char* Tuple::toData(TransportType type) {
  return (type >= 0 && type < MAX_TRANSPORT) ? kNames[type] : kNames[0];
}

TransportType Tuple::toTransport(const Data& name) {
  for (int i = 1; i < MAX_TRANSPORT; ++i) {
    if (name.isEqualNoCase(kNames[i])) return static_cast<TransportType>(i);
  }
  return UNKNOWN_TRANSPORT;
}

socklen_t Tuple::length() const {
  return addr_.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int Tuple::getPort() const {
  if (addr_.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&addr_)->sin_port);
}

void Tuple::setPort(int port) {
  const auto p = htons(static_cast<uint16_t>(port < 0 || port > 65535 ? 0 : port));
  if (addr_.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&addr_)->sin6_port = p;
  else reinterpret_cast<sockaddr_in*>(&addr_)->sin_port = p;
}

Data Tuple::presentationFormat() const {
  if (addr_.ss_family == AF_INET6) return DnsUtil::inet_ntop(reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_addr);
  return DnsUtil::inet_ntop(reinterpret_cast<const sockaddr_in*>(&addr_)->sin_addr);
}

bool Tuple::isAnyInterface() const {
  if (addr_.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  return reinterpret_cast<const sockaddr_in*>(&addr_)->sin_addr.s_addr == htonl(INADDR_ANY);
}

bool Tuple::isLoopback() const {
  if (addr_.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a);
  }
  return (ntohl(reinterpret_cast<const sockaddr_in*>(&addr_)->sin_addr.s_addr) >> 24) == 127;
}

bool Tuple::isPrivateAddress() const {
  if (addr_.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_addr;
    return (a.s6_addr[0] & 0xfe) == 0xfc || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_LOOPBACK(&a);
  }
  const uint32_t v = ntohl(reinterpret_cast<const sockaddr_in*>(&addr_)->sin_addr.s_addr);
  return (v >> 24) == 10 || (v >> 20) == 0xac1 || (v >> 16) == 0xc0a8 || (v >> 24) == 127 ||
         (v >> 16) == 0xa9fe;
}

bool Tuple::operator==(const Tuple& o) const {
  if (type_ != o.type_ || addr_.ss_family != o.addr_.ss_family || getPort() != o.getPort()) return false;
  if (addr_.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&o.addr_)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return reinterpret_cast<const sockaddr_in*>(&addr_)->sin_addr.s_addr ==
         reinterpret_cast<const sockaddr_in*>(&o.addr_)->sin_addr.s_addr;
}

bool Tuple::operator<(const Tuple& o) const {
  if (type_ != o.type_) return type_ < o.type_;
  if (addr_.ss_family != o.addr_.ss_family) return addr_.ss_family < o.addr_.ss_family;
  int c;
  if (addr_.ss_family == AF_INET6) {
    c = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&addr_)->sin6_addr,
                    &reinterpret_cast<const sockaddr_in6*>(&o.addr_)->sin6_addr, sizeof(in6_addr));
  } else {
    c = std::memcmp(&reinterpret_cast<const sockaddr_in*>(&addr_)->sin_addr,
                    &reinterpret_cast<const sockaddr_in*>(&o.addr_)->sin_addr, sizeof(in_addr));
  }
  if (c != 0) return c < 0;
  return getPort() < o.getPort();
}

std::ostream& operator<<(std::ostream& os, const Tuple& t) {
  os << "[" << toString(t.ipVersion()) << " ";
  if (t.ipVersion() == V6) os << "[" << t.presentationFormat() << "]";
  else os << t.presentationFormat();
  os << ":" << t.getPort() << " " << Tuple::toData(t.getType());
  if (!t.getTargetDomain().empty()) os << " target domain=" << t.getTargetDomain();
  return os << "]";
}

}  // namespace sip
