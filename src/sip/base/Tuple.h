// A transport address: IP address and port, transport type, target domain and flow key.
// Used for message sources and destinations, registration flows and STUN servers.
// Value type; any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <iosfwd>

#include "sip/base/Data.h"
#include "sip/base/IpVersion.h"

namespace sip {

// Transport codes as the stack numbers them (1 TLS, 2 TCP, 3 UDP, 6 DTLS).
enum TransportType {
  UNKNOWN_TRANSPORT = 0,
  TLS = 1,
  TCP = 2,
  UDP = 3,
  SCTP = 4,
  DCCP = 5,
  DTLS = 6,
  WS = 7,
  WSS = 8,
  MAX_TRANSPORT = 9
};

class Tuple {
 public:
  Tuple();
  // An unparsable address leaves the wildcard address of the version.
  Tuple(const Data& address, int port, IpVersion version, TransportType type = UNKNOWN_TRANSPORT,
        const Data& targetDomain = Data::Empty);
  Tuple(const Data& address, int port, TransportType type, const Data& targetDomain = Data::Empty);
  Tuple(const sockaddr& addr, TransportType type, const Data& targetDomain = Data::Empty);

  static const char* toData(TransportType type);       // "UDP", "TCP", ...
  static TransportType toTransport(const Data& name);  // case-insensitive; UNKNOWN_TRANSPORT otherwise

  const sockaddr& getSockaddr() const { return reinterpret_cast<const sockaddr&>(addr_); }
  socklen_t length() const;
  IpVersion ipVersion() const { return addr_.ss_family == AF_INET6 ? V6 : V4; }
  bool isV4() const { return ipVersion() == V4; }
  int getPort() const;
  void setPort(int port);
  TransportType getType() const { return type_; }
  void setType(TransportType type) { type_ = type; }
  const Data& getTargetDomain() const { return targetDomain_; }
  void setTargetDomain(const Data& d) { targetDomain_ = d; }
  // Connection the tuple was received on or is to be sent over; 0 for none.
  uint64_t flowKey() const { return flowKey_; }
  void setFlowKey(uint64_t key) { flowKey_ = key; }

  Data presentationFormat() const;  // the address text without port
  bool isAnyInterface() const;
  bool isLoopback() const;
  bool isPrivateAddress() const;
  bool empty() const { return type_ == UNKNOWN_TRANSPORT && getPort() == 0 && isAnyInterface(); }

  // Address, port and transport (not domain or flow).
  bool operator==(const Tuple& o) const;
  bool operator!=(const Tuple& o) const { return !(*this == o); }
  bool operator<(const Tuple& o) const;

 private:
  sockaddr_storage addr_;
  TransportType type_;
  Data targetDomain_;
  uint64_t flowKey_;
};

// "[V4 192.0.2.1:5060 UDP target domain=example.com]"
std::ostream& operator<<(std::ostream& os, const Tuple& t);

}  // namespace sip
