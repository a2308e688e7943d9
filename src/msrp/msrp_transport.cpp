// MSRP transports: the listening socket (bind, listen, accept) and the making of outgoing
// connections of the transport's kind. Bound and listened by the engine's MSRP manager,
// then driven by the stack's connection manager under the stack's mutex.
#include "msrp/msrp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "msrp/msrp_log.h"

namespace msrp {

namespace {

bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

const sip::Data CTcpTransport::TcpName("TCP");
const sip::Data CTcpTransport::TlsName("TLS");

CTcpTransport::CTcpTransport(const sip::Data& name) : name_(name) {}

CTcpTransport::~CTcpTransport() {
  if (socket_ >= 0) ::close(socket_);
}

int CTcpTransport::Bind(const sockaddr& address) {
  if (socket_ < 0) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ < 0) {
      MSRP_DEBUG_LOG("failed to create a socket " << ErrorText(errno));
      return -1;
    }
    MakeNonBlocking(socket_);
  }
  const socklen_t length = AddressLength(address);
  const int result = length ? ::bind(socket_, &address, length) : -1;
  const int e = length ? errno : EAFNOSUPPORT;
  if (result == 0) {
    v6_ = address.sa_family == AF_INET6;
    bound_ = true;
    return 0;
  }
  if (e == EADDRINUSE) {
    MSRP_DEBUG_LOG("already in use " << ErrorText(e));
  } else {
    MSRP_DEBUG_LOG("bind failed " << ErrorText(e));
  }
  return -1;
}

int CTcpTransport::Listen() {
  if (socket_ < 0) return 0;
  // listen on a socket that no Bind succeeded for would have the system pick a random port
  // on every interface, one nobody advertises: refuse instead.
  const int result = bound_ ? ::listen(socket_, 8) : -1;
  const int e = bound_ ? errno : EDESTADDRREQ;
  if (result != 0) {
    MSRP_DEBUG_LOG("listen failed " << ErrorText(e));
    return e;
  }
  listening_ = true;
  sip::Data host;
  int port = 0;
  LocalAddress(host, port);
  MSRP_DEBUG_LOG("listen on " << host << ":" << port);
  return 0;
}

void CTcpTransport::LocalAddress(sip::Data& host, int& port) const {
  host.clear();
  port = 0;
  sockaddr_storage local{};
  socklen_t size = sizeof(local);
  if (socket_ >= 0 && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    NumericAddress(reinterpret_cast<const sockaddr&>(local), host, port);
  }
}

int CTcpTransport::GetBoundPort() const {
  sip::Data host;
  int port = 0;
  LocalAddress(host, port);
  return port;
}

void CTcpTransport::BuildFdSet(sip::FdSet& fdset) {
  // Only a listening socket: an open one that is not listening reads as ready at once and
  // every pass would end in a failed accept.
  if (socket_ < 0 || !listening_) return;
  if (acceptPausedUntilMs_ > 0 && SteadyMs() < acceptPausedUntilMs_) return;
  fdset.setRead(socket_);
}

std::shared_ptr<CTcpConnection> CTcpTransport::ProcessListen(const sip::FdSet& fdset) {
  if (socket_ < 0 || !listening_ || !fdset.readyToRead(socket_)) return {};
  sockaddr_storage peer{};
  socklen_t size = sizeof(peer);
  const int fd = ::accept(socket_, reinterpret_cast<sockaddr*>(&peer), &size);
  if (fd < 0) {
    const int e = errno;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      acceptBackoffMs_ = acceptBackoffMs_ == 0 ? 100 : std::min<uint64_t>(acceptBackoffMs_ * 2, 2000);
      acceptPausedUntilMs_ = SteadyMs() + acceptBackoffMs_;
    }
    if (e != EAGAIN && e != EWOULDBLOCK) {
      MSRP_DEBUG_LOG(name_ << ": accept failed on fd " << socket_ << ": " << ErrorText(e));
    }
    return {};
  }
  acceptPausedUntilMs_ = 0;
  acceptBackoffMs_ = 0;
  MakeNonBlocking(fd);
  sip::Data host;
  int port = 0;
  NumericAddress(reinterpret_cast<const sockaddr&>(peer), host, port);
  MSRP_DEBUG_LOG(name_ << ": connection from " << host << ":" << port);
  return CreateConnection(sip::Data(), fd, true);
}

std::shared_ptr<CTcpConnection> CTcpTransport::CreateOutgoingConnection(const sip::Data& target,
                                                                        const sip::Data& host, int port) {
  MSRP_DEBUG_LOG(name_ << ": CreateOutgoingConnection to target " << target << " at " << host << ":" << port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    MSRP_DEBUG_LOG(name_ << ": not a dotted IPv4 address and port: " << host << ":" << port);
    return {};
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    MSRP_DEBUG_LOG(name_ << ": failed to create a socket: " << ErrorText(errno));
    return {};
  }
  MakeNonBlocking(fd);
  std::shared_ptr<CTcpConnection> connection = CreateConnection(target, fd, false);
  if (!connection || !connection->Connect(reinterpret_cast<const sockaddr&>(address))) return {};
  return connection;
}

std::shared_ptr<CTcpConnection> CTcpTransport::CreateConnection(const sip::Data&, int descriptor, bool) {
  return std::make_shared<CTcpConnection>(descriptor);
}

CTlsTransport::CTlsTransport(MsrpSecurityHandler* security, const sip::Data& name)
    : CTcpTransport(name), security_(security) {}

std::shared_ptr<CTcpConnection> CTlsTransport::CreateConnection(const sip::Data& target, int descriptor,
                                                                bool server) {
  return std::make_shared<CTlsConnection>(target, security_, descriptor, server);
}

}  // namespace msrp
