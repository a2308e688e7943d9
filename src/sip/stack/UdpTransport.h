// The UDP transport: one bound datagram socket; parses each datagram as one SIP message,
// sets STUN responses aside for the STUN discovery, sends raw datagrams (STUN requests)
// and datagram keep-alives. Runs on the stack's thread; the STUN queue is locked because
// the discovery reads it from the SIP call manager's calls.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "sip/base/Mutex.h"
#include "sip/stack/Transport.h"

namespace sip {

class UdpTransport : public Transport {
 public:
  // Throws Transport::Exception when the socket cannot be made or bound.
  UdpTransport(IpVersion version, int port, const Data& interfaceAddress, bool stunEnabled,
               AfterSocketCreationFunc socketHook);
  ~UdpTransport() override;

  void send(const Tuple& destination, const Data& bytes, const Data& transactionId) override;
  // A datagram as it is (a STUN request), tagged with the STUN transaction id for the log.
  void sendRaw(const Tuple& destination, const Data& bytes, const Data& transactionId);
  void buildFdSet(FdSet& fdset) override;
  void process(const FdSet& fdset, uint64_t nowMs) override;
  uint64_t timeTillNextProcessMs(uint64_t nowMs) const override;
  size_t receiveBacklogBytes() const override { return backlogBytes_; }
  size_t receiveQueueBytes() const override { return receiveQueueBytes_; }

  // Destinations that get a CRLF keep-alive every keep-alive interval (registration flows).
  void addKeepAliveTarget(const Tuple& destination);
  void removeKeepAliveTarget(const Tuple& destination);

  // STUN responses set aside (first bytes 0x01 0x01 or 0x01 0x11). The walker sees each in
  // arrival order and returns true to take it out of the queue.
  struct StunDatagram {
    Tuple source;
    Data bytes;
    uint64_t receivedMs = 0;
  };
  void walkStunResponses(const std::function<bool(const StunDatagram&)>& walker);
  size_t stunQueueSize() const;
  // Strays that match no STUN transaction must not grow memory: beyond this many the
  // oldest is dropped, and entries older than kStunMaxAgeMs go when new ones arrive.
  static constexpr size_t kStunQueueLimit = 64;
  static constexpr uint64_t kStunMaxAgeMs = 30000;

  int fd() const { return fd_; }

 private:
  void readDatagrams(uint64_t nowMs);
  void handleDatagram(const char* buffer, size_t length, const sockaddr_storage& from, uint64_t nowMs);
  // 0 when the datagram left, else the errno of the refusal.
  int sendBytes(const Tuple& destination, const char* bytes, size_t length);
  // The kernel's count of bytes waiting on the socket (0 when it cannot tell).
  size_t queuedBytes() const;

  int fd_ = -1;
  bool stunEnabled_;
  mutable Mutex stunMutex_;           // guards stunQueue_
  std::deque<StunDatagram> stunQueue_;
  std::set<Tuple> keepAliveTargets_;
  uint64_t nextKeepAliveMs_ = 0;
  size_t backlogBytes_ = 0;  // sampled after a batch's first datagram is read, less what was read since
  // Every datagram is read into it; made at the first read, left unfilled, so that only the
  // pages datagrams reach become resident.
  std::unique_ptr<char[]> receiveBuffer_;
  size_t receiveQueueBytes_ = kDefaultReceiveQueueBytes;  // the socket's, once made
};

}  // namespace sip
