// Socket creation, binding and failure reporting shared by the transports. Runs on the
// stack's thread.
#include "sip/stack/Transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "sip/base/DnsUtil.h"
#include "sip/base/Log.h"

namespace sip {
namespace {
// Where the system allows it (net.core.rmem_max), the kernel doubles this to a 2 MiB queue:
// some 70 ms of datagrams at 5,000 calls a second, well under the 500 ms after which peers
// retransmit.
constexpr int kWantedDatagramQueueBytes = 1 << 20;
}  // namespace

const char* toString(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::None: return "None";
    case TransportFailure::Failure: return "Failure";
    case TransportFailure::ConnectionClosed: return "ConnectionClosed";
    case TransportFailure::NoTransport: return "NoTransport";
    case TransportFailure::CertNameMismatch: return "CertNameMismatch";
    case TransportFailure::CertValidationFailure: return "CertValidationFailure";
    case TransportFailure::TlsHandshakeFailure: return "TlsHandshakeFailure";
    case TransportFailure::TooBig: return "TooBig";
    case TransportFailure::MessageTooLarge: return "MessageTooLarge";
  }
  return "Unknown";
}

Transport::Transport(TransportType type, IpVersion version, const Data& interfaceAddress,
                     AfterSocketCreationFunc socketHook)
    : type_(type), version_(version), interface_(interfaceAddress), socketHook_(std::move(socketHook)) {}

Transport::~Transport() = default;

uint64_t Transport::timeTillNextProcessMs(uint64_t) const {
  return failures_.empty() ? UINT64_MAX : 0;
}

void Transport::error(int errorNumber) {
  SIP_ERR_LOG(Subsystem::TRANSPORT, "Transport error " << errorNumber << ": " << std::strerror(errorNumber));
}

int Transport::makeSocket(int socketType) {
  const int family = version_ == V6 ? AF_INET6 : AF_INET;
  int fd = ::socket(family, socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int e = errno;
    throw Exception(Data("Could not create socket: ") + std::strerror(e), __FILE__, __LINE__);
  }
  if (version_ == V6) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  }
  if (socketType == SOCK_DGRAM) {
    // The default queue holds a few milliseconds of a busy agent's datagrams, so a short
    // stall already sheds requests: ask for what the system allows (the kernel caps it at
    // net.core.rmem_max and doubles it for its buffers). The hook, after, has the last word.
    const int wanted = kWantedDatagramQueueBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));
  }
  if (socketHook_) socketHook_(fd, type_);
  return fd;
}

void Transport::bindSocket(int fd, int port) {
  if (port < 0 || port > 65535) {
    throw Exception(Data("Invalid port ") + Data(port), __FILE__, __LINE__);
  }
  Tuple local;
  if (interface_.empty()) {
    local = Tuple(version_ == V6 ? "::" : "0.0.0.0", port, version_, type_);
  } else {
    const bool literal = version_ == V6 ? DnsUtil::isIpV6Address(interface_) : DnsUtil::isIpV4Address(interface_);
    if (!literal) {
      throw Exception(Data("Interface is no ") + toString(version_) + " address: " + interface_, __FILE__, __LINE__);
    }
    local = Tuple(interface_, port, version_, type_);
  }
  if (type_ != UDP && type_ != DTLS) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  if (::bind(fd, &local.getSockaddr(), local.length()) != 0) {
    const int e = errno;
    std::ostringstream os;
    os << "Could not bind " << Tuple::toData(type_) << " to " << local.presentationFormat() << ":" << port
       << ": " << std::strerror(e);
    throw Exception(Data(os.str()), __FILE__, __LINE__);
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    tuple_ = Tuple(reinterpret_cast<const sockaddr&>(bound), type_);
  } else {
    tuple_ = local;
  }
}

void Transport::deferFailure(const Data& transactionId, TransportFailure reason) {
  failures_.emplace_back(transactionId, reason);
}

void Transport::flushFailures() {
  if (failures_.empty()) return;
  auto pending = std::move(failures_);
  failures_.clear();
  for (auto& [tid, reason] : pending) {
    if (sink_ && !tid.empty()) sink_->onSendFailed(*this, tid, reason);
  }
}

Tuple Transport::makeTuple(const sockaddr_storage& address) const {
  return Tuple(reinterpret_cast<const sockaddr&>(address), type_);
}

}  // namespace sip
