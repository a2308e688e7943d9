// MSRP transports: one listening socket each and the factory of their kind of connection,
// CTcpTransport for plain TCP ("TCP"), CTlsTransport for TLS ("TLS"). The engine's MSRP
// manager creates, binds and listens them and hands them to the stack; afterwards the
// stack's connection manager drives them under the stack's mutex.
//
// Bind takes a plain sockaddr so that the library needs nothing of the engine: the manager
// passes the .sa member of its qtx::SocketAddress (28 bytes, any family) with the port set.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "msrp/msrp_connection.h"
#include "msrp/msrp_security_handler.h"
#include "sip/base/Data.h"
#include "sip/base/FdSet.h"

namespace msrp {

class CTcpTransport {
 public:
  static const sip::Data TcpName;  // "TCP"
  static const sip::Data TlsName;  // "TLS"

  explicit CTcpTransport(const sip::Data& name);
  virtual ~CTcpTransport();
  CTcpTransport(const CTcpTransport&) = delete;
  CTcpTransport& operator=(const CTcpTransport&) = delete;

  // The listening socket (when open) in the read set.
  virtual void BuildFdSet(sip::FdSet& fdset);
  // A connection of this kind to a dotted IPv4 host, its connect started; empty on failure.
  virtual std::shared_ptr<CTcpConnection> CreateOutgoingConnection(const sip::Data& target, const sip::Data& host,
                                                                   int port);
  // One accept when the listening socket is readable; empty when nothing was accepted.
  virtual std::shared_ptr<CTcpConnection> ProcessListen(const sip::FdSet& fdset);
  // While the listener rests after a failed accept: the steady-clock ms it rests until
  // (later than nowMs); 0 otherwise.
  uint64_t AcceptPausedUntilMs(uint64_t nowMs) const {
    return acceptPausedUntilMs_ > nowMs ? acceptPausedUntilMs_ : 0;
  }
  virtual std::shared_ptr<CTcpConnection> CreateConnection(const sip::Data& target, int descriptor, bool server);

  // 0 on success, -1 on failure. Creates the (IPv4) socket on first use; it stays open after a
  // failed bind so that the caller may try another port. address must be a whole
  // sockaddr_in or sockaddr_in6.
  int Bind(const sockaddr& address);
  // 0 on success or without a socket, else the errno of listen.
  int Listen();

  const sip::Data& GetName() const { return name_; }
  bool IsV6() const { return v6_; }
  int GetSocket() const { return socket_; }
  // The port the socket is bound to (getsockname); 0 without one.
  int GetBoundPort() const;

 protected:
  // Address and port of the socket (getsockname); empty and 0 without one.
  void LocalAddress(sip::Data& host, int& port) const;

  int socket_ = -1;         // listening socket, owned
  bool v6_ = false;         // the last successful Bind was to an IPv6 address
  bool bound_ = false;      // a Bind succeeded
  bool listening_ = false;  // Listen succeeded
  // After an accept fails for want of descriptors the listener rests until then (steady
  // clock, ms), each time longer: the pending connection keeps the socket readable.
  uint64_t acceptPausedUntilMs_ = 0;
  uint64_t acceptBackoffMs_ = 0;
  sip::Data name_;
};

class CTlsTransport : public CTcpTransport {
 public:
  // security: not owned, must outlive the transport and its connections.
  CTlsTransport(MsrpSecurityHandler* security, const sip::Data& name);

  std::shared_ptr<CTcpConnection> CreateConnection(const sip::Data& target, int descriptor, bool server) override;

 private:
  MsrpSecurityHandler* security_;
};

}  // namespace msrp
