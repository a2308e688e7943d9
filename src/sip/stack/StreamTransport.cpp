// Connections of the TCP and TLS transports: connect and accept, framing, writes with
// partial progress, TLS handshakes with the security hooks, keep-alive and idle close.
// Stack thread.
#include "sip/stack/StreamTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "sip/base/DnsUtil.h"
#include "sip/base/Log.h"
#include "sip/base/ParseException.h"
#include "sip/base/SendBio.h"
#include "sip/base/TupleAddress.h"
#include "sip/stack/StackClock.h"

namespace sip {
namespace {

// Starts at 1 because a flow key of 0 means "no flow" in find and send. The counter is shared by
// every stream transport of the process, so two connections do not get the same key, whichever
// transport holds them.
std::atomic<uint64_t> g_nextFlowKey{1};

// Together with kMaxReadsPerPass this limits one connection to 8 * 16 KiB = 128 KiB per pass.
constexpr size_t kReadChunk = 16 * 1024;
// Reads of one connection in one pass, so that a peer sending faster than the stack answers
// cannot keep the pass from ending (timers, the transaction user and the other connections
// wait behind it, and what it delivers piles up): the rest waits in the system's buffer,
// where it counts as backlog and slows the sender.
constexpr int kMaxReadsPerPass = 8;
// Connections beyond this number stay in the listen queue, which keeps the listener readable, so
// the next pass goes on with them.
constexpr int kMaxAcceptsPerPass = 32;
// The rest doubles with each failure in a row: 100, 200, 400, 800, 1600, then 2000 ms, where it
// stays (3200 is cut to the maximum).
constexpr uint64_t kFirstAcceptBackoffMs = 100;
constexpr uint64_t kMaxAcceptBackoffMs = 2000;

// The later of the two times counts. A connection that was last read at 1000 but had a message
// queued to it at 5000 is idle since 5000.
uint64_t idleSince(uint64_t lastReadMs, uint64_t lastMessageMs) { return std::max(lastReadMs, lastMessageMs); }

}  // namespace

uint64_t StreamTransport::nowMs() { return stackTimeMs(); }

// Picks the server context, then binds and listens. A context made here for a domain or
// certificate file belongs to this object and is freed by it; the one from getCtx stays with the
// security object, which must outlive the transport because client handshakes ask it for a context
// too.
StreamTransport::StreamTransport(TransportType type, IpVersion version, int port, const Data& interfaceAddress,
                                 AfterSocketCreationFunc socketHook, const TlsOptions& tls)
    : Transport(type, version, interfaceAddress, std::move(socketHook)), tls_(tls) {
  if (type != TCP && type != TLS) throw Exception("Stream transport must be TCP or TLS", __FILE__, __LINE__);
  if (type == TLS) {
    if (!tls_.security) throw Exception("TLS transport without a security object", __FILE__, __LINE__);
    if (!tls_.domain.empty() || !tls_.certificateFilename.empty()) {
      try {
        serverCtx_ = tls_.security->createDomainCtx(TLS_method(), tls_.domain, tls_.certificateFilename,
                                                    tls_.privateKeyFilename, tls_.privateKeyPassPhrase);
      } catch (const BaseException& e) {
        throw Exception(Data("TLS context for domain ") + tls_.domain + " failed: " + e.getMessage(), __FILE__,
                        __LINE__);
      }
      ownsServerCtx_ = true;
    } else {
      serverCtx_ = tls_.security->getCtx(tls_.sslType);
    }
  }
  listenFd_ = makeSocket(SOCK_STREAM);
  try {
    bindSocket(listenFd_, port);
    if (::listen(listenFd_, 64) != 0) {
      const int e = errno;
      throw Exception(Data("Could not listen: ") + std::strerror(e), __FILE__, __LINE__);
    }
  } catch (...) {
    ::close(listenFd_);
    // The destructor does not run when a constructor throws, so the socket and an owned context
    // have to be released by hand here.
    if (ownsServerCtx_) SSL_CTX_free(serverCtx_);
    throw;
  }
  SIP_INFO_LOG(Subsystem::TRANSPORT, Tuple::toData(type) << " transport listening on " << tuple_
                                                         << (tls_.domain.empty() ? "" : " domain ") << tls_.domain);
}

// Tears down without calling the sink: queued messages are not reported as failed and no flow is
// reported as closed. Paths that need those reports go through close and reap instead.
StreamTransport::~StreamTransport() {
  for (auto& [key, c] : connections_) {
    if (c->ssl) SSL_free(c->ssl);
    if (c->fd >= 0) ::close(c->fd);
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (ownsServerCtx_) SSL_CTX_free(serverCtx_);
}

// Looks up by flow key first and by peer address second. A key whose connection is gone or marked
// closed does not end the search: an open connection to the same address may still be returned.
// Null means that a caller who wants to send has to open a connection.
StreamTransport::Connection* StreamTransport::find(const Tuple& destination) {
  if (destination.flowKey() != 0) {
    auto it = connections_.find(destination.flowKey());
    if (it != connections_.end() && !it->second->closed) return it->second.get();
  }
  for (auto& [key, c] : connections_) {
    if (c->closed) continue;
    if (c->peer != destination) continue;
    // A TLS connection was checked against the name it was opened for: another name at the
    // same address must get its own check.
    if (type_ == TLS && !c->server && !destination.getTargetDomain().isEqualNoCase(c->peer.getTargetDomain())) {
      continue;
    }
    return c.get();
  }
  return nullptr;
}

bool StreamTransport::tlsHandshakePending(const Tuple& destination) {
  const Connection* c = find(destination);
  return c != nullptr && c->state == State::Handshaking;
}

// Starts a connect without waiting for its outcome; process learns the result once the socket
// turns writable. Null covers a destination of the wrong IP version, no socket, and a connect that
// failed at once. Nothing has been stored in connections_ in those cases, so the caller reports
// the failure.
StreamTransport::Connection* StreamTransport::open(const Tuple& destination, uint64_t now) {
  if (destination.ipVersion() != version_) return nullptr;
  int fd = -1;
  try {
    fd = makeSocket(SOCK_STREAM);
  } catch (const BaseException& e) {
    SIP_WARNING_LOG(Subsystem::TRANSPORT, "no socket for " << destination << ": " << e.getMessage());
    return nullptr;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // EINPROGRESS is the normal answer of a non-blocking connect, not a failure.
  if (::connect(fd, &destination.getSockaddr(), destination.length()) != 0 && errno != EINPROGRESS) {
    const int e = errno;
    SIP_INFO_LOG(Subsystem::TRANSPORT, "connect to " << destination << " failed: " << std::strerror(e));
    ::close(fd);
    return nullptr;
  }
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->peer = destination;
  // The destination may carry another type or an old flow key. The stored peer gets this
  // transport's type and a fresh key before the parser copies it as the source, so what arrives
  // here can be answered over the same connection.
  c->peer.setType(type_);
  c->peer.setFlowKey(g_nextFlowKey.fetch_add(1));
  c->parser = std::make_unique<SipStreamParser>();
  c->parser->setSource(c->peer);
  c->lastMessageMs = now;
  c->lastWriteMs = now;
  Connection* raw = c.get();
  connections_.emplace(c->peer.flowKey(), std::move(c));
  SIP_DEBUG_LOG(Subsystem::TRANSPORT, "connecting to " << raw->peer);
  return raw;
}

// Queues the bytes and writes at once only when the connection is up; otherwise they wait for the
// connect and handshake to finish. Failures found here go through deferFailure, and process hands
// them on with flushFailures, so the sink is not called from within send.
void StreamTransport::send(const Tuple& destination, const Data& bytes, const Data& transactionId) {
  const uint64_t now = nowMs();
  Connection* c = find(destination);
  if (!c) {
    // A destination with a flow key but no port names only an existing connection; there is no
    // address to connect to, so a vanished flow is a failure. With a port, a new connection is
    // opened instead.
    if (destination.flowKey() != 0 && destination.getPort() == 0) {
      deferFailure(transactionId, TransportFailure::ConnectionClosed);
      return;
    }
    c = open(destination, now);
  }
  if (!c) {
    deferFailure(transactionId, TransportFailure::Failure);
    return;
  }
  // The bound covers the whole queue, not one message. With a bound of 100000 and 99000 bytes
  // queued, a message of 1500 bytes is refused; one larger than the bound is refused even on an
  // empty queue.
  if (c->queuedBytes + bytes.size() > maxQueuedBytes_) {
    deferFailure(transactionId, TransportFailure::TooBig);
    return;
  }
  c->out.push_back(Pending{bytes, 0, transactionId});
  c->queuedBytes += bytes.size();
  c->lastMessageMs = now;
  if (c->state == State::Up) writeTo(*c, now);
}

void StreamTransport::buildFdSet(FdSet& fdset) {
  // While accepting rests, the listener is left out of the set. It would still be readable and
  // would end every select at once.
  if (acceptPausedUntilMs_ == 0 || nowMs() >= acceptPausedUntilMs_) fdset.setRead(listenFd_);
  for (auto& [key, c] : connections_) {
    if (c->closed) continue;
    if (c->state == State::Connecting) {
      fdset.setWrite(c->fd);
      continue;
    }
    fdset.setRead(c->fd);
    // Write interest is asked for only when something waits for it. An idle socket is nearly
    // always writable and would keep select from sleeping.
    if (c->wantWrite || (c->state == State::Up && !c->out.empty())) fdset.setWrite(c->fd);
  }
}

// Gives the time until the nearest deadline, and 0 when work is waiting that select cannot see.
// Each deadline used here must match a check in process, or the loop wakes without acting or acts
// too late.
uint64_t StreamTransport::timeTillNextProcessMs(uint64_t now) const {
  uint64_t t = Transport::timeTillNextProcessMs(now);
  if (acceptPausedUntilMs_ > 0) t = std::min(t, acceptPausedUntilMs_ > now ? acceptPausedUntilMs_ - now : 0);
  for (const auto& [key, c] : connections_) {
    // A connection marked closed between passes, by terminateFlow for example, needs a pass soon
    // so that reap can release it and report it.
    if (c->closed) return 0;
    // These bytes have left the socket already, so the descriptor need not become readable again
    // for them.
    if (c->ssl && c->state == State::Up && SSL_pending(c->ssl) > 0) return 0;
    if (messageTimeoutMs_ > 0 && c->incompleteSinceMs > 0) {
      const uint64_t due = c->incompleteSinceMs + messageTimeoutMs_;
      t = std::min(t, due > now ? due - now : 0);
    }
    if (keepAliveSeconds_ > 0 && c->state == State::Up) {
      const uint64_t due = c->lastWriteMs + static_cast<uint64_t>(keepAliveSeconds_) * 1000;
      t = std::min(t, due > now ? due - now : 0);
    }
    if (idleSeconds_ > 0) {
      const uint64_t due = c->lastMessageMs + static_cast<uint64_t>(idleSeconds_) * 1000;
      t = std::min(t, due > now ? due - now : 0);
    }
  }
  return t;
}

// Runs one pass: deferred failures, new connections, then each connection's connect, handshake,
// reads, time limits, writes and keep-alive. Connections that fail on the way are only marked by
// close; the loop skips them and reap removes them at the end, so the references used here stay
// valid after a close.
void StreamTransport::process(const FdSet& fdset, uint64_t now) {
  flushFailures();
  if (acceptPausedUntilMs_ > 0) {
    // A rest after running out of descriptors: try again once it is over.
    if (now >= acceptPausedUntilMs_) acceptConnections(now);
  } else if (fdset.readyToRead(listenFd_)) {
    acceptConnections(now);
  }
  // Counted for all readable connections before any of them is read, so that the first message
  // delivered in this pass is already judged with the bytes waiting on the others. readFrom takes
  // off what it reads.
  backlogBytes_ = 0;
  for (auto& [key, cp] : connections_) {
    const Connection& c = *cp;
    if (c.closed || c.state != State::Up || !fdset.readyToRead(c.fd)) continue;
    int queued = 0;
    if (::ioctl(c.fd, FIONREAD, &queued) == 0 && queued > 0) backlogBytes_ += static_cast<size_t>(queued);
  }
  for (auto& [key, cp] : connections_) {
    Connection& c = *cp;
    if (c.closed) continue;
    if (c.state == State::Connecting) {
      if (!fdset.readyToWrite(c.fd) && !fdset.hasException(c.fd)) continue;
      // Writability only says that the connect has ended. SO_ERROR tells how: 0 for success, else
      // the error number.
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        SIP_INFO_LOG(Subsystem::TRANSPORT, "connect to " << c.peer << " failed: " << std::strerror(err));
        close(c, TransportFailure::Failure);
        continue;
      }
      if (type_ == TLS) {
        startTls(c);
        if (!c.closed) handshake(c, now);
      } else {
        c.state = State::Up;
        writeTo(c, now);
      }
      continue;
    }
    // Bytes TLS has decrypted already (a pass that stopped reading early) wait in the SSL
    // object, not the socket.
    const bool readable = fdset.readyToRead(c.fd) || (c.ssl && c.state == State::Up && SSL_pending(c.ssl) > 0);
    const bool writable = fdset.readyToWrite(c.fd);
    if (c.state == State::Handshaking) {
      if (readable || writable) handshake(c, now);
      if (!c.closed && messageOverdue(c, now)) {
        SIP_INFO_LOG(Subsystem::TRANSPORT, "closing " << c.peer << ": no TLS handshake within " << messageTimeoutMs_
                                                      << " ms");
        close(c, TransportFailure::TlsHandshakeFailure);
      }
      continue;
    }
    // Reading comes before the time check, so a message whose last bytes have just arrived still
    // counts as complete.
    if (readable) readFrom(c, now);
    if (!c.closed && messageOverdue(c, now)) {
      SIP_INFO_LOG(Subsystem::TRANSPORT, "closing " << c.peer << ": message not complete within " << messageTimeoutMs_
                                                    << " ms");
      close(c, TransportFailure::ConnectionClosed);
      continue;
    }
    if (!c.closed && (writable || c.wantWrite) && !c.out.empty()) writeTo(c, now);
    if (c.closed) continue;
    // Measured from the last message in either direction. queueKeepAlive does not touch
    // lastMessageMs, so pings alone do not hold a connection open past the idle time.
    if (idleSeconds_ > 0 && now >= c.lastMessageMs + static_cast<uint64_t>(idleSeconds_) * 1000) {
      SIP_DEBUG_LOG(Subsystem::TRANSPORT, "closing idle connection " << c.peer);
      close(c, TransportFailure::ConnectionClosed);
      continue;
    }
    if (keepAliveSeconds_ > 0 && c.out.empty() &&
        now >= c.lastWriteMs + static_cast<uint64_t>(keepAliveSeconds_) * 1000) {
      // RFC 5626 §4.4.1: a double CRLF ping; the peer's single CRLF pong is skipped by framing.
      if (queueKeepAlive(c, "\r\n\r\n")) writeTo(c, now);
    }
  }
  reap();
}

// Accepts until the queue is empty or the pass limit is reached. Running out of descriptors is met
// in steps: nothing if nobody waits, then one eviction for the waiting connection, then a growing
// rest. process calls this before its own loop over the connections, which matters because reap
// may erase some here.
void StreamTransport::acceptConnections(uint64_t now) {
  bool evictedForDescriptor = false;  // for the connection waiting now
  for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
    sockaddr_storage from{};
    socklen_t len = sizeof(from);
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      const bool noDescriptor = e == EMFILE || e == ENFILE;
      // accept() wants a descriptor before it looks at the queue: without one it fails even
      // when nobody is waiting, and nothing must be closed for nobody.
      if (noDescriptor && !connectionWaiting()) {
        acceptPausedUntilMs_ = 0;
        return;
      }
      if (noDescriptor && !evictedForDescriptor && evictIdlestAccepted(Tuple(), true)) {
        // Idle connections holding every descriptor would shut the listener for good: the
        // one idle longest gives its descriptor to the newcomer, as the cap would.
        evictedForDescriptor = true;
        // close only marks the connection; its descriptor is free only after reap, and the accept
        // tried next needs it. The flag allows one eviction per waiting connection, so repeated
        // failures cannot empty the table.
        reap();
        continue;
      }
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // The pending connection stays queued and the listener stays readable: polling it
        // again at once would spin. Rest, each time longer, until descriptors are free.
        acceptBackoffMs_ = acceptBackoffMs_ == 0 ? kFirstAcceptBackoffMs : std::min(acceptBackoffMs_ * 2, kMaxAcceptBackoffMs);
        acceptPausedUntilMs_ = now + acceptBackoffMs_;
        SIP_WARNING_LOG(Subsystem::TRANSPORT, "accept on " << tuple_ << " failed: " << std::strerror(e)
                                                           << "; listening again in " << acceptBackoffMs_ << " ms");
      } else {
        // Other errors do not call for a rest. The backoff starts over only once the queue was
        // found empty or a connection was accepted.
        acceptPausedUntilMs_ = 0;
        if (e == EAGAIN || e == EWOULDBLOCK) acceptBackoffMs_ = 0;
      }
      return;
    }
    acceptPausedUntilMs_ = 0;
    acceptBackoffMs_ = 0;
    evictedForDescriptor = false;
    if (socketHook_) socketHook_(fd, type_);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->server = true;
    c->peer = makeTuple(from);
    c->peer.setFlowKey(g_nextFlowKey.fetch_add(1));
    c->parser = std::make_unique<SipStreamParser>();
    c->parser->setSource(c->peer);
    c->lastMessageMs = now;
    c->lastWriteMs = now;
    c->lastReadMs = now;
    // Starting the clock here gives a peer that connects and then stays silent the same time limit
    // as one that stops halfway through a message.
    c->incompleteSinceMs = now;  // an accepted connection owes its first message
    c->state = State::Up;
    SIP_DEBUG_LOG(Subsystem::TRANSPORT, "accepted " << c->peer);
    // Runs before the newcomer is in the table, so it is neither counted nor chosen. With a cap of
    // 100 and 100 open, one is closed and the newcomer brings the number back to 100.
    evictIdlestAccepted(c->peer);
    Connection& ref = *c;
    connections_.emplace(c->peer.flowKey(), std::move(c));
    if (type_ == TLS) {
      startTls(ref);
      if (!ref.closed) handshake(ref, now);
    }
  }
}

// Polls with a zero timeout, so it does not block. acceptConnections uses it to tell a real
// newcomer from an accept that failed merely for want of a descriptor.
bool StreamTransport::connectionWaiting() const {
  pollfd p{listenFd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Marks at most one accepted connection closed and tells whether it did. Connections this side
// opened are neither counted nor chosen. The limit per address is looked at first, where 0 turns
// it off; closing one there already makes room, so the total is not examined after it. With force
// both limits and the address are ignored and the idlest of all is taken.
bool StreamTransport::evictIdlestAccepted(const Tuple& from, bool force) {
  size_t accepted = 0;
  size_t fromAddress = 0;
  Connection* idlest = nullptr;
  Connection* idlestOfAddress = nullptr;
  auto idler = [](const Connection* a, const Connection* b) {
    return idleSince(a->lastReadMs, a->lastMessageMs) < idleSince(b->lastReadMs, b->lastMessageMs);
  };
  for (auto& [key, c] : connections_) {
    if (c->closed || !c->server) continue;
    ++accepted;
    if (!idlest || idler(c.get(), idlest)) idlest = c.get();
    if (force || !sameAddress(c->peer, from)) continue;
    ++fromAddress;
    if (!idlestOfAddress || idler(c.get(), idlestOfAddress)) idlestOfAddress = c.get();
  }
  if (!force && maxAcceptedPerAddress_ > 0 && fromAddress >= maxAcceptedPerAddress_ && idlestOfAddress) {
    SIP_INFO_LOG(Subsystem::TRANSPORT, fromAddress << " accepted connections from " << from.presentationFormat()
                                                   << " on " << tuple_ << ": closing its one idle longest, "
                                                   << idlestOfAddress->peer);
    close(*idlestOfAddress, TransportFailure::ConnectionClosed);
    return true;
  }
  if (idlest == nullptr || (!force && accepted < maxAccepted_)) return false;
  SIP_INFO_LOG(Subsystem::TRANSPORT, accepted << " accepted connections on " << tuple_
                                              << (force ? " and no descriptor left" : "")
                                              << ": closing the one idle longest, " << idlest->peer);
  close(*idlest, TransportFailure::ConnectionClosed);
  return true;
}

// Keeps the time since which a message has been incomplete. More bytes do not move a start already
// set, so a peer sending one byte at a time gains no extra time. On an accepted connection an
// empty buffer clears it only after a first message: line breaks alone do not pay that debt.
void StreamTransport::noteProgress(Connection& c, uint64_t now) {
  c.lastReadMs = now;
  if (c.parser->buffered() > 0) {
    if (c.incompleteSinceMs == 0) c.incompleteSinceMs = now;
  } else if (c.sawMessage || !c.server) {
    c.incompleteSinceMs = 0;
  }
}

// Pings and pongs share the send queue and its bound, but are dropped when it is full. Their empty
// transaction id makes reap skip them when it reports failures.
bool StreamTransport::queueKeepAlive(Connection& c, const char* bytes) {
  const size_t n = std::strlen(bytes);
  if (c.queuedBytes + n > maxQueuedBytes_) {
    SIP_DEBUG_LOG(Subsystem::TRANSPORT, "send queue of " << c.peer << " full: keep-alive left out");
    return false;
  }
  c.out.push_back(Pending{Data(bytes), 0, Data()});
  c.queuedBytes += n;
  return true;
}

// The name the peer must prove: the domain the destination was resolved from, else the
// address itself (a destination given as an IP literal).
Data StreamTransport::peerTarget(const Connection& c) {
  const Data& target = c.peer.getTargetDomain();
  return target.empty() ? c.peer.presentationFormat() : target;
}

// Sets up the SSL object and leaves the connection in Handshaking; the caller then runs handshake.
// On failure the connection is marked closed instead, so callers check that first.
void StreamTransport::startTls(Connection& c) {
  SSL_CTX* ctx = c.server ? serverCtx_ : tls_.security->getCtx(tls_.sslType);
  c.ssl = SSL_new(ctx);
  BIO* bio = c.ssl ? newSendBio(c.fd) : nullptr;
  if (!c.ssl || !bio) {
    ERR_clear_error();
    close(c, TransportFailure::Failure);
    return;
  }
  // The SSL object takes over the BIO. Passing the same one for reading and writing uses up a
  // single reference, and SSL_free releases it.
  SSL_set_bio(c.ssl, bio, bio);
  if (!c.server && ownsServerCtx_ && !presentDomainCertificate(c)) return;
  const Data target = peerTarget(c);
  if (c.server) {
    SSL_set_accept_state(c.ssl);
    // A setting other than None and Mandatory leaves the verify mode of the context in force.
    // Mandatory keeps the context's callback, which a null argument could replace.
    if (tls_.clientVerification == BaseSecurity::None) {
      SSL_set_verify(c.ssl, SSL_VERIFY_NONE, nullptr);
    } else if (tls_.clientVerification == BaseSecurity::Mandatory) {
      SSL_set_verify(c.ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     SSL_CTX_get_verify_callback(ctx));
    }
  } else {
    SSL_set_connect_state(c.ssl);
    // The server name extension carries host names only; RFC 6066 does not allow IP literals in
    // it.
    if (!target.empty() && !DnsUtil::isIpAddress(target)) SSL_set_tlsext_host_name(c.ssl, target.c_str());
  }
  tls_.security->onTlsConnectionCreated(c.ssl, target);
  c.state = State::Handshaking;
}

// Takes the handshake as far as it goes without blocking and is called again when the socket is
// ready. Queued messages leave only from the state Up, which a client connection reaches after
// checkPeerNames has accepted the peer, so nothing is sent to a peer with the wrong name.
void StreamTransport::handshake(Connection& c, uint64_t now) {
  ERR_clear_error();
  const int r = SSL_do_handshake(c.ssl);
  c.wantWrite = false;
  if (r == 1) {
    SIP_DEBUG_LOG(Subsystem::TRANSPORT, "TLS handshake done with " << c.peer << " " << SSL_get_version(c.ssl));
    if (!c.server && !checkPeerNames(c)) return;
    c.state = State::Up;
    writeTo(c, now);
    if (!c.closed) readFrom(c, now);  // bytes that came with the last handshake flight
    return;
  }
  const int e = SSL_get_error(c.ssl, r);
  switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_X509_LOOKUP:
      return;
    case SSL_ERROR_WANT_WRITE:
      c.wantWrite = true;
      return;
    case SSL_ERROR_ZERO_RETURN:
      // The peer ended the connection before the handshake was through.
      close(c, TransportFailure::TlsHandshakeFailure);
      return;
    default: {
      // X509_V_OK here means that the certificate was not the reason, so the failure is reported
      // as one of the handshake. Any other value is reported as a certificate that did not pass
      // validation.
      const long verify = SSL_get_verify_result(c.ssl);
      SIP_INFO_LOG(Subsystem::TRANSPORT, "TLS handshake with " << c.peer << " failed, verify result " << verify
                                                               << " " << X509_verify_cert_error_string(verify));
      ERR_clear_error();
      if (!c.server) tls_.security->onCertNameCheck(c.ssl, 3, peerTarget(c), Data::Empty);
      // Told apart from a refused connection: the server was reached and would not speak TLS
      // with us (no TLS server there, an alert, a closed connection).
      close(c, verify != X509_V_OK ? TransportFailure::CertValidationFailure : TransportFailure::TlsHandshakeFailure);
      return;
    }
  }
}

bool StreamTransport::presentDomainCertificate(Connection& c) {
  // Client connections start from the base context (current roots, cipher list and option
  // mask) and carry the domain's certificate, so the peer sees the same identity both ways.
  X509* cert = SSL_CTX_get0_certificate(serverCtx_);
  EVP_PKEY* key = SSL_CTX_get0_privatekey(serverCtx_);
  if (!cert || !key) return true;  // a domain context without a certificate: nothing to show
  STACK_OF(X509)* chain = nullptr;
  SSL_CTX_get0_chain_certs(serverCtx_, &chain);
  if (SSL_use_cert_and_key(c.ssl, cert, key, chain, 1) == 1) return true;
  ERR_clear_error();
  SIP_WARNING_LOG(Subsystem::TRANSPORT, "cannot present the certificate of " << tls_.domain << " to " << c.peer);
  close(c, TransportFailure::Failure);
  return false;
}

// Decides whether a client connection may go up. The number passed to onCertNameCheck tells the
// outcome: 0 when verification is disabled, 1 when a name matches or an exception is granted, 2
// for a mismatch. handshake passes 3 when it fails before this point. Only the mismatch closes the
// connection.
bool StreamTransport::checkPeerNames(Connection& c) {
  BaseSecurity& security = *tls_.security;
  const Data target = peerTarget(c);
  // The get1 call returns a reference of its own, which X509_free gives back; it accepts null.
  X509* cert = SSL_get1_peer_certificate(c.ssl);
  const auto names = BaseSecurity::getCertNames(cert, tls_.useEmailAsSIP);
  X509_free(cert);
  Data actual;
  for (const auto& n : names) {
    if (!actual.empty()) actual += ", ";
    actual += n.value;
  }
  if (security.isCertVerificationDisabled()) {
    security.onCertNameCheck(c.ssl, 0, target, actual);
    return true;
  }
  for (const auto& n : names) {
    if (BaseSecurity::matchPeerName(n, target)) {
      security.onCertNameCheck(c.ssl, 1, target, actual);
      return true;
    }
  }
  if (security.CheckCertException(c.ssl)) {
    security.onCertNameCheck(c.ssl, 1, target, actual);
    return true;
  }
  SIP_ERR_LOG(Subsystem::TRANSPORT, "Certificate name mismatch: trying to connect to <" << target
                                                                                        << "> remote cert domain(s) are <"
                                                                                        << actual << ">");
  security.onCertNameCheck(c.ssl, 2, target, actual);
  close(c, TransportFailure::CertNameMismatch);
  return false;
}

// Adds the bytes the parser holds for the connection being read. They have left the socket and are
// no longer in backlogBytes_, yet the messages in them still wait to be handled.
size_t StreamTransport::receiveBacklogBytes() const {
  return backlogBytes_ + (reading_ != nullptr ? reading_->parser->buffered() : 0);
}

// Reads, frames and delivers until the socket has nothing more, the connection closes or the read
// limit is reached. reading_ is set for the whole call so that receiveBacklogBytes, asked from
// within onReceived, sees this parser; the guard resets it on every way out.
void StreamTransport::readFrom(Connection& c, uint64_t now) {
  char buffer[kReadChunk];
  reading_ = &c;
  struct Done {
    const Connection*& reading;
    ~Done() { reading = nullptr; }
  } done{reading_};
  for (int reads = 0; reads < kMaxReadsPerPass; ++reads) {
    ssize_t n = 0;
    if (c.ssl) {
      ERR_clear_error();
      const int r = SSL_read(c.ssl, buffer, sizeof(buffer));
      if (r <= 0) {
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ) return;
        if (e == SSL_ERROR_WANT_WRITE) {
          c.wantWrite = true;
          return;
        }
        ERR_clear_error();
        close(c, TransportFailure::ConnectionClosed);
        return;
      }
      n = r;
    } else {
      n = ::recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (n <= 0) {
        close(c, TransportFailure::ConnectionClosed);
        return;
      }
    }
    // The cap keeps the unsigned count from wrapping. Bytes can arrive after the count was taken,
    // and over TLS the count was of encrypted bytes while n is of decrypted ones.
    backlogBytes_ -= std::min(backlogBytes_, static_cast<size_t>(n));
    // RFC 5626 §4.4.1: a double-CRLF ping between messages is answered with one CRLF.
    if (c.parser->buffered() == 0 && n >= 4 && std::string_view(buffer, static_cast<size_t>(n)).find("\r\n\r\n") == 0) {
      bool onlyCrlf = true;
      for (ssize_t i = 0; i < n && onlyCrlf; ++i) onlyCrlf = buffer[i] == '\r' || buffer[i] == '\n';
      if (onlyCrlf && queueKeepAlive(c, "\r\n")) {
        writeTo(c, now);
        if (c.closed) return;
      }
    }
    try {
      c.parser->add(buffer, static_cast<size_t>(n));
      for (;;) {
        std::unique_ptr<SipMessage> message;
        try {
          message = c.parser->next();
        } catch (const ParseException& e) {
          // After a framing failure the exception goes on to the outer handler, which closes the
          // connection.
          if (c.parser->failed()) throw;
          // A whole frame that is no usable message (a mandatory header missing, say): only
          // it is lost, the stream goes on at the next frame.
          SIP_INFO_LOG(Subsystem::TRANSPORT, "dropping message from " << c.peer << ": " << e.getMessage());
          c.sawMessage = true;
          continue;
        }
        if (!message) break;
        c.sawMessage = true;
        const Data problem = message->checkMandatoryHeaders();
        if (!problem.empty()) {
          SIP_INFO_LOG(Subsystem::TRANSPORT, "dropping message from " << c.peer << ": " << problem);
          continue;
        }
        message->setSource(c.peer);
        c.lastMessageMs = now;
        if (sink_) sink_->onReceived(*this, std::move(message));
        if (c.closed) return;  // the stack may have terminated the flow meanwhile
      }
    } catch (const BaseException& e) {
      // The next message boundary is unknown: the connection cannot be used any more.
      SIP_WARNING_LOG(Subsystem::TRANSPORT, "framing error from " << c.peer << ": " << e.getMessage()
                                                                  << "; closing");
      close(c, TransportFailure::ConnectionClosed);
      return;
    }
    noteProgress(c, now);
    // A read that did not fill the buffer has most likely drained the socket, so another call is
    // saved; if more comes, select reports it. Decrypted bytes still held by TLS are the exception
    // and are read on.
    if (static_cast<size_t>(n) < sizeof(buffer) && !(c.ssl && SSL_pending(c.ssl) > 0)) return;
  }
}

// Writes from the front of the queue until it is empty or the socket takes no more. After a
// partial write the offset remembers the place: with 1000 of 3000 bytes taken, the next call goes
// on at 1000. OpenSSL wants a blocked write repeated with the same data, which holds because the
// front entry stays where it is.
void StreamTransport::writeTo(Connection& c, uint64_t now) {
  c.wantWrite = false;
  while (!c.out.empty()) {
    Pending& p = c.out.front();
    const char* data = p.bytes.data() + p.offset;
    const size_t left = p.bytes.size() - p.offset;
    ssize_t n = 0;
    if (c.ssl) {
      ERR_clear_error();
      const int r = SSL_write(c.ssl, data, static_cast<int>(std::min<size_t>(left, 1 << 30)));
      if (r <= 0) {
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_WRITE) {
          c.wantWrite = true;
          return;
        }
        if (e == SSL_ERROR_WANT_READ) return;
        ERR_clear_error();
        close(c, TransportFailure::Failure);
        return;
      }
      n = r;
    } else {
      n = ::send(c.fd, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        close(c, TransportFailure::Failure);
        return;
      }
    }
    c.lastWriteMs = now;
    p.offset += static_cast<size_t>(n);
    // queuedBytes drops by the whole size only now, so a half-sent message counts in full against
    // the bound. Once popped, its transaction is no longer reported as failed if the connection
    // closes.
    if (p.offset == p.bytes.size()) {
      c.queuedBytes -= p.bytes.size();
      c.out.pop_front();
    }
  }
}

// A connection marked closed but not yet reaped already counts as gone.
bool StreamTransport::hasFlow(uint64_t flowKey) const {
  auto it = connections_.find(flowKey);
  return it != connections_.end() && !it->second->closed;
}

// Only marks the connection. The descriptor is released and onConnectionClosed called when reap
// runs, normally at the end of the next process pass.
void StreamTransport::terminateFlow(const Tuple& flow) {
  Connection* c = find(flow);
  if (!c) {
    SIP_DEBUG_LOG(Subsystem::TRANSPORT, "terminateFlow: no connection for " << flow);
    return;
  }
  SIP_INFO_LOG(Subsystem::TRANSPORT, "terminating flow " << c->peer);
  close(*c, TransportFailure::ConnectionClosed);
}

// Closes the connection for a destination unless something was read from it within forMs. With
// forMs 5000 and a last read at 10000, it stays open until 15000. A lastReadMs of 0 means nothing
// was ever read, which counts as silent whatever the connection's age.
void StreamTransport::closeIfSilent(const Tuple& destination, uint64_t forMs) {
  Connection* c = find(destination);
  if (!c) return;
  const uint64_t now = nowMs();
  if (c->lastReadMs != 0 && now < c->lastReadMs + forMs) return;  // it still speaks: only the peer is slow
  SIP_INFO_LOG(Subsystem::TRANSPORT, "closing " << c->peer << ": nothing came over it in " << forMs << " ms");
  close(*c, TransportFailure::ConnectionClosed);
  // Now, not at the next pass: a request queued meanwhile would be failed with it.
  reap();
}

// The first reason wins, since later calls return early; it is the one reap gives for each message
// still queued. Nothing is freed here, so callers further up may go on using the reference.
void StreamTransport::close(Connection& c, TransportFailure reason) {
  if (c.closed) return;
  c.closed = true;
  c.closeReason = reason;
}

// Releases every connection marked closed. What the callbacks need is moved or copied out first,
// because the erase destroys the connection. The sink is told after that, so a lookup made from a
// callback no longer finds the flow. Unsent messages are reported before the closing itself.
void StreamTransport::reap() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& c = *it->second;
    if (!c.closed) {
      ++it;
      continue;
    }
    if (c.ssl) {
      // The closing alert is sent only on a session that was established. SSL_shutdown is called
      // once and the peer's answer is not awaited.
      if (c.state == State::Up) SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
      c.ssl = nullptr;
    }
    ::close(c.fd);
    SIP_DEBUG_LOG(Subsystem::TRANSPORT, "connection closed " << c.peer << " (" << toString(c.closeReason) << ")");
    std::deque<Pending> pending = std::move(c.out);
    const Tuple flow = c.peer;
    const TransportFailure reason = c.closeReason;
    it = connections_.erase(it);
    for (const auto& p : pending) {
      if (sink_ && !p.transactionId.empty()) sink_->onSendFailed(*this, p.transactionId, reason);
    }
    if (sink_) sink_->onConnectionClosed(*this, flow);
  }
}

}  // namespace sip
