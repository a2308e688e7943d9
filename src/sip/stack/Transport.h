// Base of the stack's transports (UDP, TCP, TLS): the bound socket, the address it reports,
// the socket-creation hook, and the sink through which received messages, send failures
// and closed connections reach the stack. One transport belongs to one SipStack and runs on
// the stack's thread, except for what a subclass says is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sip/base/BaseException.h"
#include "sip/base/Data.h"
#include "sip/base/FdSet.h"
#include "sip/base/Tuple.h"
#include "sip/message/SipMessage.h"

namespace sip {

// Why a message could not be sent.
enum class TransportFailure {
  None = 0,
  Failure,                 // socket error, refused or reset
  ConnectionClosed,        // the peer or we closed the connection before the message went out
  NoTransport,             // no transport for the destination's type and IP version
  CertNameMismatch,        // TLS: no certificate name matches the target
  CertValidationFailure,   // TLS: the handshake failed (certificate chain refused)
  TlsHandshakeFailure,     // TLS: the handshake failed otherwise (no TLS server, an alert, no answer)
  TooBig,                  // the message exceeds what the connection may buffer
  MessageTooLarge,         // the message is larger than one datagram of the transport can carry
};

const char* toString(TransportFailure failure);

// Called once for every socket a transport (or the DNS stub) creates, with its transport type.
using AfterSocketCreationFunc = std::function<void(int fd, TransportType type)>;

class Transport;

class TransportSink {
 public:
  virtual ~TransportSink() = default;
  // A parsed message with its source set (flow key for streams).
  virtual void onReceived(Transport& transport, std::unique_ptr<SipMessage> message) = 0;
  // A send tagged with transactionId failed.
  virtual void onSendFailed(Transport& transport, const Data& transactionId, TransportFailure reason) = 0;
  // A stream connection ended; flow names it (address, port, type, domain, flow key).
  virtual void onConnectionClosed(Transport& transport, const Tuple& flow) = 0;
};

class Transport {
 public:
  class Exception : public BaseException {
   public:
    using BaseException::BaseException;
    const char* name() const noexcept override { return "Transport::Exception"; }
  };

  // interfaceAddress empty: all interfaces. Binding happens in the subclass constructor.
  Transport(TransportType type, IpVersion version, const Data& interfaceAddress,
            AfterSocketCreationFunc socketHook);
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  TransportType type() const { return type_; }
  IpVersion ipVersion() const { return version_; }
  bool isReliable() const { return type_ != UDP && type_ != DTLS; }
  // The port actually bound (an ephemeral one when 0 was asked for).
  int port() const { return tuple_.getPort(); }
  // Bound address and port with the transport type.
  const Tuple& getTuple() const { return tuple_; }
  const Data& interfaceAddress() const { return interface_; }
  // TLS: the domain whose certificate the transport presents (empty: none).
  virtual const Data& tlsDomain() const { return Data::Empty; }

  void setSink(TransportSink* sink) { sink_ = sink; }

  // Sends the encoded message; failures are reported later through the sink's
  // onSendFailed with the transaction id (never from inside send()).
  virtual void send(const Tuple& destination, const Data& bytes, const Data& transactionId) = 0;
  virtual void buildFdSet(FdSet& fdset) = 0;
  virtual void process(const FdSet& fdset, uint64_t nowMs) = 0;
  // Milliseconds until the transport needs process() without socket activity.
  virtual uint64_t timeTillNextProcessMs(uint64_t nowMs) const;
  // Closes the connection of a flow (streams); datagram transports ignore it.
  virtual void terminateFlow(const Tuple& flow) {}
  // A request to destination went unanswered for forMs: a stream closes the connection it
  // took when nothing came over it in that time either (a flow lost on the way, which later
  // requests would wait on for ever), at once (the requests still waiting on it are told
  // now), so the next request opens a new one; datagram transports ignore it.
  virtual void closeIfSilent(const Tuple& destination, uint64_t forMs) {}
  // True when the transport holds the connection with this flow key.
  virtual bool hasFlow(uint64_t flowKey) const { return false; }
  // True when the connection a message to destination would take is still in its TLS
  // handshake (a time-out then names the handshake).
  virtual bool tlsHandshakePending(const Tuple& destination) { return false; }
  // Keep-alive interval in seconds; 0 switches keep-alives off.
  virtual void setKeepAliveInterval(int seconds) { keepAliveSeconds_ = seconds; }
  // Overload: bytes received but not yet read (datagram transports; 0 where unknown), what
  // the receive queue holds at most in the same count, and the backlog past which requests
  // are dropped before they are parsed.
  virtual size_t receiveBacklogBytes() const { return 0; }
  virtual size_t receiveQueueBytes() const { return kDefaultReceiveQueueBytes; }
  void setDropBacklogBytes(size_t bytes) { dropBacklogBytes_ = bytes; }
  // Linux's default socket receive queue (net.core.rmem_default), buffers included.
  static constexpr size_t kDefaultReceiveQueueBytes = 212992;
  uint64_t droppedForBacklog() const { return droppedForBacklog_; }

  // Logs the system's text for an error number (the select loop's error report).
  static void error(int errorNumber);

 protected:
  // A non-blocking, close-on-exec socket of the transport's family, passed to the hook.
  int makeSocket(int socketType);
  // Binds fd to the interface and port; throws Transport::Exception with the reason.
  void bindSocket(int fd, int port);
  // Reports every deferred send failure to the sink.
  void flushFailures();
  void deferFailure(const Data& transactionId, TransportFailure reason);
  bool hasDeferredFailures() const { return !failures_.empty(); }
  // Source tuple of a received datagram or connection.
  Tuple makeTuple(const sockaddr_storage& address) const;

  TransportType type_;
  IpVersion version_;
  Data interface_;
  AfterSocketCreationFunc socketHook_;
  Tuple tuple_;
  TransportSink* sink_ = nullptr;  // the stack; not owned
  int keepAliveSeconds_ = 0;
  size_t dropBacklogBytes_ = SIZE_MAX;
  uint64_t droppedForBacklog_ = 0;

 private:
  std::vector<std::pair<Data, TransportFailure>> failures_;
};

}  // namespace sip
