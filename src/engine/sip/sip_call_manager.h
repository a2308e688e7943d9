// The SIP protocol manager of the engine: owns the SIP stack with its UDP and TCP transports,
// the dialog usage manager and its master profile, the STUN servers and the SDP identity
// texts, and runs the SIP thread ("SipCallManager") that serves the stack, DUM and the STUN
// servers. Created by engine start-up (sip_call_manager_component.h), used by the C entries
// on the host's threads; every operation takes m_Mutex, which the SIP thread holds only
// outside its select wait.
//
// Accounts, calls, subscriptions, MSRP, KPML and the INVITE-session callbacks are further
// members of this class that come with their own parts of the engine; the ones here are what
// the STUN, transport and SDP identity entries act on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/call/call_manager.h"
#include "engine/net/stun_server.h"
#include "sip/base/Data.h"
#include "sip/base/ThreadIf.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/stack/SipStack.h"

namespace sip {
class UdpTransport;
}

namespace qtx {

class CallManager;
struct UserDefault;

class SipCallManager : private sip::ThreadIf,
                       public sip::DumShutdownHandler,
                       public StunServerOwner,
                       public SipNetworkOperations {
 public:
  // Number of ports tried for each transport: the requested one and the 29 above it.
  static constexpr int kPortAttempts = 30;
  // Longest select wait of a pass, and the wait while a STUN server resolves or probes.
  static constexpr unsigned kMaxPollWaitMs = 100;
  static constexpr unsigned kStunPollWaitMs = 10;
  // A pass that starts later than this after the previous one is logged.
  static constexpr int64_t kLatePassMs = 500;
  // Shutdown waits this many times kShutdownStepMs for DUM, then forces it.
  static constexpr int kShutdownSteps = 40;
  static constexpr int kShutdownStepMs = 100;

  // udpPort < 0: no IPv4 UDP transport; tcpPort < 0: the UDP port in effect. tlsPort is kept
  // for TLS transports added later. startThread false leaves the SIP thread unstarted (the
  // owner then calls Poll itself).
  SipCallManager(CallManager* callManager, std::shared_ptr<UserDefault> userDefaults, int udpPort, int tcpPort,
                 int tlsPort, bool startThread);
  ~SipCallManager() override;
  SipCallManager(const SipCallManager&) = delete;
  SipCallManager& operator=(const SipCallManager&) = delete;

  bool IsInitialized() const { return m_Initialized.load() != 0; }
  bool IsRunning() const { return m_Running.load(); }

  // Ports actually bound (the requested ones before construction): UDP -1 when none.
  int GetUdpPort();
  int GetTcpPort();
  int GetTlsPort();
  bool HasUdpTransport();

  // One pass of the SIP thread: select over the stack's sockets, serve the stack and DUM,
  // then the STUN servers.
  void Poll();
  // How long the next pass would wait in select, in ms (the stack's and DUM's next time-out,
  // at most kMaxPollWaitMs, kStunPollWaitMs while a STUN server resolves or probes).
  unsigned PollWaitMs();

  // SDP identity texts of every offer ("s=", "o=" user, "u=", "e="); null stores empty.
  // 0, or -7 (logged) when the manager is not initialised.
  int SdpSetMediaSessionName(const char* text);
  int SdpSetMediaOriginUsername(const char* text);
  int SdpSetMediaUrl(const char* text);
  int SdpSetMediaEmail(const char* text);
  sip::Data GetSdpSessionName();
  sip::Data GetSdpOriginUsername();
  sip::Data GetSdpUrl();
  sip::Data GetSdpEmail();

  // STUN servers by id (sip_call_manager_stun.cpp). Results: 0, -1 unknown id, -7 not
  // initialised; the queries answer the neutral values of each operation.
  int AddStunServer(int64_t& id);
  int RemoveStunServer(int64_t id);
  int SetDefaultStunServer(int64_t id);
  int SetStunServerAddress(int64_t id, const char* host);
  int SetStunServerPort(int64_t id, uint16_t port);
  int SetStunServerRefreshPeriod(int64_t id, int64_t periodMs);
  int StartStunServer(int64_t id);
  int StopStunServer(int64_t id);
  // The server's own text, valid while the server keeps it; null for an unknown id.
  const char* GetStunServerAddress(int64_t id);
  int GetStunServerPort(int64_t id);
  int64_t GetStunResolvedAddress(int64_t id);
  int GetStunResolvedPort(int64_t id);
  int GetStunNetworkType(int64_t id);
  int IsStunEnabled(int64_t id);
  int IsStunResolved(int64_t id);
  std::shared_ptr<StunServer> GetDefaultStunServer();

  // Adds the IPv6 UDP and TCP transports at the manager's ports (30 ports each, like the
  // IPv4 ones); a transport that could not be bound is tried again by the next call. 0.
  int InitIPv6();
  // Hands the IPv6 UDP transport (maybe none) to every STUN server. 0; -7.
  int SetStunIPv6Transport();

  // DUM, stack and profile, for the parts of the manager that send requests (m_Mutex held).
  sip::DialogUsageManager& Dum() { return m_Dum; }
  sip::SipStack& Stack() { return m_Stack; }
  const std::shared_ptr<sip::MasterProfile>& MasterProfile() const { return m_MasterProfile; }
  std::recursive_mutex& Mutex() { return m_Mutex; }

  // StunServerOwner
  bool IsIPv6Allowed() override;
  void OnStunNetworkChanged() override;

  // SipNetworkOperations: the call manager's network-change handling
  // (sip_call_manager_network.cpp), m_Mutex taken.
  bool HaveConnectivity() override;
  void ResolveDestinations(bool initial) override;
  void HandleNetworkChange() override;
  void HandleNetworkChangeFailure() override;

  // DumShutdownHandler: DUM has ended every usage; the SIP thread may stop.
  void onDumCanBeDeleted() override;

 private:
  void thread() override;
  void AddTransports();
  void ConfigureProfile();
  void ConfigureDum();
  // The deferred STUN work of a pass: every server advances its discovery and its port
  // entries (m_Mutex held, SIP thread).
  void ProcessStunList();
  // The server of an id; logs "<operation>: Invalid stunId= <id>" when there is none.
  std::shared_ptr<StunServer> FindStunServer(const char* operation, int64_t id);

  std::atomic<int64_t> m_Initialized{0};  // 1 once stack, profile and DUM are configured
  std::recursive_mutex m_Mutex;           // serialises the operations with the SIP thread
  int m_UdpPort;
  int m_TcpPort;
  int m_TlsPort;
  sip::Data m_SdpSessionName = "V";
  sip::Data m_SdpOriginUsername = "V";
  sip::Data m_SdpUrl;
  sip::Data m_SdpEmail;
  std::shared_ptr<sip::MasterProfile> m_MasterProfile;
  sip::UdpTransport* m_UdpTransport = nullptr;    // owned by the stack; null when none bound
  sip::UdpTransport* m_UdpV6Transport = nullptr;  // owned by the stack; set by InitIPv6
  sip::SipStack m_Stack;
  sip::DialogUsageManager m_Dum;
  std::atomic<bool> m_Running;  // the SIP thread loops while set
  uint64_t m_TimerOwnerId;      // owner of every timed task of the manager
  std::unordered_map<int64_t, std::shared_ptr<StunServer>> m_StunServers;
  std::shared_ptr<StunServer> m_DefaultStunServer;
  // Read by STUN servers under their own lock (no m_Mutex: that would invert the lock order).
  std::atomic<bool> m_IPv6Initialized{false};
  bool m_HaveUdpV6 = false;
  bool m_HaveTcpV6 = false;
  bool m_UseReliableProvisional;
  CallManager* m_CallManager;                  // not owned; may be null
  std::shared_ptr<UserDefault> m_UserDefaults;  // parent settings of the master account
  bool m_ThreadStarted = false;
};

}  // namespace qtx
