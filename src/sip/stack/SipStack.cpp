// The stack's transaction layer and its transport, DNS and transaction-user plumbing:
// client and server transactions (RFC 3261 §17, RFC 6026 Accepted states), retransmission
// timers over datagrams only, 100 Trying, ACK for non-2xx, CANCEL matching, local 408, 503,
// 923 and 924 responses, and failover to the next located destination on transport
// failure or 503. Runs on the thread that calls process(); queued entries from any thread.
#include "sip/stack/SipStack.h"

#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "sip/base/DnsUtil.h"
#include "sip/base/Lock.h"
#include "sip/base/Log.h"
#include "sip/stack/RequestScreen.h"
#include "sip/stack/ServerLocator.h"
#include "sip/stack/StackClock.h"
#include "sip/stack/StreamTransport.h"
#include "sip/stack/UdpTransport.h"

namespace sip {

// One located destination list on its way from the DNS thread to the stack's thread. The
// locator's completion holds it weakly, so an answer after the stack is gone goes nowhere.
struct LocatedBox {
  Mutex mutex;
  std::vector<std::pair<Data, std::vector<Tuple>>> items;
  AsyncProcessHandler* wake = nullptr;
};

namespace {

constexpr const char* kMagicCookie = "z9hG4bK";

Data randomHex(size_t bytes) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  Data out;
  for (size_t i = 0; i < bytes; ++i) {
    const auto v = static_cast<unsigned>(rng() & 0xff);
    out += digits[v >> 4];
    out += digits[v & 0xf];
  }
  return out;
}

std::unique_ptr<SipMessage> makeResponseTo(const SipMessage& request, int code, const Data& reason) {
  auto response = std::make_unique<SipMessage>();
  response->makeResponse(code, reason);
  if (request.exists(h_Vias)) response->header(h_Vias) = request.header(h_Vias);
  if (request.exists(h_From)) response->header(h_From) = request.header(h_From);
  if (request.exists(h_To)) response->header(h_To) = request.header(h_To);
  if (request.exists(h_CallId)) response->header(h_CallId) = request.header(h_CallId);
  if (request.exists(h_CSeq)) response->header(h_CSeq) = request.header(h_CSeq);
  response->setFromExternal(false);
  return response;
}

// RFC 3261 §18.2.2 destination of a response from its top Via.
Tuple viaDestination(const SipMessage& response) {
  const Via& via = response.header(h_Vias).front();
  const TransportType type = Tuple::toTransport(via.transport());
  Data host = via.exists(p_received) ? via.param(p_received) : via.sentHost();
  int port = via.sentPort();
  const Data rport = via.param(p_rport);
  if (!rport.empty()) port = rport.convertInt();
  if (port <= 0) port = type == TLS ? 5061 : 5060;
  return Tuple(host, port, DnsUtil::isIpV6Address(host) ? V6 : V4, type);
}

}  // namespace

struct SipStack::ClientTx {
  enum Kind { Invite, NonInvite, Stateless } kind = NonInvite;
  enum State { Locating, Trying, Proceeding, Completed, Accepted, Terminated } state = Locating;
  Data key;
  std::unique_ptr<SipMessage> request;
  std::vector<Tuple> targets;
  size_t next = 0;
  Tuple dest;
  Transport* transport = nullptr;
  Data encoded;
  Data ackEncoded;
  uint64_t interval = 0;
  uint64_t timeoutMs = 0;
  int generation = 0;
  TransportFailure lastFailure = TransportFailure::None;
  bool provisional = false;
  bool stackFillsVia = false;
  Data cancelKey;  // INVITE: a CANCEL waiting for the first provisional response
  Data tlsDomain;  // TLS identity the request is sent with (empty: the default transport's)
  bool tlsDomainMissing = false;  // logged once that no transport has tlsDomain
  std::shared_ptr<ServerLocator> locator;
};

struct SipStack::ServerTx {
  enum Kind { Invite, NonInvite } kind = NonInvite;
  enum State { Trying, Proceeding, Completed, Confirmed, Accepted, Terminated } state = Trying;
  Data key;
  Tuple dest;  // where responses go (the request's flow)
  Transport* transport = nullptr;
  Data lastResponse;
  uint64_t interval = 0;
  int generation = 0;
};

SipStack::SipStack(std::unique_ptr<Security> security, const DnsStub::NameserverList& additionalNameServers,
                   DnsStub* dnsStub, AfterSocketCreationFunc socketHook, AsyncProcessHandler* asyncHandler)
    : security_(std::move(security)),
      dnsStub_(dnsStub),
      socketHook_(std::move(socketHook)),
      asyncHandler_(asyncHandler),
      tuFifo_(nullptr),
      located_(std::make_shared<LocatedBox>()) {
  located_->wake = asyncHandler_;
  if (!dnsStub_) {
    ownStub_ = std::make_unique<DnsStub>(additionalNameServers, socketHook_, asyncHandler_, nullptr);
    dnsStub_ = ownStub_.get();
  }
  if (security_) security_->preload();
}

SipStack::~SipStack() {
  // Locators still waiting for answers must not reach this stack any more.
  located_.reset();
  clients_.clear();
  servers_.clear();
}

Transport* SipStack::addTransport(TransportType protocol, int port, IpVersion version, StunSetting stun,
                                  const Data& ipInterface, const Data& sipDomainname,
                                  const Data& privateKeyPassPhrase, BaseSecurity::SSLType sslType, unsigned,
                                  const Data& certificateFilename, const Data& privateKeyFilename,
                                  BaseSecurity::TlsClientVerificationMode cvm, bool useEmailAsSIP) {
  std::unique_ptr<Transport> transport;
  switch (protocol) {
    case UDP:
      transport = std::make_unique<UdpTransport>(version, port, ipInterface, stun == StunEnabled, socketHook_);
      transport->setKeepAliveInterval(datagramKeepAlive_);
      break;
    case TCP:
    case TLS: {
      StreamTlsOptions tls;
      if (protocol == TLS) {
        if (!security_) throw Transport::Exception("TLS transport needs a security object", __FILE__, __LINE__);
        tls.security = security_.get();
        tls.domain = sipDomainname;
        tls.certificateFilename = certificateFilename;
        tls.privateKeyFilename = privateKeyFilename;
        tls.privateKeyPassPhrase = privateKeyPassPhrase;
        tls.sslType = sslType;
        tls.clientVerification = cvm;
        tls.useEmailAsSIP = useEmailAsSIP;
      }
      auto stream = std::make_unique<StreamTransport>(protocol, version, port, ipInterface, socketHook_, tls);
      stream->setKeepAliveInterval(streamKeepAlive_);
      stream->setIdleTimeout(idleTimeout_);
      transport = std::move(stream);
      break;
    }
    default:
      throw Transport::Exception(Data("Unsupported transport ") + Tuple::toData(protocol), __FILE__, __LINE__);
  }
  transport->setSink(this);
  transports_.push_back(std::move(transport));
  return transports_.back().get();
}

void SipStack::setTimers(uint64_t t1, uint64_t t2, uint64_t t4) {
  if (t1 == 0 || t2 < t1 || t4 == 0) return;
  t1_.store(t1);
  t2_.store(t2);
  t4_.store(t4);
}

void SipStack::setKeepAliveIntervals(int datagramSeconds, int streamSeconds) {
  datagramKeepAlive_ = std::max(0, datagramSeconds);
  streamKeepAlive_ = std::max(0, streamSeconds);
  for (auto& t : transports_) t->setKeepAliveInterval(t->isReliable() ? streamKeepAlive_ : datagramKeepAlive_);
}

void SipStack::setConnectionIdleTimeout(int seconds) {
  idleTimeout_ = std::max(0, seconds);
  for (auto& t : transports_) {
    if (auto* s = dynamic_cast<StreamTransport*>(t.get())) s->setIdleTimeout(idleTimeout_);
  }
}

UdpTransport* SipStack::getUdpTransport(IpVersion version) const {
  for (const auto& t : transports_) {
    if (t->type() == UDP && t->ipVersion() == version) return static_cast<UdpTransport*>(t.get());
  }
  return nullptr;
}

void SipStack::send(std::unique_ptr<SipMessage> message, const SendOptions& options) {
  if (!message) return;
  {
    Lock lock(commandsMutex_);
    Command c;
    c.kind = Command::Send;
    c.message = std::move(message);
    c.options = options;
    commands_.push_back(std::move(c));
  }
  if (asyncHandler_) asyncHandler_->handleProcessNotification();
}

void SipStack::terminateFlow(const Tuple& flow) {
  {
    Lock lock(commandsMutex_);
    Command c;
    c.kind = Command::Terminate;
    c.flow = flow;
    commands_.push_back(std::move(c));
  }
  if (asyncHandler_) asyncHandler_->handleProcessNotification();
}

std::unique_ptr<Message> SipStack::receive(uint64_t waitMs) { return std::unique_ptr<Message>(tuFifo_.getNext(waitMs)); }

void SipStack::registerForConnectionTermination(Postable* listener) {
  if (!listener) return;
  Lock lock(listenersMutex_);
  connectionListeners_.push_back(listener);
}

void SipStack::unregisterForConnectionTermination(Postable* listener) {
  Lock lock(listenersMutex_);
  connectionListeners_.erase(std::remove(connectionListeners_.begin(), connectionListeners_.end(), listener),
                             connectionListeners_.end());
}

void SipStack::buildFdSet(FdSet& fdset) {
  for (auto& t : transports_) t->buildFdSet(fdset);
  if (ownStub_) ownStub_->buildFdSet(fdset);
}

unsigned int SipStack::getTimeTillNextProcessMS() {
  {
    Lock lock(commandsMutex_);
    if (!commands_.empty()) return 0;
  }
  {
    Lock lock(located_->mutex);
    if (!located_->items.empty()) return 0;
  }
  const uint64_t now = stackTimeMs();
  uint64_t t = 60000;
  if (!timers_.empty()) t = std::min(t, timers_.top().when > now ? timers_.top().when - now : 0);
  for (auto& tr : transports_) t = std::min(t, tr->timeTillNextProcessMs(now));
  if (ownStub_) t = std::min<uint64_t>(t, ownStub_->getTimeTillNextProcessMS());
  return static_cast<unsigned int>(t);
}

void SipStack::process(FdSet& fdset) {
  runCommands();
  runLocated();
  if (ownStub_) ownStub_->process(fdset);
  const uint64_t now = stackTimeMs();
  for (size_t i = 0; i < transports_.size(); ++i) transports_[i]->process(fdset, now);
  runLocated();
  runTimers(stackTimeMs());
  for (auto it = clients_.begin(); it != clients_.end();) {
    it = it->second->state == ClientTx::Terminated ? clients_.erase(it) : std::next(it);
  }
  for (auto it = servers_.begin(); it != servers_.end();) {
    it = it->second->state == ServerTx::Terminated ? servers_.erase(it) : std::next(it);
  }
}

void SipStack::runCommands() {
  std::vector<Command> todo;
  {
    Lock lock(commandsMutex_);
    todo.swap(commands_);
  }
  for (auto& c : todo) {
    if (c.kind == Command::Terminate) {
      bool found = false;
      for (auto& t : transports_) {
        if (!t->isReliable() || t->type() != c.flow.getType()) continue;
        if (c.flow.flowKey() != 0 && !t->hasFlow(c.flow.flowKey())) continue;
        t->terminateFlow(c.flow);
        found = true;
      }
      if (!found) SIP_DEBUG_LOG(Subsystem::TRANSACTION, "terminateFlow: no transport for " << c.flow);
      continue;
    }
    try {
      if (c.message->isRequest()) {
        sendRequest(std::move(c.message), c.options);
      } else {
        sendResponse(std::move(c.message));
      }
    } catch (const BaseException& e) {
      SIP_ERR_LOG(Subsystem::TRANSACTION, "cannot send message: " << e.getMessage());
    }
  }
}

Data SipStack::newBranch() { return Data(kMagicCookie) + randomHex(8); }

Data SipStack::clientKey(const Data& branch, MethodTypes method) {
  return branch + "|" + getMethodName(method == ACK ? INVITE : method);
}

Data SipStack::serverKey(const SipMessage& message) {
  const Via& via = message.header(h_Vias).front();
  const MethodTypes method = message.method() == ACK ? INVITE : message.method();
  const Data& branch = via.param(p_branch);
  std::ostringstream os;
  if (branch.prefix(kMagicCookie)) {
    os << branch << "|" << via.sentHost() << ":" << via.sentPort() << "|" << getMethodName(method);
  } else {
    // RFC 2543 peers: the identifying fields of the request instead of the branch.
    os << message.header(h_CallId).value() << "|" << message.header(h_From).param(p_tag) << "|"
       << message.header(h_CSeq).sequence() << "|" << via.sentHost() << ":" << via.sentPort() << "|"
       << getMethodName(method);
  }
  return Data(os.str());
}

Transport* SipStack::findTransport(TransportType type, IpVersion version, const Data& tlsDomain,
                                   bool* domainFound) const {
  if (domainFound) *domainFound = false;
  Transport* withDomain = nullptr;
  Transport* plain = nullptr;
  for (const auto& t : transports_) {
    if (t->type() != type || t->ipVersion() != version) continue;
    if (type == TLS && !tlsDomain.empty() && t->tlsDomain() == tlsDomain) {
      if (domainFound) *domainFound = true;
      return t.get();
    }
    if (t->tlsDomain().empty()) {
      if (!plain) plain = t.get();
    } else if (!withDomain) {
      withDomain = t.get();
    }
  }
  return plain ? plain : withDomain;
}

Transport* SipStack::transportFor(ClientTx& tx, const Tuple& dest) {
  if (dest.flowKey() != 0) return findFlowTransport(dest);
  if (dest.getType() != TLS || tx.tlsDomain.empty()) return findTransport(dest.getType(), dest.ipVersion());
  bool found = false;
  Transport* t = findTransport(TLS, dest.ipVersion(), tx.tlsDomain, &found);
  if (!found && t && !tx.tlsDomainMissing) {
    // The peer sees the default identity instead of the one asked for: worth a line.
    tx.tlsDomainMissing = true;
    SIP_WARNING_LOG(Subsystem::TRANSACTION, "no " << (dest.isV4() ? "IPv4" : "IPv6") << " TLS transport for domain "
                                                  << tx.tlsDomain << ", using the default TLS transport for "
                                                  << tx.request->brief());
  }
  return t;
}

Transport* SipStack::findFlowTransport(const Tuple& flow) const {
  for (const auto& t : transports_) {
    if (t->type() == flow.getType() && t->hasFlow(flow.flowKey())) return t.get();
  }
  return findTransport(flow.getType(), flow.ipVersion());
}

Data SipStack::sentByAddress(const Transport& transport, const Tuple& destination) const {
  if (!transport.getTuple().isAnyInterface()) return transport.getTuple().presentationFormat();
  // The address the system would send from towards the destination.
  int fd = ::socket(destination.isV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Data address = destination.isV4() ? "127.0.0.1" : "::1";
  if (fd >= 0) {
    Tuple probe = destination;
    if (probe.getPort() == 0) probe.setPort(5060);
    if (::connect(fd, &probe.getSockaddr(), probe.length()) == 0) {
      sockaddr_storage local{};
      socklen_t len = sizeof(local);
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        address = Tuple(reinterpret_cast<const sockaddr&>(local), UDP).presentationFormat();
      }
    }
    ::close(fd);
  }
  return address;
}

void SipStack::fillVia(SipMessage& request, const Transport& transport, const Tuple& destination) const {
  Via& via = request.header(h_Vias).front();
  via.transport() = Tuple::toData(transport.type());
  via.sentHost() = sentByAddress(transport, destination);
  via.sentPort() = transport.port();
  if (!via.exists(p_rport)) via.setFlag(p_rport);
}

void SipStack::schedule(TimerType type, const Data& key, bool client, int generation, uint64_t delayMs) {
  timers_.push(TimerEntry{stackTimeMs() + delayMs, type, key, client, generation});
}

void SipStack::deliver(std::unique_ptr<SipMessage> message) {
  SIP_DEBUG_LOG(Subsystem::TRANSACTION, "to TU: " << message->brief());
  auto event = std::make_unique<SipMessageEvent>(std::move(message));
  if (tu_) {
    tu_->post(std::move(event));
  } else {
    tuFifo_.add(std::move(event));
  }
}

void SipStack::deliverLocalResponse(ClientTx& tx, int code, const Data& reason) {
  if (tx.kind == ClientTx::Stateless || !tx.request) return;
  SIP_INFO_LOG(Subsystem::TRANSACTION, "local " << code << " " << reason << " for " << tx.request->brief());
  deliver(makeResponseTo(*tx.request, code, reason));
}

void SipStack::terminateClient(const Data& key) {
  auto it = clients_.find(key);
  if (it == clients_.end() || it->second->state == ClientTx::Terminated) return;
  ClientTx& tx = *it->second;
  tx.state = ClientTx::Terminated;
  tx.generation++;
  tx.locator.reset();
  // A CANCEL still waiting for this INVITE's provisional response has nothing to cancel.
  if (!tx.cancelKey.empty()) {
    const Data cancel = tx.cancelKey;
    tx.cancelKey.clear();
    terminateClient(cancel);
  }
}

void SipStack::terminateServer(const Data& key) {
  auto it = servers_.find(key);
  if (it == servers_.end()) return;
  it->second->state = ServerTx::Terminated;
  it->second->generation++;
}

// ---- client side ----

void SipStack::sendRequest(std::unique_ptr<SipMessage> request, const SendOptions& options) {
  const int64_t registerTimeoutMs = options.registerTimeoutMs;
  auto& vias = request->header(h_Vias);
  if (vias.empty()) vias.push_back(Via());
  const bool stackFillsVia = vias.front().sentHost().empty();
  if (vias.front().param(p_branch).empty()) vias.front().setParam(p_branch, newBranch());
  if (!request->exists(h_MaxForwards)) request->header(h_MaxForwards).value() = 70;
  const MethodTypes method = request->method();
  const Data branch = vias.front().param(p_branch);

  auto tx = std::make_unique<ClientTx>();
  tx->stackFillsVia = stackFillsVia;
  tx->tlsDomain = options.tlsDomain;
  if (method == ACK) {
    tx->kind = ClientTx::Stateless;
    tx->key = Data("ACK|") + branch + "|" + randomHex(4);
  } else {
    tx->kind = method == INVITE ? ClientTx::Invite : ClientTx::NonInvite;
    tx->key = clientKey(branch, method);
  }
  if (clients_.count(tx->key)) {
    SIP_WARNING_LOG(Subsystem::TRANSACTION, "transaction exists already, dropping " << request->brief());
    return;
  }
  tx->timeoutMs = 64 * t1_.load();
  if (method == INVITE) tx->timeoutMs = static_cast<uint64_t>(std::max<int64_t>(1, inviteTimeoutMs_.load()));
  if (method == REGISTER) {
    tx->timeoutMs = static_cast<uint64_t>(registerTimeoutMs > 0 ? registerTimeoutMs
                                                                 : std::max<int64_t>(1, registerTimeoutMs_.load()));
  }
  tx->request = std::move(request);
  ClientTx& ref = *tx;
  clients_.emplace(tx->key, std::move(tx));

  if (method == CANCEL) {
    // RFC 3261 §9.1: a CANCEL follows its INVITE's path and waits for a provisional response.
    auto inv = clients_.find(clientKey(branch, INVITE));
    if (inv != clients_.end() && inv->second->kind == ClientTx::Invite) {
      ClientTx& invite = *inv->second;
      if (invite.state == ClientTx::Locating || invite.state == ClientTx::Trying ||
          invite.state == ClientTx::Proceeding) {
        invite.cancelKey = ref.key;
        if (invite.provisional) sendPendingCancel(invite);
        return;
      }
      SIP_INFO_LOG(Subsystem::TRANSACTION, "CANCEL after the final response, dropped: " << ref.request->brief());
      terminateClient(ref.key);
      return;
    }
  }

  const Tuple& destination = ref.request->getDestination();
  if (!ref.request->hasForceTarget() && !destination.empty() && destination.getType() != UNKNOWN_TRANSPORT) {
    ref.targets = {destination};
    tryNextTarget(ref);
    return;
  }
  Uri target = ref.request->header(h_RequestLine).uri();
  if (ref.request->hasForceTarget()) {
    target = ref.request->getForceTarget();
  } else if (ref.request->exists(h_Routes) && !ref.request->header(h_Routes).empty()) {
    target = ref.request->header(h_Routes).front().uri();
  }
  startLocating(ref, target);
}

void SipStack::startLocating(ClientTx& tx, const Uri& target) {
  ServerLocator::Capabilities caps;
  for (const auto& t : transports_) caps.transports.insert({t->type(), t->ipVersion()});
  std::weak_ptr<LocatedBox> box = located_;
  const Data key = tx.key;
  tx.state = ClientTx::Locating;
  ServerLocator::locate(target, caps, dnsStub_, [box, key](std::vector<Tuple> targets) {
    auto b = box.lock();
    if (!b) return;
    AsyncProcessHandler* wake = nullptr;
    {
      Lock lock(b->mutex);
      b->items.emplace_back(key, std::move(targets));
      wake = b->wake;
    }
    if (wake) wake->handleProcessNotification();
  }, &tx.locator);
}

void SipStack::runLocated() {
  std::vector<std::pair<Data, std::vector<Tuple>>> items;
  {
    Lock lock(located_->mutex);
    items.swap(located_->items);
  }
  for (auto& [key, targets] : items) {
    auto it = clients_.find(key);
    if (it == clients_.end() || it->second->state != ClientTx::Locating) continue;
    ClientTx& tx = *it->second;
    tx.locator.reset();
    if (targets.empty()) {
      deliverLocalResponse(tx, kLocalNoDnsResults, "No DNS results");
      terminateClient(tx.key);
      continue;
    }
    tx.targets = std::move(targets);
    tx.next = 0;
    tryNextTarget(tx);
  }
}

void SipStack::tryNextTarget(ClientTx& tx) {
  while (tx.next < tx.targets.size()) {
    const Tuple dest = tx.targets[tx.next++];
    Transport* transport = transportFor(tx, dest);
    if (!transport) {
      if (tx.lastFailure == TransportFailure::None) tx.lastFailure = TransportFailure::NoTransport;
      continue;
    }
    tx.dest = dest;
    tx.transport = transport;
    if (transmit(tx)) return;
  }
  if (tx.state == ClientTx::Terminated) return;
  switch (tx.lastFailure) {
    case TransportFailure::CertNameMismatch:
      deliverLocalResponse(tx, kLocalCertificateFailure, "Certificate Name Mismatch");
      break;
    case TransportFailure::CertValidationFailure:
      deliverLocalResponse(tx, kLocalCertificateFailure, "Certificate Validation Failure");
      break;
    default:
      deliverLocalResponse(tx, 503, "Service Unavailable");
      break;
  }
  terminateClient(tx.key);
}

bool SipStack::transmit(ClientTx& tx) {
  if (tx.stackFillsVia) fillVia(*tx.request, *tx.transport, tx.dest);
  tx.encoded = tx.request->getEncoded();
  SIP_DEBUG_LOG(Subsystem::TRANSACTION, "sending " << tx.request->brief() << " to " << tx.dest);
  tx.transport->send(tx.dest, tx.encoded, tx.kind == ClientTx::Stateless ? Data::Empty : tx.key);
  if (tx.kind == ClientTx::Stateless) {
    terminateClient(tx.key);
    return true;
  }
  tx.state = ClientTx::Trying;
  tx.generation++;
  tx.interval = t1_.load();
  if (!tx.transport->isReliable()) {
    schedule(tx.kind == ClientTx::Invite ? TimerA : TimerE, tx.key, true, tx.generation, tx.interval);
  }
  schedule(tx.kind == ClientTx::Invite ? TimerB : TimerF, tx.key, true, tx.generation, tx.timeoutMs);
  return true;
}

void SipStack::clientFailed(ClientTx& tx, TransportFailure reason) {
  SIP_INFO_LOG(Subsystem::TRANSACTION, "transport failure " << toString(reason) << " for " << tx.request->brief()
                                                            << " to " << tx.dest);
  tx.lastFailure = reason;
  tx.generation++;
  if (tx.state == ClientTx::Proceeding) {
    // A provisional response came: sending the request elsewhere would fork it.
    deliverLocalResponse(tx, 503, "Service Unavailable");
    terminateClient(tx.key);
  } else {
    tx.state = ClientTx::Locating;
    tryNextTarget(tx);
  }
}

void SipStack::onSendFailed(Transport& transport, const Data& transactionId, TransportFailure reason) {
  auto it = clients_.find(transactionId);
  if (it == clients_.end()) return;
  ClientTx& tx = *it->second;
  if (tx.transport != &transport) return;
  if (tx.state != ClientTx::Trying && tx.state != ClientTx::Proceeding) return;
  clientFailed(tx, reason);
}

void SipStack::onConnectionClosed(Transport& transport, const Tuple& flow) {
  SIP_INFO_LOG(Subsystem::TRANSPORT, "connection terminated " << flow);
  std::vector<Postable*> listeners;
  {
    Lock lock(listenersMutex_);
    listeners = connectionListeners_;
  }
  for (Postable* l : listeners) l->post(std::make_unique<ConnectionTerminated>(flow));
  // No response can come over a closed connection to the transactions waiting on it.
  std::vector<ClientTx*> affected;
  for (auto& [key, tx] : clients_) {
    if (tx->transport != &transport) continue;
    if (tx->state != ClientTx::Trying && tx->state != ClientTx::Proceeding) continue;
    const bool sameFlow = tx->dest.flowKey() != 0
                              ? tx->dest.flowKey() == flow.flowKey()
                              : tx->dest == flow && (flow.getType() != TLS ||
                                                     tx->dest.getTargetDomain().isEqualNoCase(flow.getTargetDomain()));
    if (sameFlow) affected.push_back(tx.get());
  }
  for (ClientTx* tx : affected) clientFailed(*tx, TransportFailure::ConnectionClosed);
}

void SipStack::sendPendingCancel(ClientTx& invite) {
  const Data cancelKey = invite.cancelKey;
  invite.cancelKey.clear();
  auto it = clients_.find(cancelKey);
  if (it == clients_.end() || it->second->state == ClientTx::Terminated) return;
  ClientTx& cancel = *it->second;
  // Same Via (branch and sent-by) and same destination as the INVITE.
  cancel.request->header(h_Vias).clear();
  cancel.request->header(h_Vias).push_back(invite.request->header(h_Vias).front());
  cancel.stackFillsVia = false;
  cancel.tlsDomain = invite.tlsDomain;  // the INVITE's connection and identity
  cancel.targets = {invite.dest};
  cancel.next = 0;
  tryNextTarget(cancel);
}

void SipStack::failoverOn503(ClientTx& tx) {
  // RFC 3263 §4.3: try the next destination as a new transaction (new branch).
  auto node = clients_.extract(tx.key);
  Via& via = tx.request->header(h_Vias).front();
  via.setParam(p_branch, newBranch());
  tx.key = clientKey(via.param(p_branch), tx.request->method());
  node.key() = tx.key;
  clients_.insert(std::move(node));
  tx.generation++;
  tx.provisional = false;
  tx.state = ClientTx::Locating;
  tx.lastFailure = TransportFailure::None;
  SIP_INFO_LOG(Subsystem::TRANSACTION, "503 from " << tx.dest << ", trying the next destination");
  tryNextTarget(tx);
}

void SipStack::clientResponse(ClientTx& tx, std::unique_ptr<SipMessage> response) {
  const int code = response->getResponseCode();
  const bool moreTargets = tx.next < tx.targets.size();
  if (tx.kind == ClientTx::NonInvite) {
    if (tx.state != ClientTx::Trying && tx.state != ClientTx::Proceeding) return;
    if (code < 200) {
      tx.state = ClientTx::Proceeding;
      deliver(std::move(response));
      return;
    }
    if (code == 503 && moreTargets) {
      failoverOn503(tx);
      return;
    }
    tx.state = ClientTx::Completed;
    tx.generation++;
    deliver(std::move(response));
    if (tx.transport->isReliable()) {
      terminateClient(tx.key);
    } else {
      schedule(TimerK, tx.key, true, tx.generation, t4_.load());
    }
    return;
  }
  // INVITE
  if (tx.state == ClientTx::Accepted) {
    if (code >= 200 && code < 300) deliver(std::move(response));  // RFC 6026: 2xx retransmissions go up
    return;
  }
  if (tx.state == ClientTx::Completed) {
    if (code >= 300) tx.transport->send(tx.dest, tx.ackEncoded, Data::Empty);
    return;
  }
  if (tx.state != ClientTx::Trying && tx.state != ClientTx::Proceeding) return;
  if (code < 200) {
    tx.state = ClientTx::Proceeding;
    if (!tx.provisional) tx.generation++;  // timers A and B end in Proceeding
    tx.provisional = true;
    deliver(std::move(response));
    if (!tx.cancelKey.empty()) sendPendingCancel(tx);
    return;
  }
  if (code < 300) {
    tx.state = ClientTx::Accepted;
    tx.generation++;
    schedule(TimerM, tx.key, true, tx.generation, 64 * t1_.load());
    if (!tx.cancelKey.empty()) terminateClient(tx.cancelKey);
    deliver(std::move(response));
    return;
  }
  // RFC 3261 §17.1.1.3: the ACK of a failure is part of the transaction.
  const SipMessage& req = *tx.request;
  SipMessage ack;
  ack.makeRequest(ACK, req.header(h_RequestLine).uri());
  ack.header(h_Vias).push_back(req.header(h_Vias).front());
  ack.header(h_From) = req.header(h_From);
  ack.header(h_To) = response->header(h_To);
  ack.header(h_CallId) = req.header(h_CallId);
  ack.header(h_CSeq).sequence() = req.header(h_CSeq).sequence();
  ack.header(h_CSeq).method() = ACK;
  if (req.exists(h_Routes)) ack.header(h_Routes) = req.header(h_Routes);
  ack.header(h_MaxForwards).value() = 70;
  tx.ackEncoded = ack.getEncoded();
  tx.transport->send(tx.dest, tx.ackEncoded, Data::Empty);
  if (code == 503 && moreTargets) {
    failoverOn503(tx);
    return;
  }
  tx.state = ClientTx::Completed;
  tx.generation++;
  if (!tx.cancelKey.empty()) terminateClient(tx.cancelKey);
  deliver(std::move(response));
  if (tx.transport->isReliable()) {
    terminateClient(tx.key);
  } else {
    schedule(TimerD, tx.key, true, tx.generation, 64 * t1_.load());
  }
}

// ---- server side ----

void SipStack::onReceived(Transport& transport, std::unique_ptr<SipMessage> message) {
  try {
    if (message->isResponse()) {
      const Data key = clientKey(message->header(h_Vias).front().param(p_branch), message->method());
      auto it = clients_.find(key);
      if (it == clients_.end() || it->second->state == ClientTx::Terminated) {
        SIP_DEBUG_LOG(Subsystem::TRANSACTION, "stray response dropped: " << message->brief());
        return;
      }
      clientResponse(*it->second, std::move(message));
      return;
    }
    if (refuseUnreadableRequest(transport, *message)) return;
    serverRequest(transport, std::move(message));
  } catch (const BaseException& e) {
    SIP_INFO_LOG(Subsystem::TRANSACTION, "dropping message with unreadable headers: " << e.getMessage());
  }
}

void SipStack::sendOverServerTx(ServerTx& tx, const Data& bytes) {
  if (tx.transport) tx.transport->send(tx.dest, bytes, Data::Empty);
}

void SipStack::serverRequest(Transport& transport, std::unique_ptr<SipMessage> request) {
  const Tuple source = request->getSource();
  Via& via = request->header(h_Vias).front();
  // RFC 3261 §18.2.1 and RFC 3581: record where the request really came from.
  const Data address = source.presentationFormat();
  if (!via.sentHost().isEqualNoCase(address)) via.setParam(p_received, address);
  if (via.exists(p_rport)) via.setParam(p_rport, Data(source.getPort()));

  const MethodTypes method = request->method();
  const Data key = serverKey(*request);
  auto it = servers_.find(key);
  ServerTx* existing = it != servers_.end() && it->second->state != ServerTx::Terminated ? it->second.get() : nullptr;

  if (method == ACK) {
    if (existing && existing->state == ServerTx::Completed) {
      existing->state = ServerTx::Confirmed;
      existing->generation++;
      if (transport.isReliable()) {
        terminateServer(key);
      } else {
        schedule(TimerI, key, false, existing->generation, t4_.load());
      }
      return;
    }
    if (existing && existing->state == ServerTx::Confirmed) return;
    deliver(std::move(request));  // ACK of a 2xx: the dialog's business
    return;
  }
  if (existing) {
    if (!existing->lastResponse.empty()) sendOverServerTx(*existing, existing->lastResponse);
    return;
  }

  auto tx = std::make_unique<ServerTx>();
  tx->kind = method == INVITE ? ServerTx::Invite : ServerTx::NonInvite;
  tx->state = method == INVITE ? ServerTx::Proceeding : ServerTx::Trying;
  tx->key = key;
  tx->transport = &transport;
  tx->dest = source;
  if (!transport.isReliable() && !via.exists(p_rport) && via.sentPort() > 0) tx->dest.setPort(via.sentPort());
  ServerTx& ref = *tx;
  servers_.emplace(key, std::move(tx));

  if (method == CANCEL) {
    SipMessage asInvite(*request);
    asInvite.header(h_RequestLine).method() = INVITE;
    asInvite.header(h_CSeq).method() = INVITE;
    auto inv = servers_.find(serverKey(asInvite));
    const bool matched = inv != servers_.end() && inv->second->state != ServerTx::Terminated;
    auto answer = makeResponseTo(*request, matched ? 200 : 481,
                                 matched ? "OK" : "Call/Transaction Does Not Exist");
    if (!answer->header(h_To).exists(p_tag)) answer->header(h_To).setParam(p_tag, randomHex(4));
    ref.lastResponse = answer->getEncoded();
    ref.state = ServerTx::Completed;
    sendOverServerTx(ref, ref.lastResponse);
    if (transport.isReliable()) {
      terminateServer(key);
    } else {
      schedule(TimerJ, key, false, ref.generation, 64 * t1_.load());
    }
    if (matched) deliver(std::move(request));
    return;
  }
  if (method == INVITE) {
    auto trying = makeResponseTo(*request, 100, "Trying");
    if (request->exists(h_Timestamp)) trying->header(h_Timestamp) = request->header(h_Timestamp);
    ref.lastResponse = trying->getEncoded();
    sendOverServerTx(ref, ref.lastResponse);
  }
  deliver(std::move(request));
}

void SipStack::sendResponse(std::unique_ptr<SipMessage> response) {
  if (!response->exists(h_Vias) || response->header(h_Vias).empty()) {
    SIP_WARNING_LOG(Subsystem::TRANSACTION, "response without Via dropped: " << response->brief());
    return;
  }
  const int code = response->getResponseCode();
  const Data key = serverKey(*response);
  auto it = servers_.find(key);
  if (it == servers_.end() || it->second->state == ServerTx::Terminated) {
    Tuple dest = response->getDestination();
    if (dest.empty() || dest.getType() == UNKNOWN_TRANSPORT) dest = viaDestination(*response);
    Transport* transport = dest.flowKey() != 0 ? findFlowTransport(dest) : findTransport(dest.getType(), dest.ipVersion());
    if (!transport) {
      SIP_WARNING_LOG(Subsystem::TRANSACTION, "no transport for response to " << dest);
      return;
    }
    transport->send(dest, response->getEncoded(), Data::Empty);
    return;
  }
  ServerTx& tx = *it->second;
  const Data bytes = response->getEncoded();
  const bool reliable = tx.transport && tx.transport->isReliable();
  if (tx.kind == ServerTx::NonInvite) {
    if (tx.state != ServerTx::Trying && tx.state != ServerTx::Proceeding) return;
    tx.lastResponse = bytes;
    sendOverServerTx(tx, bytes);
    if (code < 200) {
      tx.state = ServerTx::Proceeding;
      return;
    }
    tx.state = ServerTx::Completed;
    tx.generation++;
    if (reliable) {
      terminateServer(key);
    } else {
      schedule(TimerJ, key, false, tx.generation, 64 * t1_.load());
    }
    return;
  }
  if (tx.state == ServerTx::Accepted) {
    if (code >= 200 && code < 300) sendOverServerTx(tx, bytes);  // the TU's 2xx retransmissions
    return;
  }
  if (tx.state != ServerTx::Proceeding) return;
  tx.lastResponse = bytes;
  sendOverServerTx(tx, bytes);
  if (code < 200) return;
  tx.generation++;
  if (code < 300) {
    tx.state = ServerTx::Accepted;
    schedule(TimerL, key, false, tx.generation, 64 * t1_.load());
    return;
  }
  tx.state = ServerTx::Completed;
  tx.interval = t1_.load();
  if (!reliable) schedule(TimerG, key, false, tx.generation, tx.interval);
  schedule(TimerH, key, false, tx.generation, 64 * t1_.load());
}

// ---- timers ----

void SipStack::runTimers(uint64_t now) {
  while (!timers_.empty() && timers_.top().when <= now) {
    const TimerEntry e = timers_.top();
    timers_.pop();
    if (e.client) {
      auto it = clients_.find(e.key);
      if (it == clients_.end()) continue;
      ClientTx& tx = *it->second;
      if (tx.generation != e.generation || tx.state == ClientTx::Terminated) continue;
      switch (e.type) {
        case TimerA:
          if (tx.state != ClientTx::Trying) break;
          tx.transport->send(tx.dest, tx.encoded, tx.key);
          tx.interval *= 2;
          schedule(TimerA, tx.key, true, tx.generation, tx.interval);
          break;
        case TimerE:
          if (tx.state != ClientTx::Trying && tx.state != ClientTx::Proceeding) break;
          tx.transport->send(tx.dest, tx.encoded, tx.key);
          tx.interval = tx.state == ClientTx::Trying ? std::min(2 * tx.interval, t2_.load()) : t2_.load();
          schedule(TimerE, tx.key, true, tx.generation, tx.interval);
          break;
        case TimerB:
        case TimerF:
          if (tx.state != ClientTx::Trying && tx.state != ClientTx::Proceeding) break;
          deliverLocalResponse(tx, 408, "Request Timeout");
          terminateClient(tx.key);
          break;
        case TimerD:
        case TimerK:
        case TimerM:
          terminateClient(tx.key);
          break;
        default:
          break;
      }
      continue;
    }
    auto it = servers_.find(e.key);
    if (it == servers_.end()) continue;
    ServerTx& tx = *it->second;
    if (tx.generation != e.generation || tx.state == ServerTx::Terminated) continue;
    switch (e.type) {
      case TimerG:
        if (tx.state != ServerTx::Completed) break;
        sendOverServerTx(tx, tx.lastResponse);
        tx.interval = std::min(2 * tx.interval, t2_.load());
        schedule(TimerG, tx.key, false, tx.generation, tx.interval);
        break;
      case TimerH:
        SIP_INFO_LOG(Subsystem::TRANSACTION, "no ACK for the final response of " << tx.key);
        terminateServer(tx.key);
        break;
      case TimerI:
      case TimerJ:
      case TimerL:
        terminateServer(tx.key);
        break;
      default:
        break;
    }
  }
}

}  // namespace sip
