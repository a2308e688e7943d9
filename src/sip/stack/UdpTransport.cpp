// The UDP transport: datagram receive and parse, STUN set-aside queue, raw and keep-alive
// sends. Stack thread; STUN queue under its mutex.
#include "sip/stack/UdpTransport.h"

#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sip/base/Lock.h"
#include "sip/base/Log.h"
#include "sip/base/ParseException.h"

namespace sip {
namespace {
constexpr size_t kMaxDatagram = 65535;
constexpr int kMaxDatagramsPerPass = 64;  // so one busy socket cannot starve the others
}  // namespace

UdpTransport::UdpTransport(IpVersion version, int port, const Data& interfaceAddress, bool stunEnabled,
                           AfterSocketCreationFunc socketHook)
    : Transport(UDP, version, interfaceAddress, std::move(socketHook)), stunEnabled_(stunEnabled) {
  fd_ = makeSocket(SOCK_DGRAM);
  int queue = 0;
  socklen_t length = sizeof(queue);
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &queue, &length) == 0 && queue > 0) {
    receiveQueueBytes_ = static_cast<size_t>(queue);
  }
  try {
    bindSocket(fd_, port);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  SIP_INFO_LOG(Subsystem::TRANSPORT, "UDP transport bound to " << tuple_);
}

UdpTransport::~UdpTransport() {
  if (fd_ >= 0) ::close(fd_);
}

int UdpTransport::sendBytes(const Tuple& destination, const char* bytes, size_t length) {
  if (destination.ipVersion() != version_) return EAFNOSUPPORT;
  ssize_t n = ::sendto(fd_, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT, &destination.getSockaddr(),
                       destination.length());
  if (n < 0) {
    const int e = errno;
    SIP_WARNING_LOG(Subsystem::TRANSPORT, "UDP send to " << destination << " failed: " << std::strerror(e));
    return e;
  }
  return 0;
}

void UdpTransport::send(const Tuple& destination, const Data& bytes, const Data& transactionId) {
  const int e = sendBytes(destination, bytes.data(), bytes.size());
  // A datagram the system refuses for its size is refused locally and for good: its caller
  // learns that, not of a failing network.
  if (e == 0) return;
  deferFailure(transactionId, e == EMSGSIZE ? TransportFailure::MessageTooLarge : TransportFailure::Failure);
}

void UdpTransport::sendRaw(const Tuple& destination, const Data& bytes, const Data& transactionId) {
  SIP_DEBUG_LOG(Subsystem::TRANSPORT, "raw datagram of " << bytes.size() << " bytes to " << destination
                                                         << " tid=" << transactionId.hex());
  sendBytes(destination, bytes.data(), bytes.size());
}

void UdpTransport::buildFdSet(FdSet& fdset) { fdset.setRead(fd_); }

uint64_t UdpTransport::timeTillNextProcessMs(uint64_t nowMs) const {
  uint64_t t = Transport::timeTillNextProcessMs(nowMs);
  if (keepAliveSeconds_ > 0 && !keepAliveTargets_.empty()) {
    const uint64_t k = nextKeepAliveMs_ > nowMs ? nextKeepAliveMs_ - nowMs : 0;
    t = std::min(t, k);
  }
  return t;
}

void UdpTransport::process(const FdSet& fdset, uint64_t nowMs) {
  flushFailures();
  if (fdset.readyToRead(fd_)) readDatagrams(nowMs);
  if (keepAliveSeconds_ > 0 && !keepAliveTargets_.empty() && nowMs >= nextKeepAliveMs_) {
    static const char kCrlf[] = "\r\n\r\n";
    for (const auto& target : keepAliveTargets_) sendBytes(target, kCrlf, 4);
    nextKeepAliveMs_ = nowMs + static_cast<uint64_t>(keepAliveSeconds_) * 1000;
  }
}

void UdpTransport::addKeepAliveTarget(const Tuple& destination) {
  if (keepAliveTargets_.empty()) nextKeepAliveMs_ = 0;
  keepAliveTargets_.insert(destination);
}

void UdpTransport::removeKeepAliveTarget(const Tuple& destination) { keepAliveTargets_.erase(destination); }

size_t UdpTransport::queuedBytes() const {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof(info);
  if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 || len <= SK_MEMINFO_RMEM_ALLOC * sizeof(uint32_t)) {
    return 0;
  }
  return info[SK_MEMINFO_RMEM_ALLOC];
}

void UdpTransport::readDatagrams(uint64_t nowMs) {
  if (!receiveBuffer_) receiveBuffer_.reset(new char[kMaxDatagram]);
  char* const buffer = receiveBuffer_.get();
  for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
    sockaddr_storage from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n =
        ::recvfrom(fd_, buffer, kMaxDatagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      const int e = errno;
      if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR) {
        // ICMP errors of earlier sends surface here (ECONNREFUSED); nothing to read.
        SIP_DEBUG_LOG(Subsystem::TRANSPORT, "UDP receive: " << std::strerror(e));
        continue;
      }
      return;
    }
    // The backlog is sampled once the first datagram is out. Sampled empty, nothing is left to
    // read, and the read that would only find so is saved: most passes bring one datagram.
    if (i == 0) {
      backlogBytes_ = queuedBytes();
    } else {
      backlogBytes_ -= std::min(backlogBytes_, static_cast<size_t>(n));
    }
    const bool drained = i == 0 && backlogBytes_ == 0;
    handleDatagram(buffer, static_cast<size_t>(n), from, nowMs);
    if (drained) return;
  }
}

namespace {
// Requests that end dialogs or transactions (ACK, BYE, CANCEL) and responses free memory:
// they pass even when the backlog is long. Others wait for the peer's retransmission.
bool sheddable(const char* buffer, size_t length) {
  auto starts = [&](const char* word, size_t n) { return length >= n && std::memcmp(buffer, word, n) == 0; };
  return !starts("SIP/", 4) && !starts("ACK ", 4) && !starts("BYE ", 4) && !starts("CANCEL ", 7);
}
}  // namespace

void UdpTransport::handleDatagram(const char* buffer, size_t length, const sockaddr_storage& from,
                                  uint64_t nowMs) {
  if (length == 0) return;
  const Tuple source = makeTuple(from);
  if (length >= 2 && static_cast<unsigned char>(buffer[0]) == 0x01 &&
      (static_cast<unsigned char>(buffer[1]) == 0x01 || static_cast<unsigned char>(buffer[1]) == 0x11)) {
    if (!stunEnabled_) return;
    Lock lock(stunMutex_);
    while (!stunQueue_.empty() && stunQueue_.front().receivedMs + kStunMaxAgeMs < nowMs) stunQueue_.pop_front();
    if (stunQueue_.size() >= kStunQueueLimit) {
      SIP_DEBUG_LOG(Subsystem::TRANSPORT, "STUN queue full, dropping the oldest response");
      stunQueue_.pop_front();
    }
    stunQueue_.push_back(StunDatagram{source, Data(buffer, length), nowMs});
    return;
  }
  // Keep-alives (RFC 5626 §4.4.1 CRLF) carry no message.
  bool onlyCrlf = true;
  for (size_t i = 0; i < length && onlyCrlf; ++i) onlyCrlf = buffer[i] == '\r' || buffer[i] == '\n';
  if (onlyCrlf) return;
  if (backlogBytes_ > dropBacklogBytes_ && sheddable(buffer, length)) {
    // Overload: parsing a request the stack would only refuse costs what it cannot spare.
    if ((++droppedForBacklog_ & 1023) == 1) {
      SIP_WARNING_LOG(Subsystem::TRANSPORT, "receive backlog of " << backlogBytes_ << " bytes: dropping requests, "
                                                                  << droppedForBacklog_ << " so far");
    }
    return;
  }

  std::unique_ptr<SipMessage> message;
  try {
    message = SipMessage::parse(buffer, length, true);
    const Data problem = message->checkMandatoryHeaders();
    if (!problem.empty()) {
      SIP_INFO_LOG(Subsystem::TRANSPORT, "dropping datagram from " << source << ": " << problem);
      return;
    }
  } catch (const BaseException& e) {
    SIP_INFO_LOG(Subsystem::TRANSPORT, "dropping unparsable datagram from " << source << ": " << e.getMessage());
    return;
  }
  message->setSource(source);
  if (sink_) sink_->onReceived(*this, std::move(message));
}

void UdpTransport::walkStunResponses(const std::function<bool(const StunDatagram&)>& walker) {
  if (!walker) return;
  Lock lock(stunMutex_);
  for (auto it = stunQueue_.begin(); it != stunQueue_.end();) {
    if (walker(*it)) {
      it = stunQueue_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t UdpTransport::stunQueueSize() const {
  Lock lock(stunMutex_);
  return stunQueue_.size();
}

}  // namespace sip
