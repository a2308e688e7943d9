// STUN discovery of one server; see stun_server.h. Port resolution is in stun_port.cpp.
#include "engine/net/stun_server.h"

#include <algorithm>
#include <chrono>

#include "engine/core/appl_event_queue.h"
#include "engine/net/dns_manager.h"
#include "engine/net/nat64_detector.h"
#include "engine/net/net_events.h"
#include "engine/net/net_log.h"
#include "engine/net/network_helper.h"
#include "engine/net/random_string.h"
#include "engine/net/stun_message.h"
#include "engine/net/stun_port_answers.h"
#include "engine/net/stun_software.h"
#include "sip/stack/UdpTransport.h"

namespace qtx {

namespace {

// Finds out how one STUN server sees this host. A DNS lookup fills a list of addresses; the front
// one is tested in phase 1, and its answer names a second address for phase 2, where comparing the
// mapped addresses gives the network type. The owner drives retransmission, refresh and retry by
// calling PollStun, no later than NextDueNs tells it. Public entry points take the recursive
// m_Mutex, while DNS lookups are cancelled outside it.
constexpr int64_t kRetransmitMs[] = {100, 300, 700, 1500, 3100};

// The nowNs handed to PollStun and NextDueNs is compared with stamps taken here, so the owner has
// to read the same steady clock.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t MsToNs(int64_t ms) { return ms * 1000000; }

sip::Tuple AnyTuple() {
  SocketAddress any;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, any);
  return NetworkHelper::ToTuple(any);
}

// Family, address and port; the transport type of the stack's own tuples does not count.
bool SameTuple(const sip::Tuple& a, const sip::Tuple& b) {
  return NetworkHelper::SameMappedAddress(a, b) && a.getPort() == b.getPort();
}

sip::Tuple TupleOf(const SocketAddress& a, const sip::Data& domain = sip::Data::Empty) {
  return NetworkHelper::ToTuple(a, domain);
}

}  // namespace

const char* ToString(StunState s) {
  switch (s) {
    case NotActive: return "NotActive";
    case Broken: return "Broken";
    case ServerResolving: return "ServerResolving";
    case AddressResolving: return "AddressResolving";
    case AddressAcquired: return "AddressAcquired";
    case AddressProbing: return "AddressProbing";
  }
  return "";
}

const char* ToString(NetDiscoveryState s) {
  switch (s) {
    case NetNotActive: return "NotActive";
    case Phase1: return "Phase1";
    case Phase2: return "Phase2";
    case Done: return "Done";
  }
  return "";
}

const char* ToString(StunPortAction a) {
  switch (a) {
    case KeepAlive: return "KeepAlive";
    case IncomingCall: return "IncomingCall";
    case OutgoingCall: return "OutgoingCall";
    case RefreshCall: return "RefreshCall";
    case TransferCall: return "TransferCall";
    case Unknown: return "Unknown";
  }
  return "";
}

// The position in the table is the type's number: 4 gives E_NETWORK_SYMMETRIC_NAT, while -1 or 9
// gives an empty text. The bound in the return has to grow with the table.
const char* NetworkTypeName(int type) {
  static const char* const names[] = {"E_NETWORK_BLOCKED",
                                      "E_NETWORK_SYMMETRIC_FW",
                                      "E_NETWORK_OPEN",
                                      "E_NETWORK_FULLCONE_NAT",
                                      "E_NETWORK_SYMMETRIC_NAT",
                                      "E_NETWORK_PORTRESTRICTED_NAT",
                                      "E_NETWORK_RESTRICTEDCONE_NAT",
                                      "E_NETWORK_NOT_SYMMETRIC_NAT",
                                      "E_NETWORK_COUNT"};
  return (type >= 0 && type <= 8) ? names[type] : "";
}

bool StunServer::IsPrivateAddress(const sip::Tuple& tuple) {
  const sockaddr& sa = tuple.getSockaddr();
  if (sa.sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr;
    return (a.s6_addr[0] & 0xfe) == 0xfc || IN6_IS_ADDR_LOOPBACK(&a);
  }
  if (sa.sa_family != AF_INET) return false;
  const uint32_t v = ntohl(reinterpret_cast<const sockaddr_in&>(sa).sin_addr.s_addr);
  return (v >> 24) == 10 || (v >> 20) == 0xac1 || (v >> 16) == 0xc0a8 || (v >> 22) == (0x64400000u >> 22) ||
         (v >> 24) == 127;
}

// The owner, transports and DNS manager are kept as plain pointers and not freed by the
// destructor, so they have to outlive the server. A null manager means the process-wide one.
StunServer::StunServer(int stunId, StunServerOwner* owner, sip::UdpTransport* udp, sip::UdpTransport* udpV6,
                       dns::Manager* manager)
    : m_StunId(stunId),
      m_UdpTransport(udp),
      m_UdpV6Transport(udpV6),
      m_LastSendTime(SteadyNowNs()),
      m_Owner(owner),
      m_Dns(manager) {
  m_OtherAddress = AnyTuple();
}

StunServer::~StunServer() {
  // Waits for a DNS delivery running on the timer queue; m_Mutex is not held here, so that
  // delivery can finish.
  std::shared_ptr<dns::Result> query;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // With m_DnsQuery emptied, a delivery that gets the mutex after this fails the identity test
    // in onDnsResult or onDnsFailed and changes nothing.
    query.swap(m_DnsQuery);
  }
  if (query) query->Cancel();
  // The table of port answers is process-wide and outlives this server; ids left in it would stay
  // attached to socket numbers that the system can reuse.
  ClearStunPorts();
}

dns::Manager& StunServer::Dns() { return m_Dns != nullptr ? *m_Dns : dns::Manager::GetInstance(); }

// May be null when no transport was given for the family in use; callers check.
sip::UdpTransport* StunServer::CurrentTransport() const { return m_IsIPv6 ? m_UdpV6Transport : m_UdpTransport; }

// Accepted only in NotActive, otherwise -2: the name must not change under a running discovery. It
// is kept twice because m_StunDest's copy is overwritten once an address is chosen.
int StunServer::SetServer(const sip::Data& host) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_StunState != NotActive) return -2;
  m_StunDest.setTargetDomain(host);
  m_ServerName = host;
  return 0;
}

int StunServer::SetPort(uint16_t port) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_StunState != NotActive) return -2;
  m_Port = port;
  return 0;
}

// Periods under a second are raised to 1000 ms. The owner is woken because a shorter period can
// bring the next refresh or retry forward.
void StunServer::SetStunRefreshPeriod(int64_t ms) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  NET_LOG(kDebug, "SetStunRefreshPeriod: New refreshPeriod= " << ms);
  if (ms < 1000) {
    NET_LOG(kError, "SetStunRefreshPeriod: Too small refreshPeriod! Using the minimum allowed one= " << 1000);
    ms = 1000;
  }
  m_RefreshPeriod = ms;
  WakeOwner();
}

void StunServer::SetUdpV6Transport(sip::UdpTransport* transport) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_UdpV6Transport = transport;
  // IPv6 is in use only with a transport for it and a destination already known to be non-IPv4.
  // Taking the transport away therefore switches CurrentTransport back to the IPv4 one.
  m_IsIPv6 = transport != nullptr && !m_StunDest.isAnyInterface() && !m_StunDest.isV4();
}

int StunServer::StartUsingStun() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  ResolveDestination();
  return 0;
}

int StunServer::StopUsingStun() {
  std::shared_ptr<dns::Result> lookup;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_StunState == NotActive) return -2;
    NET_LOG(kInfo, "StunServer::StopUsingStun: " << m_StunDest << " disabled");
    Reset();
    // Reset leaves the state NotActive, which IsDiscovering would still take for a discovery under
    // way; this flag makes PollStunPort release the waiting entries instead of reporting them
    // pending.
    m_GaveUp = true;
    // A late answer would start the stopped server again.
    lookup.swap(m_DnsQuery);
    // The port entries stay until the owner's next pass releases them: their calls go on
    // without STUN.
    WakeOwner();
  }
  CancelLookup(lookup);
  return 0;
}

void StunServer::CancelLookup(const std::shared_ptr<dns::Result>& lookup) {
  // Outside m_Mutex: the cancel waits for a delivery that may be waiting for m_Mutex.
  if (lookup) lookup->Cancel();
}

// Both callers hold m_Mutex, so an answer delivered on another thread cannot be compared with
// m_DnsQuery before the new query is assigned.
void StunServer::StartLookup() {
  const bool tryIPv6 = m_Owner != nullptr && m_Owner->IsIPv6Allowed();
  // The configured name comes first because PopNextAddress replaces m_StunDest's domain with the
  // name of the chosen host, which for an SRV lookup can be a different one.
  const sip::Data host = m_ServerName.empty() ? m_StunDest.getTargetDomain() : m_ServerName;
  // A configured port asks for the host's addresses alone; port 0 asks for the SRV record of stun
  // over udp, which supplies ports as well.
  if (m_Port != 0) m_DnsQuery = Dns().DnsRequest(host, this, tryIPv6);
  else m_DnsQuery = Dns().DnsSrvRequest(host, "stun", "udp", this, tryIPv6);
}

void StunServer::ResolveDestination() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_Disabled) {
    NET_LOG(kDebug, "ResolveDestination: STUN is DISABLED! Not resolving the destination!");
    return;
  }
  // Reset does not touch m_GaveUp, so the flag is cleared separately; otherwise port entries would
  // be released while the lookup runs.
  Reset();
  m_GaveUp = false;
  SetStunState(ServerResolving);
  StartLookup();
  WakeOwner();
}

void StunServer::onDnsResult(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // An answer to a query that a later ResolveDestination replaced is stale.
  if (m_DnsQuery.get() != &result) return;
  // The addresses are taken before the query is let go, since m_DnsQuery may hold the last
  // reference to this result.
  m_ServerAddresses = result.GetHostIdentifiers();
  m_DnsQuery.reset();
  // The retry of a server that gave up: it discovers afresh from here.
  if (m_StunState == Broken) Reset();
  InternalStartUsingStun(SteadyNowNs());
  WakeOwner();  // the first retransmission is timed by the owner's thread
}

void StunServer::onDnsFailed(dns::Result& result) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (m_DnsQuery.get() != &result) return;
  NET_LOG(kError, "onDnsFailed: Stun " << m_StunId << " server= " << m_StunDest.getTargetDomain().c_str()
                                       << " failed to resolve");
  FailNetworkDiscovery();
  m_DnsQuery.reset();
  WakeOwner();  // the retry after a period is timed by the owner's thread
}

// The list must not be empty. The address leaves the list for good, so a later restart goes on
// with the next one.
void StunServer::PopNextAddress() {
  dns::GenericHostIdentifier front = m_ServerAddresses.front();
  m_ServerAddresses.erase(m_ServerAddresses.begin());
  // A port from the lookup wins, then the configured one, then 3478, the standard STUN port.
  if (NetworkHelper::GetPort(front.address) == 0) {
    NetworkHelper::SetPort(m_Port != 0 ? m_Port : 3478, front.address);
  }
  m_StunDest = TupleOf(front.address, front.name);
}

// Takes addresses from the front until a test can be sent, so it serves both the first start and
// the move to the next address after a failure. An exhausted list leaves the server Broken, to be
// retried after a refresh period.
void StunServer::InternalStartUsingStun(int64_t nowNs) {
  NET_LOG(kDebug, "InternalStartUsingStun: currentTime= " << nowNs);
  m_GaveUp = false;
  if (m_Disabled) {
    NET_LOG(kDebug, "InternalStartUsingStun: The STUN is DISABLED! Not starting it!");
    return;
  }
  if (m_ServerAddresses.empty()) {
    FailNetworkDiscovery();
    return;
  }
  while (m_UseStunOnPrivateIp || !IsPrivateAddress(TupleOf(m_ServerAddresses.front().address))) {
    PopNextAddress();
    // Family and phase are set before sending, because SendStunTest picks the transport by the
    // first and refuses to run without the second. For example, an IPv6 address without an IPv6
    // transport gets -2, and the next address is tried.
    m_IsIPv6 = !m_StunDest.isV4() && m_UdpV6Transport != nullptr;
    m_NetDiscoveryState = Phase1;
    if (SendStunTest() == 0) {
      m_StunState = AddressResolving;
      m_LastSendTime = nowNs;
      m_RetransmitCount = 0;
      return;
    }
    if (m_ServerAddresses.empty()) {
      FailNetworkDiscovery();
      return;
    }
  }
  NET_LOG(kDebug,
          "InternalStartUsingStun: Using STUN on PRIVATE address is not allowed, but not treated as ERROR. "
          "Disabling STUN!");
  Reset();
  // The private address stays at the front of m_ServerAddresses, since Reset keeps the list;
  // SetUseStunOnPrivateIp(true) can start from it without a new lookup.
  m_GaveUp = true;
}

// Returns 0 once a transport was found for the destination's family, whatever becomes of the
// datagrams; loss is left to the retransmissions.
int StunServer::SendStunTest() {
  if (m_NetDiscoveryState == NetNotActive || m_NetDiscoveryState == Done) {
    NET_LOG(kError, "SendStunTest: FAILED! Invalid NetDiscoveryState= " << ToString(m_NetDiscoveryState));
    return -2;
  }
  sip::Tuple first = m_StunDest;
  sip::Tuple second;
  // Phase 2 varies one thing at a time. If the server listens on 3478 and its other address uses
  // 3479, test B goes to the other IP at 3478 and test C to the same IP at 3479.
  if (m_NetDiscoveryState == Phase2) {
    first = m_OtherAddress;
    first.setPort(m_StunDest.getPort());
    second = m_OtherAddress;
  }
  sip::UdpTransport* transport = nullptr;
  if (first.isV4() && !m_IsIPv6) transport = m_UdpTransport;
  else if (!first.isV4() && m_IsIPv6) transport = m_UdpV6Transport;
  if (transport == nullptr) {
    NET_LOG(kError, "SendStunTest: FAILED! No transport to use");
    return -2;
  }
  if (m_NetDiscoveryState == Phase1) {
    SendOneTest(m_TestA, first, transport);
  } else {
    // Only unanswered tests are sent again, so a retransmission does not disturb a result already
    // held.
    if (!m_TestB.received) SendOneTest(m_TestB, first, transport);
    if (!m_TestC.received) SendOneTest(m_TestC, second, transport);
  }
  return 0;
}

void StunServer::SendOneTest(StunTest& test, const sip::Tuple& destination, sip::UdpTransport* transport) {
  // Two requests with separate ids go out per test, so the loss of one datagram need not cost a
  // retransmission interval. If no id can be drawn, that request is skipped.
  for (int i = 0; i < 2; ++i) {
    std::string tid;
    if (!CreateRandomString(stun::kTransactionIdSize, tid)) continue;
    // Ids of earlier sends are kept, so a slow answer to one of them still counts. Past
    // kMaxTransactionIds the oldest go first, and their answers no longer match.
    test.transactionIds.push_back(tid);
    while (test.transactionIds.size() > kMaxTransactionIds) test.transactionIds.pop_front();
    const std::vector<uint8_t> bytes = stun::BuildBindingRequest(tid, StunSoftware::CurrentValue());
    transport->sendRaw(destination, sip::Data(std::string(bytes.begin(), bytes.end())), sip::Data(tid));
  }
  NET_LOG(kDebug, "SendStunTest: Sending to tStunDest= " << destination << ", IsIPv6= " << (m_IsIPv6 ? 1 : 0)
                                                         << ", StunState= " << ToString(m_StunState)
                                                         << ", NetDiscoveryState= " << ToString(m_NetDiscoveryState)
                                                         << ", UdpV6Transport= " << static_cast<void*>(m_UdpV6Transport)
                                                         << ", UdpTransport= " << static_cast<void*>(m_UdpTransport));
}

bool StunServer::ProcessStunResponses() {
  sip::UdpTransport* transport = CurrentTransport();
  if (transport == nullptr) return false;
  bool consumed = false;
  // The callback returns true for a datagram whose id belongs to one of the three tests and false
  // for everything else, including what does not parse.
  transport->walkStunResponses([&](const sip::UdpTransport::StunDatagram& d) {
    stun::Message msg;
    if (!stun::Parse(reinterpret_cast<const uint8_t*>(d.bytes.data()), d.bytes.size(), msg)) return false;
    StunTest* tests[] = {&m_TestA, &m_TestB, &m_TestC};
    for (StunTest* test : tests) {
      auto it = std::find(test->transactionIds.begin(), test->transactionIds.end(), msg.transactionId);
      if (it == test->transactionIds.end()) continue;
      // An id is good for one answer; a repeated datagram finds no match.
      test->transactionIds.erase(it);
      consumed = true;
      // The first answer to a test stands. The one to its twin request is taken off the transport
      // without changing the result.
      if (test->received) return true;
      test->received = true;
      SocketAddress mapped;
      test->mappedAddress = msg.GetMappedAddress(mapped) ? TupleOf(mapped) : sip::Tuple();
      if (test == &m_TestA) {
        SocketAddress other;
        // The any-address stands for "no second address", which EvaluatePhase looks for at the end
        // of phase 1.
        m_OtherAddress = msg.GetOtherAddress(other) ? TupleOf(other) : AnyTuple();
      }
      return true;
    }
    return false;
  });
  return consumed;
}

void StunServer::SetWakeUp(std::function<void()> wakeUp) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_WakeUp = std::move(wakeUp);
}

// Mirrors the time conditions of PollStun and PollStunPort.
int64_t StunServer::NextDueNs(int64_t nowNs) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  int64_t due = kNothingDue;
  switch (m_StunState) {
    case Broken:
    case AddressAcquired:
      due = m_LastSendTime + MsToNs(m_RefreshPeriod);
      break;
    case AddressResolving:
    case AddressProbing:
      // After two retransmissions, for example, the next is due 700 ms after the last send. With
      // the table used up, the poll is due at once to move on to another address.
      due = m_RetransmitCount > 4 ? nowNs : m_LastSendTime + MsToNs(kRetransmitMs[m_RetransmitCount]);
      break;
    case NotActive:
    // Nothing is timed while a lookup runs; its delivery wakes the owner.
    case ServerResolving:
      break;
  }
  for (const auto& [socket, entry] : m_Ports) due = std::min(due, PortDueNs(*entry, nowNs));
  return due;
}

int StunServer::PollStun(int64_t nowNs) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // Answers are read before the timers are looked at, so one that came in while a timeout expired
  // still counts as an answer.
  const bool consumed = ProcessStunResponses();
  switch (m_StunState) {
    case Broken:
      // The server stays given up while it looks its name up again, so that its account
      // and calls are not held by a lookup that may never be answered; one still pending
      // goes on.
      if (nowNs >= m_LastSendTime + MsToNs(m_RefreshPeriod)) {
        // Stamped even when a lookup is still pending; otherwise NextDueNs would stay in the past
        // and the owner would poll without pause.
        m_LastSendTime = nowNs;
        if (!m_Disabled && !m_DnsQuery) StartLookup();
      }
      break;
    case AddressResolving:
    case AddressProbing:
      if (consumed) {
        EvaluatePhase(nowNs);
      } else if (m_RetransmitCount > 4) {
        // Drops this address and starts on the next in the list, or ends in Broken when there is
        // none.
        Reset();
        InternalStartUsingStun(nowNs);
      } else if (nowNs >= m_LastSendTime + MsToNs(kRetransmitMs[m_RetransmitCount])) {
        SendStunTest();
        m_LastSendTime = nowNs;
        m_RetransmitCount += 1;
        NET_LOG(kDebug, "PollStun: Retransmit #" << m_RetransmitCount << " in state " << ToString(m_StunState));
      }
      break;
    case AddressAcquired:
      if (nowNs >= m_LastSendTime + MsToNs(m_RefreshPeriod)) {
        // The answers of the last round are cleared so that new ones are accepted. Type and mapped
        // address stay: ports can still be resolved while probing, and SetMappedAddress has the
        // old address to compare with.
        m_TestA.received = m_TestB.received = m_TestC.received = false;
        SetStunState(AddressProbing);
        m_NetDiscoveryState = Phase1;
        SendStunTest();
        m_LastSendTime = nowNs;
        m_RetransmitCount = 0;
      }
      break;
    case NotActive:
    case ServerResolving:
      break;
  }
  return 0;
}

// Runs after at least one answer was consumed, though not necessarily a new result: a twin's
// answer also leads here, and then phase 2 may simply keep waiting.
void StunServer::EvaluatePhase(int64_t nowNs) {
  switch (m_NetDiscoveryState) {
    case Phase1: {
      sip::UdpTransport* transport = CurrentTransport();
      // The server sees exactly the transport's own address and port, so nothing translates in
      // between and phase 2 is not needed.
      if (transport != nullptr && m_TestA.received && SameTuple(m_TestA.mappedAddress, transport->getTuple())) {
        SetMappedAddress(m_TestA.mappedAddress);
        SetNetworkType(E_NETWORK_OPEN);
        SetStunState(AddressAcquired);
        SetNetDiscoveryState(Done);
      } else if (m_OtherAddress.isAnyInterface()) {
        NET_LOG(kDebug, "PollStun: No OTHER/CHANGED-ADDRESS in Phase1 (UDP connectivity test) response from server= "
                            << m_StunDest);
        Reset();
        InternalStartUsingStun(nowNs);
      } else {
        // While m_IsIPv6 is set, SendStunTest finds no transport for an IPv4 destination, so an
        // IPv4 other address goes through the NAT64 translation first.
        if (m_IsIPv6) {
          SocketAddress other = NetworkHelper::FromTuple(m_OtherAddress);
          NAT64Detector::GetInstance().TranslateIPv4Address(other);
          m_OtherAddress = TupleOf(other);
        }
        SetNetDiscoveryState(Phase2);
        SendStunTest();
        m_LastSendTime = nowNs;
        // Phase 2 gets the whole retransmission schedule from its start.
        m_RetransmitCount = 0;
      }
      break;
    }
    case Phase2:
      // Test C alone decides nothing; its answer is kept until B's arrives.
      if (!m_TestB.received) break;
      // A different server IP saw the same mapping, so it does not depend on the destination and C
      // need not be awaited.
      if (SameTuple(m_TestB.mappedAddress, m_TestA.mappedAddress)) {
        SetMappedAddress(m_TestB.mappedAddress);
        SetNetworkType(E_NETWORK_NOT_SYMMETRIC_NAT);
        SetStunState(AddressAcquired);
        SetNetDiscoveryState(Done);
      } else if (m_TestC.received) {
        // B and C differ only in the destination port. If A saw port 5000 and B and C both saw
        // 5001, the mapping changes with the address but not the port and still counts as not
        // symmetric. If C saw 5002, it is symmetric and no one public address exists, so an empty
        // one is stored.
        if (SameTuple(m_TestC.mappedAddress, m_TestB.mappedAddress)) {
          SetNetworkType(E_NETWORK_NOT_SYMMETRIC_NAT);
          SetMappedAddress(m_TestC.mappedAddress);
        } else {
          SetNetworkType(E_NETWORK_SYMMETRIC_NAT);
          SetMappedAddress(sip::Tuple());
        }
        SetStunState(AddressAcquired);
        SetNetDiscoveryState(Done);
      }
      break;
    default:
      NET_LOG(kError, "PollStun: Invalid NetDiscoveryState= " << ToString(m_NetDiscoveryState));
      break;
  }
}

// Has to be called before the state leaves AddressProbing, since that state marks a refresh rather
// than a first discovery.
void StunServer::SetMappedAddress(const sip::Tuple& address) {
  if (address == m_MappedAddress) return;
  NET_LOG(kDebug, "SetMappedAddress: " << address);
  // A new port on the same public IP is stored without telling the owner.
  if (m_StunState == AddressProbing && !NetworkHelper::SameMappedAddress(address, m_MappedAddress)) {
    NET_LOG(kInfo, "SetMappedAddress: stun= " << m_StunId << " has detected a public ip change from "
                                              << m_MappedAddress << " to " << address);
    // The owner is called with m_Mutex held and before the new address is stored.
    if (m_Owner != nullptr) m_Owner->OnStunNetworkChanged();
  }
  m_MappedAddress = address;
}

void StunServer::SetNetworkType(int type) {
  // The first report after a Reset goes out even if the type equals the stored one; later ones go
  // out on a change.
  if (m_TypeReported && type == m_NetworkType) return;
  NET_LOG(kInfo, "SetNetworkType: old type= " << m_NetworkType << ", new type= " << type);
  m_NetworkType = type;
  m_TypeReported = true;
  ApplEventQueue::GetInstance().Notify(new CStunNetworkDiscovered(m_StunId, type, m_EventContext));
}

void StunServer::SetStunState(StunState state) {
  NET_LOG(kDebug, "SetStunState: old state= " << ToString(m_StunState) << ", new state= " << ToString(state));
  // SetNetworkType comes before a change to AddressAcquired, so that the line logged below names
  // the new type.
  m_StunState = state;
  if (state == AddressAcquired) {
    NET_LOG(kInfo, " STUN discovery done! Got NAT type= " << NetworkTypeName(m_NetworkType));
  }
}

void StunServer::SetNetDiscoveryState(NetDiscoveryState state) {
  NET_LOG(kDebug, "SetNetDiscoveryState: old state= " << ToString(m_NetDiscoveryState)
                                                      << ", new state= " << ToString(state));
  m_NetDiscoveryState = state;
}

// Returns discovery to its start but keeps the address list, the destination, the pending query
// and m_GaveUp, which callers handle themselves.
void StunServer::Reset() {
  NET_LOG(kDebug, "Reset");
  m_MappedAddress = sip::Tuple();
  SetNetworkType(kNetworkTypeUnknown);
  SetStunState(NotActive);
  SetNetDiscoveryState(NetNotActive);
  // Cleared after SetNetworkType, which sets it. In the other order a reset server would look
  // resolved, and PollStunPort would release entries that should wait for the new discovery.
  m_TypeReported = false;
  m_RetransmitCount = 0;
  m_TestA.received = m_TestB.received = m_TestC.received = false;
}

void StunServer::FailNetworkDiscovery() {
  if (m_Disabled) {
    NET_LOG(kError, "FailNetworkDiscovery: STUN is DISABLED! NOT changing the state!");
    return;
  }
  NET_LOG(kError, "FailNetworkDiscovery!");
  // The retry comes a period after the failure, not after the last request: a lookup that
  // timed out took longer than a period.
  m_LastSendTime = SteadyNowNs();
  // This also marks the type as reported, so waiting port entries are released. A retry whose
  // lookup fails again finds the same type already reported and sends no second event.
  SetNetworkType(kNetworkTypeUnknown);
  SetStunState(Broken);
  SetNetDiscoveryState(Done);
}

void StunServer::Disable(bool disabled) {
  std::shared_ptr<dns::Result> lookup;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    NET_LOG(kInfo, "Disable: old= " << (m_Disabled ? 1 : 0) << ", new= " << (disabled ? 1 : 0));
    if (disabled == m_Disabled) return;
    // Set before ResolveDestination, which returns without a lookup while the flag is still on.
    // That call locks m_Mutex again, which the recursive mutex permits.
    m_Disabled = disabled;
    if (disabled) {
      Reset();
      lookup.swap(m_DnsQuery);  // its late answer is nobody's now
      WakeOwner();              // the waiting port entries are released by the owner's next pass
    } else {
      ResolveDestination();
    }
  }
  CancelLookup(lookup);
}

int StunServer::SetUseStunOnPrivateIp(bool allowed) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  NET_LOG(kDebug, "SetUseStunOnPrivateIp: old= " << (m_UseStunOnPrivateIp ? 1 : 0) << ", new= " << (allowed ? 1 : 0));
  if (allowed == m_UseStunOnPrivateIp) return 0;
  m_UseStunOnPrivateIp = allowed;
  if (allowed) {
    if (!m_ServerAddresses.empty() && IsPrivateAddress(TupleOf(m_ServerAddresses.front().address))) {
      InternalStartUsingStun(SteadyNowNs());
    }
  } else if (IsPrivateAddress(m_StunDest)) {
    dns::GenericHostIdentifier id{m_StunDest.getTargetDomain(), NetworkHelper::FromTuple(m_StunDest), 0};
    // The address in use was already taken off the list, so it is put back at the front. There the
    // private check in InternalStartUsingStun meets it and switches STUN off, and a later
    // permission finds it again.
    m_ServerAddresses.insert(m_ServerAddresses.begin(), id);
    InternalStartUsingStun(SteadyNowNs());
  }
  WakeOwner();
  return 0;
}

sip::Data StunServer::GetStunServerAddress() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // Once an address has been chosen this is the resolved host's name, which may differ from the
  // configured one.
  return m_StunDest.getTargetDomain();
}
const char* StunServer::GetStunServerAddressText() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_ServerName.c_str();
}
uint16_t StunServer::GetStunServerPort() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // The configured port; 0 means that the lookup or the default supplies it.
  return m_Port;
}
sip::Tuple StunServer::GetStunMappedAddress() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_MappedAddress;
}
int StunServer::GetStunNetworkType() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_NetworkType;
}
bool StunServer::IsStunEnabled() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // True for a Broken server as well, since it goes on retrying.
  return m_StunState != NotActive && !m_Disabled;
}
bool StunServer::IsStunResolved() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // Means that a type was reported, not that discovery succeeded: a failure reports the unknown
  // type and also gives true.
  return m_TypeReported;
}
StunState StunServer::GetStunState() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_StunState;
}
NetDiscoveryState StunServer::GetNetDiscoveryState() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_NetDiscoveryState;
}
sip::Tuple StunServer::GetStunDestination() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_StunDest;
}

}  // namespace qtx
