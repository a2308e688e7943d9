// The stack around its transactions (ClientTransaction, ServerTransaction): the tables that
// match messages to them, the timer queue that drives them, 100 Trying and CANCEL matching,
// locating destinations and failing over to the next on transport failure or 503, local 503,
// 513, 923 and 924 responses, overload shedding, and the transport, DNS and transaction-user
// plumbing. Runs on the thread that calls process(); queued entries from any thread.
#include "sip/stack/SipStack.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "sip/base/DnsUtil.h"
#include "sip/base/Lock.h"
#include "sip/base/Log.h"
#include "sip/base/ThreadRandom.h"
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
  WakeUp* wakeUp = nullptr;  // the stack's; cleared with the box when the stack goes
};

namespace {

Data randomHex(size_t bytes) {
  static const char* digits = "0123456789abcdef";
  Data out;
  for (size_t i = 0; i < bytes; ++i) {
    const auto v = static_cast<unsigned>(threadRandom64() & 0xff);
    out += digits[v >> 4];
    out += digits[v & 0xf];
  }
  return out;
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

SipStack::SipStack(std::unique_ptr<Security> security, const DnsStub::NameserverList& additionalNameServers,
                   DnsStub* dnsStub, AfterSocketCreationFunc socketHook, AsyncProcessHandler* asyncHandler)
    : security_(std::move(security)),
      dnsStub_(dnsStub),
      socketHook_(std::move(socketHook)),
      asyncHandler_(asyncHandler),
      tuFifo_(nullptr),
      located_(std::make_shared<LocatedBox>()) {
  located_->wake = asyncHandler_;
  located_->wakeUp = &wakeUp_;
  if (!dnsStub_) {
    ownStub_ = std::make_unique<DnsStub>(additionalNameServers, socketHook_, asyncHandler_, nullptr);
    dnsStub_ = ownStub_.get();
  }
  // The security object reads its roots at the first TLS connection or domain context, on the
  // thread that makes it: a stack without TLS never reads the system bundle.
}

SipStack::~SipStack() {
  // Locators still waiting for answers must not reach this stack any more.
  {
    Lock lock(located_->mutex);
    located_->wakeUp = nullptr;
  }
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
  transport->setDropBacklogBytes(dropBacklogFor(*transport));
  transports_.push_back(std::move(transport));
  // A transport added from another thread (TLS set up by the application) is not in the
  // descriptor set the owner's select may be waiting on: end that wait, and the next one in
  // case the owner built its set just before, so the new socket is served at once.
  wakeUp_.wake(true);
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
  wakeUp_.wake();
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
  wakeUp_.wake();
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
  wakeUp_.arm(fdset);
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
  if (!finished_.empty()) return 0;
  const uint64_t now = stackTimeMs();
  // Nothing due: an hour, which an owner's loop may use as it is (no polling at idle).
  uint64_t t = 3600 * 1000;
  const uint64_t due = std::min({timers_.nextDueMs(), absorbedServers_.nextDueMs(), absorbedClients_.nextDueMs(),
                                 answeredInvites_.nextDueMs()});
  if (due != UINT64_MAX) t = std::min(t, due > now ? due - now : 0);
  for (auto& tr : transports_) t = std::min(t, tr->timeTillNextProcessMs(now));
  if (ownStub_) t = std::min<uint64_t>(t, ownStub_->getTimeTillNextProcessMS());
  return static_cast<unsigned int>(t);
}

void SipStack::process(FdSet& fdset) {
  wakeUp_.disarm(fdset);
  runCommands();
  runLocated();
  if (ownStub_) ownStub_->process(fdset);
  const uint64_t now = stackTimeMs();
  for (size_t i = 0; i < transports_.size(); ++i) transports_[i]->process(fdset, now);
  runLocated();
  runTimers(stackTimeMs());
  removeFinished();
}

bool SipStack::hasQueuedWork() {
  {
    Lock lock(commandsMutex_);
    if (!commands_.empty()) return true;
  }
  Lock lock(located_->mutex);
  return !located_->items.empty();
}

bool SipStack::processQueued() {
  const bool queued = hasQueuedWork();
  if (queued) {
    runCommands();
    runLocated();
  }
  removeFinished();
  return queued;
}

bool SipStack::hasUnsentRequests() {
  if (hasQueuedWork()) return true;
  for (const auto& entry : clients_) {
    if (entry.second->state() == ClientTransaction::Locating) return true;
  }
  return false;
}

void SipStack::finished(Transaction& transaction) { finished_.push_back(&transaction); }

void SipStack::absorbing(size_t bytes, bool entering) {
  if (entering) {
    ++absorbingCount_;
    absorbingBytes_ += bytes;
  } else {
    absorbingCount_ -= std::min<size_t>(absorbingCount_, 1);
    absorbingBytes_ -= std::min(absorbingBytes_, bytes);
  }
}

void SipStack::retire(Transaction& tx, TransactionTimer timer, uint64_t delayMs, const Data& response,
                      Transport* transport, const Tuple& dest) {
  // The record counts as what the server transaction held while it absorbs.
  if (!tx.isClient()) absorbing(static_cast<ServerTransaction&>(tx).absorbingBytes(), false);
  AbsorbedTransactions& table = tx.isClient() ? absorbedClients_ : absorbedServers_;
  table.add(timerDueMs(timer, stackTimeMs(), delayMs), tx.key(), tx.branch(), tx.method(), response, transport, dest);
  finished_.push_back(&tx);
}

void SipStack::answeredOverConnection(ClientTransaction& invite) {
  answeredInvites_.add(timerDueMs(TransactionTimer::D, stackTimeMs(), 64 * t1_.load()), invite.key(), invite.branch(),
                       INVITE, Data::Empty, nullptr, Tuple());
}

void SipStack::removeFinished() {
  // Only what ended this pass: the tables are never walked. A transaction retired to its record
  // may also have ended in the same pass (its response could not be sent): once is enough.
  std::sort(finished_.begin(), finished_.end());
  finished_.erase(std::unique(finished_.begin(), finished_.end()), finished_.end());
  for (Transaction* tx : finished_) {
    if (tx->isClient()) {
      auto it = clients_.find(tx->key());
      if (it != clients_.end() && it->second.get() == tx) clients_.erase(it);
    } else {
      auto it = servers_.find(tx->key());
      if (it != servers_.end() && it->second.get() == tx) servers_.erase(it);
    }
  }
  finished_.clear();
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

Data SipStack::newBranch() { return Data(kBranchMagicCookie) + randomHex(8); }

Data SipStack::clientKey(const Data& branch, MethodTypes method) {
  return branch + "|" + getMethodName(method == ACK ? INVITE : method);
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

Transport* SipStack::transportFor(ClientTransaction& tx, const Tuple& dest) {
  if (dest.flowKey() != 0) return findFlowTransport(dest);
  if (dest.getType() != TLS || tx.tlsDomain.empty()) return findTransport(dest.getType(), dest.ipVersion());
  bool found = false;
  Transport* t = findTransport(TLS, dest.ipVersion(), tx.tlsDomain, &found);
  if (!found && t && !tx.tlsDomainMissing) {
    // The peer sees the default identity instead of the one asked for: worth a line.
    tx.tlsDomainMissing = true;
    SIP_WARNING_LOG(Subsystem::TRANSACTION, "no " << (dest.isV4() ? "IPv4" : "IPv6") << " TLS transport for domain "
                                                  << tx.tlsDomain << ", using the default TLS transport for "
                                                  << tx.request().brief());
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
  Tuple probe = destination;
  if (probe.getPort() == 0) probe.setPort(5060);
  if (sourceAddressLookup_) {
    Data known = sourceAddressLookup_(probe);
    if (!known.empty()) return known;
  }
  // The address the system would send from towards the destination.
  int fd = ::socket(destination.isV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Data address = destination.isV4() ? "127.0.0.1" : "::1";
  if (fd >= 0) {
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

void SipStack::deliver(std::unique_ptr<SipMessage> message) {
  SIP_DEBUG_LOG(Subsystem::TRANSACTION, "to TU: " << message->brief());
  auto event = std::make_unique<SipMessageEvent>(std::move(message));
  if (tu_) {
    tu_->post(std::move(event));
  } else {
    tuFifo_.add(std::move(event));
  }
}

void SipStack::terminateClient(const Data& key, const char* cause) {
  auto it = clients_.find(key);
  if (it != clients_.end()) it->second->terminate(cause);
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

  ClientTransaction::Kind kind = ClientTransaction::NonInvite;
  Data key;
  if (method == ACK) {
    kind = ClientTransaction::Stateless;
    key = Data("ACK|") + branch + "|" + randomHex(4);
  } else {
    kind = method == INVITE ? ClientTransaction::Invite : ClientTransaction::NonInvite;
    key = clientKey(branch, method);
  }
  if (clients_.count(key)) {
    SIP_WARNING_LOG(Subsystem::TRANSACTION, "transaction exists already, dropping " << request->brief());
    return;
  }
  auto tx = std::make_unique<ClientTransaction>(static_cast<TransactionContext&>(*this), kind, key, branch, std::move(request));
  tx->stackFillsVia = stackFillsVia;
  tx->tlsDomain = options.tlsDomain;
  tx->timeoutMs = 64 * t1_.load();
  if (method == INVITE) tx->timeoutMs = static_cast<uint64_t>(std::max<int64_t>(1, inviteTimeoutMs_.load()));
  if (method == REGISTER) {
    tx->timeoutMs = static_cast<uint64_t>(registerTimeoutMs > 0 ? registerTimeoutMs
                                                                 : std::max<int64_t>(1, registerTimeoutMs_.load()));
  }
  ClientTransaction& ref = *tx;
  clients_.emplace(key, std::move(tx));

  if (method == CANCEL) {
    // RFC 3261 §9.1: a CANCEL follows its INVITE's path and waits for a provisional response.
    auto inv = clients_.find(clientKey(branch, INVITE));
    if (inv != clients_.end() && inv->second->kind() == ClientTransaction::Invite) {
      ClientTransaction& invite = *inv->second;
      if (invite.state() == ClientTransaction::Locating || invite.isWaiting()) {
        invite.cancelKey = ref.key();
        if (invite.provisional) sendPendingCancel(invite);
        return;
      }
      SIP_INFO_LOG(Subsystem::TRANSACTION, "CANCEL after the final response, dropped: " << ref.request().brief());
      ref.terminate("INVITE answered");
      return;
    }
    if (inv == clients_.end() && answeredInvites_.find(clientKey(branch, INVITE).view()) != nullptr) {
      SIP_INFO_LOG(Subsystem::TRANSACTION, "CANCEL after the final response, dropped: " << ref.request().brief());
      ref.terminate("INVITE answered");
      return;
    }
  }

  const Tuple& destination = ref.request().getDestination();
  if (!ref.request().hasForceTarget() && !destination.empty() && destination.getType() != UNKNOWN_TRANSPORT) {
    ref.targets = {destination};
    tryNextTarget(ref);
    return;
  }
  Uri target = ref.request().header(h_RequestLine).uri();
  if (ref.request().hasForceTarget()) {
    target = ref.request().getForceTarget();
  } else if (ref.request().exists(h_Routes) && !ref.request().header(h_Routes).empty()) {
    target = ref.request().header(h_Routes).front().uri();
  }
  startLocating(ref, target);
}

void SipStack::startLocating(ClientTransaction& tx, const Uri& target) {
  ServerLocator::Capabilities caps;
  for (const auto& t : transports_) caps.transports.insert({t->type(), t->ipVersion()});
  std::weak_ptr<LocatedBox> box = located_;
  const Data key = tx.key();
  ServerLocator::locate(target, caps, dnsStub_, [box, key](std::vector<Tuple> targets) {
    auto b = box.lock();
    if (!b) return;
    AsyncProcessHandler* wake = nullptr;
    {
      Lock lock(b->mutex);
      b->items.emplace_back(key, std::move(targets));
      wake = b->wake;
      // Under the lock: the stack clears it there before it goes.
      if (b->wakeUp) b->wakeUp->wake();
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
    if (it == clients_.end() || it->second->state() != ClientTransaction::Locating) continue;
    ClientTransaction& tx = *it->second;
    tx.locator.reset();
    if (targets.empty()) {
      tx.deliverLocalResponse(kLocalNoDnsResults, "No DNS results");
      tx.terminate("no DNS results");
      continue;
    }
    tx.targets = std::move(targets);
    tx.next = 0;
    tryNextTarget(tx);
  }
}

void SipStack::tryNextTarget(ClientTransaction& tx) {
  while (tx.next < tx.targets.size()) {
    const Tuple dest = tx.targets[tx.next++];
    Transport* transport = transportFor(tx, dest);
    if (!transport) {
      if (tx.lastFailure == TransportFailure::None) tx.lastFailure = TransportFailure::NoTransport;
      continue;
    }
    if (tx.stackFillsVia) fillVia(tx.request(), *transport, dest);
    tx.transmit(*transport, dest);
    return;
  }
  if (tx.isTerminated()) return;
  switch (tx.lastFailure) {
    case TransportFailure::CertNameMismatch:
      tx.deliverLocalResponse(kLocalCertificateFailure, "Certificate Name Mismatch");
      break;
    case TransportFailure::CertValidationFailure:
      tx.deliverLocalResponse(kLocalCertificateFailure, "Certificate Validation Failure");
      break;
    case TransportFailure::TlsHandshakeFailure:
      // Still the 503 of a server not reached, which callers retry as such; its reason says
      // the connection was made and the TLS handshake failed, not that none was made.
      tx.deliverLocalResponse(503, "TLS Handshake Failed");
      break;
    case TransportFailure::MessageTooLarge:
      // Nothing was sent: a 503 would tell of a server that was never asked.
      tx.deliverLocalResponse(kLocalMessageTooLarge, "Message Too Large For Transport");
      break;
    default:
      tx.deliverLocalResponse(503, "Service Unavailable");
      break;
  }
  tx.terminate("no destination left");
}

void SipStack::onSendFailed(Transport& transport, const Data& transactionId, TransportFailure reason) {
  auto it = clients_.find(transactionId);
  if (it == clients_.end()) {
    // Server keys have three parts and client keys two: one id names one table's entry.
    auto server = servers_.find(transactionId);
    AbsorbedTransactions::Record* done = absorbedServers_.find(transactionId.view());
    if (server != servers_.end() && !server->second->isTerminated() && server->second->sendsOver(transport)) {
      server->second->onTransportFailure(reason);
      if (done != nullptr) absorbedServers_.remove(*done);  // retired this pass: its record goes too
      return;
    }
    if (server == servers_.end() && done != nullptr && done->transport == &transport) {
      SIP_INFO_LOG(Subsystem::TRANSACTION, "transport failure " << toString(reason) << " for the response of "
                                                                << transactionId << " to " << done->dest);
      Transaction::logTransition(done->branch(), done->method, false, "Completed", "Terminated", "transport failure");
      absorbedServers_.remove(*done);
    }
    return;
  }
  ClientTransaction& tx = *it->second;
  if (tx.transport != &transport || !tx.isWaiting()) return;
  tx.onTransportFailure(reason);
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
  std::vector<ClientTransaction*> affected;
  for (auto& [key, tx] : clients_) {
    if (tx->transport != &transport || !tx->isWaiting()) continue;
    const bool sameFlow = tx->dest.flowKey() != 0
                              ? tx->dest.flowKey() == flow.flowKey()
                              : tx->dest == flow && (flow.getType() != TLS ||
                                                     tx->dest.getTargetDomain().isEqualNoCase(flow.getTargetDomain()));
    if (sameFlow) affected.push_back(tx.get());
  }
  for (ClientTransaction* tx : affected) tx->onTransportFailure(TransportFailure::ConnectionClosed);
}

void SipStack::sendPendingCancel(ClientTransaction& invite) {
  const Data cancelKey = invite.cancelKey;
  invite.cancelKey.clear();
  auto it = clients_.find(cancelKey);
  if (it == clients_.end() || it->second->isTerminated()) return;
  ClientTransaction& cancel = *it->second;
  // Same Via (branch and sent-by) and same destination as the INVITE.
  cancel.request().header(h_Vias).clear();
  cancel.request().header(h_Vias).push_back(invite.request().header(h_Vias).front());
  cancel.stackFillsVia = false;
  cancel.tlsDomain = invite.tlsDomain;  // the INVITE's connection and identity
  cancel.targets = {invite.dest};
  cancel.next = 0;
  tryNextTarget(cancel);
}

void SipStack::cancelOverNewConnection(ClientTransaction& invite) {
  // RFC 3261 §9.1: the CANCEL carries the INVITE's Via (branch and sent-by), by which the
  // proxy matches it, and goes where the INVITE went; the INVITE's connection is gone, so a
  // new one takes it (a proxy answers a request over the connection it came on). Without it
  // the call ended here with a 503 while the callee rang on and answered nobody.
  const SipMessage& request = invite.request();
  const Data branch = request.header(h_Vias).front().param(p_branch);
  const Data key = clientKey(branch, CANCEL);
  if (clients_.count(key)) return;  // the transaction user's own, which met the same end
  auto cancel = std::make_unique<SipMessage>();
  cancel->makeRequest(CANCEL, request.header(h_RequestLine).uri());
  cancel->header(h_Vias).push_back(request.header(h_Vias).front());
  cancel->header(h_From) = request.header(h_From);
  cancel->header(h_To) = request.header(h_To);
  cancel->header(h_CallId) = request.header(h_CallId);
  cancel->header(h_CSeq).sequence() = request.header(h_CSeq).sequence();
  cancel->header(h_CSeq).method() = CANCEL;
  if (request.exists(h_Routes)) cancel->header(h_Routes) = request.header(h_Routes);
  cancel->header(h_MaxForwards).value() = 70;
  auto tx = std::make_unique<ClientTransaction>(static_cast<TransactionContext&>(*this), ClientTransaction::NonInvite,
                                                key, branch, std::move(cancel));
  tx->stackFillsVia = false;
  tx->tlsDomain = invite.tlsDomain;
  tx->timeoutMs = 64 * t1_.load();
  tx->answersNobody = true;
  Tuple dest = invite.dest;
  dest.setFlowKey(0);
  tx->targets = {dest};
  ClientTransaction& ref = *tx;
  clients_.emplace(key, std::move(tx));
  SIP_INFO_LOG(Subsystem::TRANSACTION, "connection lost under a ringing INVITE, cancelling over a new one: "
                                           << request.brief());
  tryNextTarget(ref);
}

void SipStack::failoverOn503(ClientTransaction& tx) {
  // RFC 3263 §4.3: try the next destination as a new transaction (new branch).
  auto node = clients_.extract(tx.key());
  Via& via = tx.request().header(h_Vias).front();
  via.setParam(p_branch, newBranch());
  const Data branch = via.param(p_branch);
  tx.relocate(clientKey(branch, tx.request().method()), branch);
  node.key() = tx.key();
  clients_.insert(std::move(node));
  SIP_INFO_LOG(Subsystem::TRANSACTION, "503 from " << tx.dest << ", trying the next destination");
  tryNextTarget(tx);
}

// ---- server side ----

void SipStack::onReceived(Transport& transport, std::unique_ptr<SipMessage> message) {
  try {
    if (message->isResponse()) {
      const Data key = clientKey(message->header(h_Vias).front().param(p_branch), message->method());
      auto it = clients_.find(key);
      if (it == clients_.end() || it->second->isTerminated()) {
        // A retransmitted final response of a finished transaction is absorbed (timer K).
        if (absorbedClients_.find(key.view()) == nullptr) {
          SIP_DEBUG_LOG(Subsystem::TRANSACTION, "stray response dropped: " << message->brief());
        }
        return;
      }
      it->second->onResponse(std::move(message));
      return;
    }
    if (refuseUnreadableRequest(transport, *message)) return;
    serverRequest(transport, std::move(message));
  } catch (const BaseException& e) {
    SIP_INFO_LOG(Subsystem::TRANSACTION, "dropping message with unreadable headers: " << e.getMessage());
  }
}

void SipStack::serverRequest(Transport& transport, std::unique_ptr<SipMessage> request) {
  const Tuple source = request->getSource();
  Via& via = request->header(h_Vias).front();
  // RFC 3261 §18.2.1 and RFC 3581: record where the request really came from.
  const Data address = source.presentationFormat();
  if (!via.sentHost().isEqualNoCase(address)) via.setParam(p_received, address);
  if (via.exists(p_rport)) via.setParam(p_rport, Data(source.getPort()));

  const MethodTypes method = request->method();
  const Data key = ServerTransaction::keyOf(*request);
  auto it = servers_.find(key);
  ServerTransaction* existing = it != servers_.end() && !it->second->isTerminated() ? it->second.get() : nullptr;

  if (method == ACK) {
    if (existing && existing->onAck()) return;
    deliver(std::move(request));  // ACK of a 2xx: the dialog's business
    return;
  }
  if (existing) {
    existing->onRetransmission();
    return;
  }
  if (AbsorbedTransactions::Record* done = absorbedServers_.find(key.view())) {
    // A retransmission of a finished request gets the last response again (timer J).
    done->transport->send(done->dest, Data(done->response()), key);
    return;
  }

  Tuple dest = source;
  if (!transport.isReliable() && !via.exists(p_rport) && via.sentPort() > 0) dest.setPort(via.sentPort());
  // A CANCEL or BYE ends work and frees what a call holds: refused, its dialog stays for good
  // (the caller gives up on a 503 to its BYE), and under overload those dialogs pile up.
  if (method != CANCEL && method != BYE && shedIfOverloaded(transport, *request, dest)) return;
  auto tx = std::make_unique<ServerTransaction>(static_cast<TransactionContext&>(*this), key, via.param(p_branch), method, transport, dest);
  ServerTransaction& ref = *tx;
  if (servers_.size() >= serversReserved_) reserveServerTable();
  servers_.emplace(key, std::move(tx));

  if (method == CANCEL) {
    SipMessage asInvite(*request);
    asInvite.header(h_RequestLine).method() = INVITE;
    asInvite.header(h_CSeq).method() = INVITE;
    auto inv = servers_.find(ServerTransaction::keyOf(asInvite));
    const bool matched = inv != servers_.end() && !inv->second->isTerminated();
    auto answer = makeStackResponse(*request, matched ? 200 : 481, matched ? "OK" : "Call/Transaction Does Not Exist");
    if (!answer->header(h_To).exists(p_tag)) answer->header(h_To).setParam(p_tag, randomHex(4));
    ref.sendResponse(answer->getResponseCode(), answer->getEncoded());
    if (matched) deliver(std::move(request));
    return;
  }
  if (method == INVITE) {
    auto trying = makeStackResponse(*request, 100, "Trying");
    if (request->exists(h_Timestamp)) trying->header(h_Timestamp) = request->header(h_Timestamp);
    ref.sendResponse(100, trying->getEncoded());
  }
  deliver(std::move(request));
}

void SipStack::setOverloadLimits(const OverloadLimits& limits) {
  overload_ = limits;
  for (auto& t : transports_) t->setDropBacklogBytes(dropBacklogFor(*t));
}

size_t SipStack::rejectBacklogFor(const Transport& transport) const {
  return overload_.rejectBacklogBytes.value_or(transport.receiveQueueBytes() * 3 / 5);
}

size_t SipStack::dropBacklogFor(const Transport& transport) const {
  return std::max(overload_.dropBacklogBytes.value_or(transport.receiveQueueBytes() * 5 / 6),
                  rejectBacklogFor(transport));
}

void SipStack::reserveServerTable() {
  // Four times what is in use: few rehashes, each of a table a quarter full. Buckets for every
  // transaction the bound admits (100,000 at the default, about a megabyte) were most of what
  // a phone's first request made resident; the map's own growth, a doubling whenever it is
  // full, stalled often enough under load to let the receive backlog pass the shedding bound.
  const size_t most = std::min<size_t>(overload_.maxServerTransactions, kMaxReservedServers);
  if (serversReserved_ >= most) {
    // Past the bound (finished transactions are not counted in it): the map grows itself.
    serversReserved_ = std::numeric_limits<size_t>::max();
    return;
  }
  serversReserved_ = std::min(std::max(kMinReservedServers, 4 * (servers_.size() + 1)), most);
  servers_.reserve(serversReserved_);
}

uint64_t SipStack::overloadDropped() const {
  uint64_t n = 0;
  for (const auto& t : transports_) n += t->droppedForBacklog();
  return n;
}

bool SipStack::shedIfOverloaded(Transport& transport, const SipMessage& request, const Tuple& destination) {
  // Finished transactions that only absorb retransmissions are bounded by what they hold, not
  // by the count of those at work.
  const size_t atWork = servers_.size() - std::min(servers_.size(), absorbingCount_);
  const bool tooMany =
      atWork >= overload_.maxServerTransactions || absorbingTransactionBytes() >= overload_.maxAbsorbingBytes;
  if (!tooMany && transport.receiveBacklogBytes() <= rejectBacklogFor(transport)) return false;
  // RFC 3261 §21.5.4: come back later. Stateless, so an overload makes no transactions; a
  // retransmission of the request is answered the same way.
  ++overloadRejected_;
  if ((overloadRejected_ & (overloadRejected_ - 1)) == 0) {  // 1st, 2nd, 4th, ... : no log flood
    SIP_WARNING_LOG(Subsystem::TRANSACTION, "overloaded (" << serverTransactionCount() << " server transactions, "
                                                           << absorbingTransactionCount() << " of them finished, "
                                                           << transport.receiveBacklogBytes()
                                                           << " bytes waiting): 503 to " << request.brief() << ", "
                                                           << overloadRejected_ << " so far");
  }
  auto answer = makeStackResponse(request, 503, "Service Unavailable");
  if (!answer->header(h_To).exists(p_tag)) answer->header(h_To).setParam(p_tag, randomHex(4));
  answer->header(h_RetryAfter).value() = static_cast<uint32_t>(std::max(0, overload_.retryAfterSeconds));
  transport.send(destination, answer->getEncoded(), Data::Empty);
  return true;
}

void SipStack::sendResponse(std::unique_ptr<SipMessage> response) {
  if (!response->exists(h_Vias) || response->header(h_Vias).empty()) {
    SIP_WARNING_LOG(Subsystem::TRANSACTION, "response without Via dropped: " << response->brief());
    return;
  }
  const Data key = ServerTransaction::keyOf(*response);
  auto it = servers_.find(key);
  if (it == servers_.end() || it->second->isTerminated()) {
    // A finished transaction takes no other response, as when it still was one.
    if (absorbedServers_.find(key.view()) != nullptr) return;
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
  it->second->sendResponse(response->getResponseCode(), response->getEncoded());
}

// ---- timers ----

void SipStack::runTimers(uint64_t now) {
  TransactionTimerQueue::Entry e{};
  while (timers_.popDue(now, e)) e.transaction->timerFired(e.timer);
  absorbedServers_.expire(now, [](const AbsorbedTransactions::Record& r) {
    Transaction::logTransition(r.branch(), r.method, false, "Completed", "Terminated", "timer J");
  });
  absorbedClients_.expire(now, [](const AbsorbedTransactions::Record& r) {
    Transaction::logTransition(r.branch(), r.method, true, "Completed", "Terminated", "timer K");
  });
  answeredInvites_.expire(now, [](const AbsorbedTransactions::Record&) {});
}

}  // namespace sip
