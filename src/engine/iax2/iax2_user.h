// qtx::Iax2User: the engine's IAX2 account. Registers one user name at one IAX2 server,
// refreshes the registration when the library says its time has come, releases it on
// request and at shutdown, retries failures with a doubling back-off (2 s to 32 s) but a
// refusal of its credentials only once, and reports every step as registration events. It
// also tells the manager whether a datagram came from its server and gives its calls the way
// there. Entered from API threads, DNS answers, the dispatcher thread and the timer queue,
// each under the account mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/call/user.h"
#include "engine/iax2/iax2_queue.h"
#include "engine/net/dns_handler.h"
#include "sip/base/Data.h"

namespace qtx {

namespace dns {
class Result;
}
class Iax2Client;
class Iax2Manager;

class Iax2User : public User,
                 public dns::DnsHandler,
                 public Iax2QueueHandler,
                 public std::enable_shared_from_this<Iax2User> {
 public:
  enum State : int32_t {
    Unregistered = 0,
    Registering = 1,
    Registered = 2,
    ReRegistering = 3,
    Unregistering = 4,
    Resolving = 5,
    LocalRetry = 6,
    Shutdown_ = 7,  // "Shutdown"; the trailing mark keeps it apart from the operation
  };
  static const char* StateName(int32_t state);
  static constexpr int kDefaultPort = 4569;

  // removalPending: the manager's default account, which parses and resolves nothing.
  Iax2User(const sip::Data& name, const sip::Data& password, const sip::Data& proxy, const sip::Data& realm,
           const sip::Data& callerId, const sip::Data& callerNumber, Iax2Manager* manager, std::shared_ptr<User> parent,
           bool removalPending);
  ~Iax2User() override;

  // 0 started, 1 already under way, -2 refused.
  int Register(int reason) override;
  int Unregister(int reason) override;
  int ReplaceRegistration() override;
  void NetworkChanged(bool force) override;
  void HandleNetworkChangeFailure() override;
  void ResolveServer(bool initial) override;
  int CreateCall(std::shared_ptr<Call>& out, int direction) override;
  int AddContact(std::shared_ptr<void>& out) override;
  int PublishStatus() override;
  int CancelPublication() override;
  void Shutdown() override;
  void Destroy() override;

  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;
  void HandleIax2Event(iax2::datum* datum) override;

  // Whether the address is the resolved server's (family, port and address).
  bool MatchesServerAddress(const SocketAddress& address);
  // Starts the SRV lookup of the server for a call; the resolved server's port in `out`.
  int GetDestination(std::shared_ptr<dns::Result>& query, SocketAddress& out, dns::DnsHandler* handler);

  State GetState() const { return static_cast<State>(m_State.load()); }
  const sip::Data& GetHost() const { return m_Host; }

 private:
  bool ParseHost();
  void StartRegistration();
  void DoResolve();
  void DoRegister(State next);
  void DoUnregister(State next);
  // Tells the failure; with retry a registration is tried again after the back-off.
  // timedOut: the server never answered.
  void DoFailRegistration(bool registering, int errorCode, bool retry, bool timedOut = false);
  // LocalRetry and the retry task after the back-off, which then doubles.
  void ScheduleRetry(bool timedOut = false);
  void onLocalTimeout();
  void SetState(State state);
  void ReleaseResources();
  void RemoveLater();
  bool EnsureQueue();
  void HandleRegAck(const iax2::datum* datum, State state);

  std::atomic<int32_t> m_State{Unregistered};
  Iax2Manager* m_Manager;  // not owned; outlives its accounts
  sip::Data m_Host;
  uint16_t m_ServerPort = kDefaultPort;     // the server text's port (4569 without one)
  std::shared_ptr<dns::Result> m_DnsQuery;  // the pending resolution, if any
  uint64_t m_TimerOwner = 0;                // every retry task runs under it
  std::shared_ptr<Iax2Client> m_Client;     // current registration or release
  std::shared_ptr<Iax2Queue> m_EventQueue;  // bound to this account
  int32_t m_Refusals = 0;                   // REGREJs in a row since the last Register
  bool m_RetryAfterTimeout = false;         // the pending retry follows a time-out
};

}  // namespace qtx
