// Outbound proxy selection of one SIP account: the configured proxies, and which of them
// the account's requests go through - in the configured order, or for TCP/TLS accounts that
// ask for it, resolved in DNS and ordered by TCP connect time, fastest first. A failed
// registration drops the current proxy and, a bounded number of times, re-runs the
// selection. The account (qtx::SipUser, which names this SipUser::OutboundProxyManager)
// calls it under the SIP call manager's mutex; DNS answers arrive on the timer-queue
// thread, so the manager guards its own fields with a mutex of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/net/dns_handler.h"
#include "engine/net/socket_address.h"
#include "sip/base/Data.h"
#include "sip/base/Tuple.h"

namespace qtx {

namespace dns {
class Manager;
class Result;
}  // namespace dns

class OutboundProxyManager : private dns::DnsHandler {
 public:
  enum ProxyState : int32_t { kNotStarted = 0, kFailed = 1, kReady = 2, kResolving = 3 };
  enum Algorithm : int32_t { kDefaultOrder = 0, kLatencySorting = 1 };

  // What the manager asks of its account, read each time it is needed.
  struct Account {
    std::function<sip::TransportType()> transport;  // the account's transport: TLS, TCP or UDP
    std::function<bool()> haveIPv6Interface;         // whether resolutions may return IPv6
  };

  // dns: the resolver to use; null takes the process-wide dns::Manager.
  explicit OutboundProxyManager(Account account, dns::Manager* dns = nullptr);
  ~OutboundProxyManager() override;
  OutboundProxyManager(const OutboundProxyManager&) = delete;
  OutboundProxyManager& operator=(const OutboundProxyManager&) = delete;

  // Appends a non-empty proxy text to the configured list.
  void AddOutboundProxyUrl(const sip::Data& text);
  // Empties the configured, resolved and selected lists; the state stays.
  void ClearOutboundProxyUrls();
  // The first selected proxy; empty when nothing is selected.
  sip::Data GetCurrentProxy() const;

  void onRegistrationStart();
  // Whether a REGISTER must wait (resolving, not started, or failed with a retry left).
  bool ShouldDelayRegistration();
  void onRegistrationFailure();
  // Drops the current proxy; true when another one is now current.
  bool BlacklistCurrentProxy();
  // Back to "not started" (nothing happens when not started); restart starts again.
  void ResetState(bool restart);

  // The settings of qtxConfigureUserOutboundProxy. Before the first start the new time-out
  // also applies to the first measurement.
  void Configure(int32_t algorithm, int32_t maxRetries, int64_t initialLatencyTimeoutMs);

  ProxyState GetProxyState() const;
  std::vector<sip::Data> GetSelected() const;
  std::vector<sip::Data> GetConfigured() const;
  bool HasConfigured() const;
  int32_t GetRetries() const;
  // The account sets 0 after each successful registration and on each refresh.
  void SetRetries(int32_t retries);
  int32_t GetMaxRetries() const;
  int32_t GetAlgorithm() const;
  int64_t GetLatencyTimeout() const;  // milliseconds, of the next measurement

  static const char* ToString(ProxyState state);
  // One line for the log: state, algorithm, retries and the list sizes.
  void Print(std::ostream& out) const;

 private:
  using ResultPtr = std::shared_ptr<dns::Result>;

  void onDnsResult(dns::Result& result) override;
  void onDnsFailed(dns::Result& result) override;
  // Completes one resolution; lock held on entry and exit, released while measuring.
  void RemoveDnsResult(dns::Result& result, std::unique_lock<std::mutex>& lock);

  // The *Locked forms expect mutex_ held.
  bool LatencySortingApplies() const;
  void StartLocked();
  bool StartResolutionLocked();
  void FailureLocked();
  bool BlacklistLocked();
  void DropResolversLocked();
  // Runs work under mutex_, then cancels the resolutions it dropped.
  void RunLocked(const std::function<void()>& work);
  // Cancels the results dropped under the lock; called after unlocking, since a delivery
  // that is running waits for mutex_ while Cancel waits for it.
  void CancelDropped(std::vector<ResultPtr>& dropped);

  Account account_;    // the owner's transport and IPv6 test (m_User)
  dns::Manager* dns_;  // not owned
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, ResultPtr> m_Resolvers;  // running resolutions by request id
  std::vector<std::pair<sip::Data, SocketAddress>> m_Resolved;  // (host text, address) answers
  ProxyState m_ProxyState = kNotStarted;
  std::vector<sip::Data> m_Selected;    // in order of use; the first is the current proxy
  std::vector<sip::Data> m_Configured;  // in the order added
  int32_t m_Algorithm = kDefaultOrder;
  int64_t m_InitialLatencyTimeout = 120;  // ms, configured
  int64_t m_LatencyTimeout = 120;         // ms, doubles on each retry
  int32_t m_Retries = 0;
  int32_t m_MaxRetries = 1;
  // Bumped by every reset, start and clear: a measurement that ran without the lock keeps
  // its outcome only when nothing changed meanwhile.
  uint64_t generation_ = 0;
  ResultPtr measuring_;                // the resolution whose answer is being measured
  std::vector<ResultPtr> dropped_;     // dropped resolutions still to be cancelled
};

inline std::ostream& operator<<(std::ostream& out, const OutboundProxyManager& manager) {
  manager.Print(out);
  return out;
}

}  // namespace qtx
