// The SIP stack: owns the transports and the security object, runs the transaction layer
// (RFC 3261 §17 with RFC 6026) and RFC 3263 server location over a DNS stub, and hands
// requests and responses to its transaction user. The owner drives it from one thread
// with buildFdSet / select / process; send, terminateFlow and the settings are safe from
// any thread (they are queued or atomic).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sip/base/AsyncProcessHandler.h"
#include "sip/base/Fifo.h"
#include "sip/base/Mutex.h"
#include "sip/stack/AbsorbedTransactions.h"
#include "sip/stack/ClientTransaction.h"
#include "sip/stack/DnsStub.h"
#include "sip/stack/Message.h"
#include "sip/stack/Security.h"
#include "sip/stack/ServerTransaction.h"
#include "sip/stack/TransactionTimer.h"
#include "sip/stack/Transport.h"
#include "sip/stack/WakeUp.h"

namespace sip {

class UdpTransport;
class ServerLocator;
struct LocatedBox;

enum StunSetting { StunDisabled = 0, StunEnabled = 1 };

// Local status codes of requests the stack could not deliver, with their reason texts.
constexpr int kLocalNoDnsResults = 923;        // "No DNS results"
constexpr int kLocalCertificateFailure = 924;  // "Certificate Name Mismatch" / "Certificate Validation Failure"
// RFC 3261 §21.5.7's status, given locally when the request never left: no datagram of the
// transport carries it.
constexpr int kLocalMessageTooLarge = 513;  // "Message Too Large For Transport"

class SipStack : private TransportSink, private TransactionContext {
 public:
  class Exception : public BaseException {
   public:
    using BaseException::BaseException;
    const char* name() const noexcept override { return "SipStack::Exception"; }
  };

  // security: owned (may be null: no TLS). dnsStub: not owned and driven by its owner's
  // thread; null makes the stack build and drive its own stub from additionalNameServers.
  SipStack(std::unique_ptr<Security> security = nullptr,
           const DnsStub::NameserverList& additionalNameServers = DnsStub::NameserverList(),
           DnsStub* dnsStub = nullptr, AfterSocketCreationFunc socketHook = nullptr,
           AsyncProcessHandler* asyncHandler = nullptr);
  ~SipStack() override;
  SipStack(const SipStack&) = delete;
  SipStack& operator=(const SipStack&) = delete;

  // Adds a transport; port 0 binds an ephemeral port (Transport::port() tells which).
  // Throws Transport::Exception with the reason when it cannot be created or bound.
  // Call from the stack's thread (or before it runs).
  Transport* addTransport(TransportType protocol, int port = 0, IpVersion version = V4,
                          StunSetting stun = StunDisabled, const Data& ipInterface = Data::Empty,
                          const Data& sipDomainname = Data::Empty, const Data& privateKeyPassPhrase = Data::Empty,
                          BaseSecurity::SSLType sslType = BaseSecurity::SSLv23, unsigned transportFlags = 0,
                          const Data& certificateFilename = Data::Empty, const Data& privateKeyFilename = Data::Empty,
                          BaseSecurity::TlsClientVerificationMode cvm = BaseSecurity::None,
                          bool useEmailAsSIP = false);
  const std::vector<std::unique_ptr<Transport>>& transports() const { return transports_; }
  // The address a message over the transport leaves from towards the destination: the
  // transport's own address when it is bound to one, else the system's route choice.
  Data sentByAddress(const Transport& transport, const Tuple& destination) const;
  // How sentByAddress learns the system's route choice: the lookup answers the source address
  // towards a destination (its port set), or empty to leave it to the stack, which then opens
  // a socket for every message. An owner that watches the network keeps the answers instead.
  // Set before the stack runs; called on the stack's thread and on the threads that build
  // requests.
  using SourceAddressLookup = std::function<Data(const Tuple& destination)>;
  void setSourceAddressLookup(SourceAddressLookup lookup) { sourceAddressLookup_ = std::move(lookup); }
  // TLS with a domain: the transport of that domain, else the default one (domainFound
  // tells which); other types and no domain: the default transport of type and version.
  Transport* findTransport(TransportType type, IpVersion version, const Data& tlsDomain = Data::Empty,
                           bool* domainFound = nullptr) const;

  // How one message is sent. registerTimeoutMs > 0 replaces the REGISTER transaction
  // time-out for this request. tlsDomain: a request to a TLS destination leaves from the TLS
  // transport that presents this domain's certificate (as server and as client), of the
  // destination's IP version; empty, or a domain no transport has: the default TLS transport.
  // A destination with a flow key stays on that connection whatever the domain.
  struct SendOptions {
    int64_t registerTimeoutMs = -1;
    Data tlsDomain;
  };
  // Sends a request (through a client transaction, or statelessly for ACK) or a response
  // (through its server transaction, else by its Via). Queued; any thread.
  void send(std::unique_ptr<SipMessage> message, const SendOptions& options);
  void send(std::unique_ptr<SipMessage> message, int64_t registerTimeoutMs = -1) {
    send(std::move(message), SendOptions{registerTimeoutMs, Data()});
  }
  // Closes the connection of a stream flow; every listener gets ConnectionTerminated.
  void terminateFlow(const Tuple& flow);

  // Where requests and responses go; without one they wait for receive().
  void setTransactionUser(Postable* tu) { tu_ = tu; }
  std::unique_ptr<Message> receive(uint64_t waitMs = 0);
  void registerForConnectionTermination(Postable* listener);
  void unregisterForConnectionTermination(Postable* listener);

  // One pass of the owner's loop: buildFdSet, select for getTimeTillNextProcessMS (the next
  // due timer; an hour when nothing is due), process. Work queued from another thread
  // (send, terminateFlow, a DNS answer, interruptWait) ends the select at once.
  void buildFdSet(FdSet& fdset);
  unsigned int getTimeTillNextProcessMS();
  void process(FdSet& fdset);
  // Runs the work queued since process on the stack thread itself (what the dialog layer
  // sent in answer to what process delivered, DNS answers): an owner calls it after its
  // dialog-layer pass, so those sends leave in this pass instead of costing another select
  // pass each. True when it ran anything (the dialog layer may then have more to do).
  bool processQueued();
  // Ends the owner's select on this stack's descriptors if it is waiting there: for work of
  // the owner's that the stack cannot see (the dialog layer's posts). Any thread; costs a
  // write only when the select is armed; force also ends the next select (shutdown).
  void interruptWait(bool force = false) { wakeUp_.wake(force); }
  // Logs the text of a system error number (the select loop's error report).
  static void transportError(int errorNumber) { Transport::error(errorNumber); }

  // RFC 3261 timer bases in ms (T1 500, T2 4000, T4 5000 by default).
  void setTimers(uint64_t t1, uint64_t t2, uint64_t t4);
  uint64_t T1() const { return t1_.load(); }
  // Transaction time-outs: REGISTER (timer F of REGISTER) and INVITE (timer B), 32000 ms
  // at start; other non-INVITE requests use 64*T1.
  void setRegisterTimeoutMs(int64_t ms) { registerTimeoutMs_.store(ms); }
  int64_t getRegisterTimeoutMs() const { return registerTimeoutMs_.load(); }
  void setInviteTimeoutMs(int64_t ms) { inviteTimeoutMs_.store(ms); }
  int64_t getInviteTimeoutMs() const { return inviteTimeoutMs_.load(); }
  // Keep-alive intervals in seconds (0: off) for datagram targets and stream connections.
  void setKeepAliveIntervals(int datagramSeconds, int streamSeconds);
  // Idle time in seconds after which stream connections are closed (0: never).
  void setConnectionIdleTimeout(int seconds);

  Security* getSecurity() const { return security_.get(); }
  DnsStub& getDnsStub() const { return *dnsStub_; }
  // First UDP transport of a version (STUN and keep-alive targets), null when none.
  UdpTransport* getUdpTransport(IpVersion version = V4) const;

  // With the finished ones kept as records until their timer ends them.
  size_t clientTransactionCount() const { return clients_.size() + absorbedClients_.size(); }
  // Requests not on the wire yet: commands queued, location answers waiting, or client
  // transactions still locating their target. Not for every pass: it walks the client table.
  bool hasUnsentRequests();
  size_t serverTransactionCount() const { return servers_.size() + absorbedServers_.size(); }
  // Of those, the finished ones that only absorb retransmissions, and what they hold.
  size_t absorbingTransactionCount() const { return absorbingCount_ + absorbedServers_.size(); }
  size_t absorbingTransactionBytes() const { return absorbingBytes_ + absorbedServers_.bytes(); }

  // Bounds that keep the stack's work and memory bounded under overload. A new request is
  // answered 503 with Retry-After (no transaction is made) once the server transactions at
  // work reach maxServerTransactions, the finished ones that only absorb retransmissions
  // hold maxAbsorbingBytes, or the transport's receive backlog passes rejectBacklogBytes;
  // past dropBacklogBytes a datagram request is dropped before it is parsed. Responses,
  // ACKs and retransmissions always pass: they end transactions; so do BYE and CANCEL, which
  // end calls.
  struct OverloadLimits {
    // Server transactions not yet answered (or a failure still resent until its ACK).
    size_t maxServerTransactions = 100000;
    // Finished transactions stay for 64*T1 (RFC 3261 timers J and L, 32 s): a call leaves two
    // (its INVITE accepted, its BYE completed with its 200), about 3 KB together, so 3200
    // calls/s hold some 300 MB. Counted apart from the bound above, which otherwise filled
    // with them at 1562 calls/s while the processor was far from busy.
    size_t maxAbsorbingBytes = size_t{384} << 20;
    // Bytes in the socket's receive queue (the kernel's count, buffers included). Unset:
    // three fifths and five sixths of what the transport's queue holds (of Linux's default
    // 208 KiB queue, about 125 and 173 KiB).
    std::optional<size_t> rejectBacklogBytes;
    std::optional<size_t> dropBacklogBytes;
    int retryAfterSeconds = 5;
  };
  // Stack thread, or before it runs.
  void setOverloadLimits(const OverloadLimits& limits);
  const OverloadLimits& overloadLimits() const { return overload_; }
  // Requests answered 503 and requests dropped before parsing, since start.
  uint64_t overloadRejected() const { return overloadRejected_; }
  uint64_t overloadDropped() const;

 private:
  struct Command {
    enum Kind { Send, Terminate } kind = Send;
    std::unique_ptr<SipMessage> message;
    SendOptions options;
    Tuple flow;
  };

  // TransportSink
  void onReceived(Transport& transport, std::unique_ptr<SipMessage> message) override;
  void onSendFailed(Transport& transport, const Data& transactionId, TransportFailure reason) override;
  void onConnectionClosed(Transport& transport, const Tuple& flow) override;

  // TransactionContext
  TransactionTimerQueue& timerQueue() override { return timers_; }
  uint64_t t1() const override { return t1_.load(); }
  uint64_t t2() const override { return t2_.load(); }
  uint64_t t4() const override { return t4_.load(); }
  void deliver(std::unique_ptr<SipMessage> message) override;
  void finished(Transaction& transaction) override;
  void absorbing(size_t bytes, bool entering) override;
  void retire(Transaction& transaction, TransactionTimer timer, uint64_t delayMs, const Data& response,
              Transport* transport, const Tuple& dest) override;
  void answeredOverConnection(ClientTransaction& invite) override;
  void tryNextTarget(ClientTransaction& tx) override;
  void failoverOn503(ClientTransaction& tx) override;
  void sendPendingCancel(ClientTransaction& invite) override;
  void cancelOverNewConnection(ClientTransaction& invite) override;
  void terminateClient(const Data& key, const char* cause) override;

  // Most server-transaction buckets reserved ahead, whatever the bound; the fewest.
  static constexpr size_t kMaxReservedServers = 1000000;
  static constexpr size_t kMinReservedServers = 64;
  // Makes room for the next server transaction: grows the table ahead of what is in use.
  void reserveServerTable();
  size_t serversReserved_ = 0;  // transactions the table holds without a rehash (0: none yet)
  // The overload bounds for one transport's receive backlog.
  size_t rejectBacklogFor(const Transport& transport) const;
  size_t dropBacklogFor(const Transport& transport) const;
  // Commands or location answers waiting for the stack thread.
  bool hasQueuedWork();
  void runCommands();
  void runTimers(uint64_t now);
  void runLocated();
  void removeFinished();
  void sendRequest(std::unique_ptr<SipMessage> request, const SendOptions& options);
  void sendResponse(std::unique_ptr<SipMessage> response);
  void startLocating(ClientTransaction& tx, const Uri& target);
  void serverRequest(Transport& transport, std::unique_ptr<SipMessage> request);
  bool shedIfOverloaded(Transport& transport, const SipMessage& request, const Tuple& destination);
  Transport* findFlowTransport(const Tuple& flow) const;
  Transport* transportFor(ClientTransaction& tx, const Tuple& dest);
  void fillVia(SipMessage& request, const Transport& transport, const Tuple& destination) const;
  static Data clientKey(const Data& branch, MethodTypes method);
  static Data newBranch();

  std::unique_ptr<Security> security_;
  std::unique_ptr<DnsStub> ownStub_;
  DnsStub* dnsStub_;           // ownStub_ or the caller's
  AfterSocketCreationFunc socketHook_;
  SourceAddressLookup sourceAddressLookup_;  // empty: a probe socket for every message
  AsyncProcessHandler* asyncHandler_;
  std::vector<std::unique_ptr<Transport>> transports_;
  Postable* tu_ = nullptr;     // not owned
  Fifo<Message> tuFifo_;
  Mutex listenersMutex_;
  std::vector<Postable*> connectionListeners_;  // not owned

  Mutex commandsMutex_;        // guards commands_
  std::vector<Command> commands_;
  std::shared_ptr<LocatedBox> located_;  // destination lists from the DNS thread

  WakeUp wakeUp_;  // ends the owner's select when another thread queues work
  std::unordered_map<Data, std::unique_ptr<ClientTransaction>> clients_;
  std::unordered_map<Data, std::unique_ptr<ServerTransaction>> servers_;
  TransactionTimerQueue timers_;  // every running transaction timer by due time
  // Finished non-INVITE transactions over datagrams, waiting out timers J and K as records.
  AbsorbedTransactions absorbedServers_;
  AbsorbedTransactions absorbedClients_;
  // INVITEs answered with a failure over a connection, kept for 64*T1 by key only: a CANCEL
  // for one is dropped (RFC 3261 §9.1), as while timer D runs over datagrams.
  AbsorbedTransactions answeredInvites_;
  std::vector<Transaction*> finished_;  // Terminated this pass; removed at its end
  OverloadLimits overload_;
  uint64_t overloadRejected_ = 0;
  size_t absorbingCount_ = 0;  // server transactions that only absorb retransmissions
  size_t absorbingBytes_ = 0;  // what they hold

  std::atomic<uint64_t> t1_{500}, t2_{4000}, t4_{5000};
  std::atomic<int64_t> registerTimeoutMs_{32000};
  std::atomic<int64_t> inviteTimeoutMs_{32000};
  int datagramKeepAlive_ = 0;
  int streamKeepAlive_ = 0;
  int idleTimeout_ = 1800;
};

}  // namespace sip
