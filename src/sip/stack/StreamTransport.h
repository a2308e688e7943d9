// TCP and TLS transports: a listening socket, the connections by flow (accepted and
// opened), reuse of a connection per destination, framing of the byte stream into messages,
// CRLF keep-alives, idle close, bounds against hostile peers (a message must complete in
// time, caps on accepted connections in all and per peer address that close the one idle
// longest, a pause when accept runs out of descriptors and nothing can be closed), and for
// TLS the handshake with the security hooks, the host-name check of client connections and
// the domain's certificate presented on both sides. Stack thread only.
#pragma once

#include <openssl/ssl.h>

#include <deque>
#include <map>
#include <memory>

#include "sip/message/SipStreamParser.h"
#include "sip/stack/Security.h"
#include "sip/stack/Transport.h"

namespace sip {

// TLS settings of a stream transport.
struct StreamTlsOptions {
  BaseSecurity* security = nullptr;  // not owned; required for TLS
  Data domain;                       // certificate presented as server (empty: none)
  Data certificateFilename;
  Data privateKeyFilename;
  Data privateKeyPassPhrase;
  BaseSecurity::SSLType sslType = BaseSecurity::SSLv23;
  BaseSecurity::TlsClientVerificationMode clientVerification = BaseSecurity::None;
  bool useEmailAsSIP = false;
};

class StreamTransport : public Transport {
 public:
  using TlsOptions = StreamTlsOptions;

  // type TCP or TLS; throws Transport::Exception (also when the domain context fails).
  StreamTransport(TransportType type, IpVersion version, int port, const Data& interfaceAddress,
                  AfterSocketCreationFunc socketHook, const TlsOptions& tls = TlsOptions());
  ~StreamTransport() override;

  const Data& tlsDomain() const override { return tls_.domain; }
  void send(const Tuple& destination, const Data& bytes, const Data& transactionId) override;
  void buildFdSet(FdSet& fdset) override;
  void process(const FdSet& fdset, uint64_t nowMs) override;
  uint64_t timeTillNextProcessMs(uint64_t nowMs) const override;
  void terminateFlow(const Tuple& flow) override;
  void closeIfSilent(const Tuple& destination, uint64_t forMs) override;
  bool hasFlow(uint64_t flowKey) const override;
  bool tlsHandshakePending(const Tuple& destination) override;
  // Bytes received but not yet handed on: what the readable connections of this pass held
  // in the system when it began, less what has been read since, plus what the connection
  // being read holds in its framing buffer. The stack answers new requests 503 past its
  // bound (a stream cannot drop a message before framing it).
  size_t receiveBacklogBytes() const override;

  // Connections without a message either way for this long are closed; 0: never.
  void setIdleTimeout(int seconds) { idleSeconds_ = seconds; }
  // Queued bytes per connection beyond which a send is refused (TooBig); CRLF pongs and
  // pings count too, and are left out when they do not fit.
  static constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
  void setMaxQueuedBytes(size_t bytes) { maxQueuedBytes_ = bytes; }
  // An accepted connection must complete its first message, and any connection a message it
  // has begun, within this time, or it is closed (slow senders hold a descriptor each); 0: no bound.
  static constexpr uint64_t kDefaultMessageTimeoutMs = 32000;
  void setMessageTimeoutMs(uint64_t ms) { messageTimeoutMs_ = ms; }
  // Accepted connections kept at once; one more closes the one idle longest.
  static constexpr size_t kDefaultMaxAccepted = 1024;
  void setMaxAcceptedConnections(size_t count) { maxAccepted_ = count; }
  // Accepted connections kept at once from one peer address; one more closes that address's
  // connection idle longest, so a single host cannot push the others' connections out.
  static constexpr size_t kDefaultMaxAcceptedPerAddress = 32;
  void setMaxAcceptedPerAddress(size_t count) { maxAcceptedPerAddress_ = count; }
  size_t connectionCount() const { return connections_.size(); }

 private:
  enum class State { Connecting, Handshaking, Up };
  struct Pending {
    Data bytes;
    size_t offset = 0;
    Data transactionId;
  };
  struct Connection {
    int fd = -1;
    Tuple peer;                 // with flow key and target domain
    bool server = false;        // accepted by us
    State state = State::Connecting;
    SSL* ssl = nullptr;         // owned (TLS)
    bool wantWrite = false;     // TLS wants the socket writable to go on
    std::unique_ptr<SipStreamParser> parser;
    std::deque<Pending> out;
    size_t queuedBytes = 0;
    uint64_t lastMessageMs = 0; // last SIP message sent or received
    uint64_t lastWriteMs = 0;   // last bytes written (keep-alives included)
    uint64_t lastReadMs = 0;    // last bytes received
    uint64_t incompleteSinceMs = 0;  // a message is owed since then (0: none)
    bool sawMessage = false;    // a whole message has come in
    bool closed = false;
    TransportFailure closeReason = TransportFailure::ConnectionClosed;
  };

  void acceptConnections(uint64_t nowMs);
  // Makes room for one more accepted connection from `from`: closes that address's
  // connection idle longest when it holds its share, else the one idle longest of all when
  // the transport holds its cap (or always, with `force`). True when one was closed.
  bool evictIdlestAccepted(const Tuple& from, bool force = false);
  bool connectionWaiting() const;  // on the listener, to be accepted
  // Starts or stops the clock of a message owed, after bytes came in.
  void noteProgress(Connection& c, uint64_t nowMs);
  bool messageOverdue(const Connection& c, uint64_t nowMs) const {
    return messageTimeoutMs_ > 0 && c.incompleteSinceMs > 0 && nowMs >= c.incompleteSinceMs + messageTimeoutMs_;
  }
  // Queues a keep-alive (ping or pong) when it fits in the send bound.
  bool queueKeepAlive(Connection& c, const char* bytes);
  Connection* open(const Tuple& destination, uint64_t nowMs);
  Connection* find(const Tuple& destination);
  void startTls(Connection& c);
  static Data peerTarget(const Connection& c);
  // Puts the domain's certificate and key on a client connection; false (closed) on failure.
  bool presentDomainCertificate(Connection& c);
  void handshake(Connection& c, uint64_t nowMs);
  bool checkPeerNames(Connection& c);
  void readFrom(Connection& c, uint64_t nowMs);
  void writeTo(Connection& c, uint64_t nowMs);
  void close(Connection& c, TransportFailure reason);
  void reap();
  static uint64_t nowMs();

  int listenFd_ = -1;
  TlsOptions tls_;
  SSL_CTX* serverCtx_ = nullptr;  // owned when made for the domain; else the security's
  bool ownsServerCtx_ = false;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;  // by flow key
  int idleSeconds_ = 1800;
  size_t maxQueuedBytes_ = kMaxQueuedBytes;
  uint64_t messageTimeoutMs_ = kDefaultMessageTimeoutMs;
  size_t maxAccepted_ = kDefaultMaxAccepted;
  size_t maxAcceptedPerAddress_ = kDefaultMaxAcceptedPerAddress;
  // After accept fails for want of descriptors the listener rests until then, each time longer.
  uint64_t acceptPausedUntilMs_ = 0;
  uint64_t acceptBackoffMs_ = 0;
  size_t backlogBytes_ = 0;
  const Connection* reading_ = nullptr;  // the connection readFrom is draining
};

}  // namespace sip
