// One configured STUN server: resolves its name through the DNS manager, runs the RFC 5780
// section 4.3 mapping tests over the SIP stack's UDP transport (so the public address found
// is the SIP socket's), keeps the mapped address and network type, probes again every
// refresh period, and resolves the public ports of media sockets. The SIP call manager owns
// it, configures it under its lock and polls it from its thread; DNS answers arrive on the
// timer queue and take the server's own recursive lock, as PollStun does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "engine/core/event.h"
#include "engine/net/dns_handler.h"
#include "engine/net/socket_address.h"
#include "sip/base/Tuple.h"

namespace sip {
class UdpTransport;
}

namespace qtx {

namespace dns {
class Manager;
}

enum StunState : int { NotActive = 0, Broken = 1, ServerResolving = 2, AddressResolving = 3, AddressAcquired = 4, AddressProbing = 5 };
enum NetDiscoveryState : int { NetNotActive = 0, Phase1 = 1, Phase2 = 2, Done = 3 };
enum StunPortAction : int { KeepAlive = 0, IncomingCall = 1, OutgoingCall = 2, RefreshCall = 3, TransferCall = 4, Unknown = 5 };
enum eNetworkTypeEnum_tag : int {
  E_NETWORK_BLOCKED = 0,
  E_NETWORK_SYMMETRIC_FW = 1,
  E_NETWORK_OPEN = 2,
  E_NETWORK_FULLCONE_NAT = 3,
  E_NETWORK_SYMMETRIC_NAT = 4,
  E_NETWORK_PORTRESTRICTED_NAT = 5,
  E_NETWORK_RESTRICTEDCONE_NAT = 6,
  E_NETWORK_NOT_SYMMETRIC_NAT = 7,
  E_NETWORK_COUNT = 8,
};
inline constexpr int kNetworkTypeUnknown = 255;

const char* ToString(StunState state);
const char* ToString(NetDiscoveryState state);
const char* ToString(StunPortAction action);
const char* NetworkTypeName(int type);

// What a STUN server asks of the SIP call manager that owns it.
class StunServerOwner {
 public:
  virtual ~StunServerOwner() = default;
  // Whether IPv6 may be used; asked at each DNS lookup.
  virtual bool IsIPv6Allowed() = 0;
  // The public IP address changed: the network-changed notification with force set.
  virtual void OnStunNetworkChanged() = 0;
};

// One per-socket public port resolution.
struct StunPort {
  SocketAddress publicAddress;
  int64_t time = 0;  // steady-clock ns: start of the cycle, or the time of resolution
  std::string transactionId;
  int retransmitCount = 0;
  int socket = -1;
  bool resolved = false;
  bool handled = false;
  StunPortAction action = Unknown;
  int64_t call = -1;   // the waiting call; -1 for keep-alive entries
  int64_t user = 0;    // the call's account
  std::unique_ptr<IEvent> event;
  bool requestSent = false;
};

class StunServer : public dns::DnsHandler {
 public:
  struct StunTest {
    // Ids of requests whose response has not been consumed; the oldest beyond
    // kMaxTransactionIds are forgotten, so a server that never answers cannot grow it.
    std::deque<std::string> transactionIds;
    sip::Tuple mappedAddress;
    bool received = false;
  };

  static constexpr size_t kMaxTransactionIds = 32;

  StunServer(int stunId, StunServerOwner* owner, sip::UdpTransport* udp, sip::UdpTransport* udpV6,
             dns::Manager* manager = nullptr);
  ~StunServer() override;

  int SetServer(const sip::Data& host);
  int SetPort(uint16_t port);
  void SetStunRefreshPeriod(int64_t ms);
  void SetUdpV6Transport(sip::UdpTransport* transport);
  int StartUsingStun();
  int StopUsingStun();
  void ResolveDestination();
  int PollStun(int64_t nowNs);
  // Steady-clock ns at which PollStun or a port entry's PollStunPort next has work (a
  // retransmission, a refresh, a restart, an entry to finish); kNothingDue while the server
  // only waits for a DNS answer or is idle. A response that arrives on the SIP socket wakes
  // the owner's select on its own; one on a media socket is looked for every
  // kPortAnswerPollMs while its entry waits.
  static constexpr int64_t kNothingDue = INT64_MAX;
  static constexpr int64_t kPortAnswerPollMs = 100;
  int64_t NextDueNs(int64_t nowNs);
  // Called (any thread, possibly under the server's lock) whenever work becomes due sooner
  // than the owner last asked: a DNS answer, a start, a new port entry, a shorter period.
  // The owner's wake-up must outlive the server (DNS answers may arrive after the owner).
  void SetWakeUp(std::function<void()> wakeUp);

  void Disable(bool disabled);
  int SetUseStunOnPrivateIp(bool allowed);

  sip::Data GetStunServerAddress();
  // The configured address as the host set it, for handing out as a C string: valid until
  // the next SetServer, which a running server refuses.
  const char* GetStunServerAddressText();
  uint16_t GetStunServerPort();
  sip::Tuple GetStunMappedAddress();
  int GetStunNetworkType();
  bool IsStunEnabled();
  bool IsStunResolved();
  StunState GetStunState();
  NetDiscoveryState GetNetDiscoveryState();
  sip::Tuple GetStunDestination();
  int GetStunId() const { return m_StunId; }
  // The event's host context (the application's pointer handed back with each report).
  void SetEventContext(void* context) { m_EventContext = context; }

  // Port resolution of media sockets (SIP call manager's thread or lock).
  int AddStunPort(int64_t user, int socket, int64_t nowNs, StunPortAction action, int64_t call,
                  std::unique_ptr<IEvent>& event);
  StunPort* FindStunPort(int socket, bool onlyResolved);
  // 0 resolved, 1 pending, -1 a socket error, -2 the entry's resolution failed, and
  // kPortReleased when the server cannot resolve ports any more (its discovery failed or
  // found a network where ports do not map alike, it was disabled or stopped): the entry's
  // call goes on without STUN.
  static constexpr int kPortReleased = -3;
  int PollStunPort(StunPort& entry, int64_t nowNs);
  int RemoveStunPort(StunPort* entry);
  int RemoveStunPort(int socket);
  int SendStunPortTest(StunPort& entry);
  // Calls visit(StunPort&) for every port entry under the server's lock. The visit must not
  // add or remove entries; the owner removes what it collected once the walk is over.
  template <class Visit>
  void ForEachStunPort(Visit&& visit) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    for (auto& [socket, entry] : m_Ports) visit(*entry);
  }

  static bool IsPrivateAddress(const sip::Tuple& tuple);

  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;

 private:
  void InternalStartUsingStun(int64_t nowNs);
  // Asks for the configured name (m_Mutex held); the answer replaces no state until it comes.
  void StartLookup();
  static void CancelLookup(const std::shared_ptr<dns::Result>& lookup);
  void PopNextAddress();
  int SendStunTest();
  void SendOneTest(StunTest& test, const sip::Tuple& destination, sip::UdpTransport* transport);
  bool ProcessStunResponses();
  void EvaluatePhase(int64_t nowNs);
  void SetMappedAddress(const sip::Tuple& address);
  void SetNetworkType(int type);
  void SetStunState(StunState state);
  void SetNetDiscoveryState(NetDiscoveryState state);
  void Reset();
  void FailNetworkDiscovery();
  bool IsUsable() const;
  // Discovery runs, or is yet to start: a port entry waits for its outcome.
  bool IsDiscovering() const;
  int64_t PortDueNs(const StunPort& entry, int64_t nowNs) const;
  // Removes every port entry, with what the media sockets' answer table holds for them.
  void ClearStunPorts();
  // A Binding Success for the entry, from the answer table or its socket; false when none.
  bool ReadPortAnswer(StunPort& entry, SocketAddress& mapped, int& error);
  void WakeOwner() const {
    if (m_WakeUp) m_WakeUp();
  }
  sip::UdpTransport* CurrentTransport() const;
  dns::Manager& Dns();

  int m_StunId;
  sip::UdpTransport* m_UdpTransport;    // not owned, never null
  sip::UdpTransport* m_UdpV6Transport;  // not owned, may be null
  uint16_t m_Port = 0;
  dns::HostIdentifiers m_ServerAddresses;
  sip::Tuple m_StunDest;
  // The configured name: re-resolution asks it again, not the SRV target that m_StunDest
  // names once an address is taken (that would lose the SRV port).
  sip::Data m_ServerName;
  sip::Tuple m_OtherAddress;
  StunTest m_TestA;
  StunTest m_TestB;
  StunTest m_TestC;
  sip::Tuple m_MappedAddress;
  int64_t m_LastSendTime;
  int64_t m_RefreshPeriod = 30000;
  int m_NetworkType = kNetworkTypeUnknown;
  StunState m_StunState = NotActive;
  NetDiscoveryState m_NetDiscoveryState = NetNotActive;
  int m_RetransmitCount = 0;
  std::unordered_map<int, std::unique_ptr<StunPort>> m_Ports;
  std::shared_ptr<dns::Result> m_DnsQuery;
  std::recursive_mutex m_Mutex;
  bool m_TypeReported = false;
  bool m_IsIPv6 = false;
  StunServerOwner* m_Owner;  // not owned
  bool m_UseStunOnPrivateIp = false;
  bool m_Disabled = false;
  // Stopped, or left with only private addresses it may not use, until it starts again.
  bool m_GaveUp = false;
  dns::Manager* m_Dns;       // not owned; null: the process's manager
  void* m_EventContext = nullptr;
  std::function<void()> m_WakeUp;
};

}  // namespace qtx
