// Outbound proxy selection of a SIP account (outbound_proxy_manager.h). Public operations
// run under the SIP call manager's mutex; DNS answers on the timer-queue thread. Both take
// mutex_, and the latency measurement runs without it so the SIP thread never waits for it.
#include "engine/sip/outbound_proxy_manager.h"

#include <string>

#include "engine/net/dns_manager.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_log.h"

namespace qtx {
namespace {

// host:port for a proxy text; an IPv6 literal is bracketed, since "2001:db8::1:5060" would
// read as another address without a port.
sip::Data HostPort(const std::string& host, const std::string& port) {
  const bool bracket = !host.empty() && host.find(':') != std::string::npos && host.front() != '[';
  return sip::Data(bracket ? "[" + host + "]:" + port : host + ":" + port);
}

}  // namespace

OutboundProxyManager::OutboundProxyManager(Account account, dns::Manager* dns)
    : account_(std::move(account)), dns_(dns != nullptr ? dns : &dns::Manager::GetInstance()) {
  m_Resolvers.max_load_factor(1.0f);
}

OutboundProxyManager::~OutboundProxyManager() {
  std::vector<ResultPtr> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    DropResolversLocked();
    cancel.swap(dropped_);
    if (measuring_) cancel.push_back(measuring_);
  }
  // Cancel waits for a delivery that is running, so none reaches this object once gone.
  CancelDropped(cancel);
}

const char* OutboundProxyManager::ToString(ProxyState state) {
  switch (state) {
    case kNotStarted: return "NotStarted";
    case kFailed: return "Failed";
    case kReady: return "Ready";
    case kResolving: return "Resolving";
  }
  return "Unknown";
}

void OutboundProxyManager::Print(std::ostream& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out << "OutboundProxyManager state=" << ToString(m_ProxyState) << " algorithm=" << m_Algorithm
      << " retries=" << m_Retries << "/" << m_MaxRetries << " configured=" << m_Configured.size()
      << " selected=" << m_Selected.size() << " resolving=" << m_Resolvers.size();
}

void OutboundProxyManager::AddOutboundProxyUrl(const sip::Data& text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  m_Configured.push_back(text);
}

void OutboundProxyManager::ClearOutboundProxyUrls() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  m_Configured.clear();
  m_Resolved.clear();
  m_Selected.clear();
}

sip::Data OutboundProxyManager::GetCurrentProxy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_Selected.empty() ? sip::Data() : m_Selected.front();
}

void OutboundProxyManager::Configure(int32_t algorithm, int32_t maxRetries, int64_t initialLatencyTimeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  m_Algorithm = algorithm;
  m_MaxRetries = maxRetries;
  m_InitialLatencyTimeout = initialLatencyTimeoutMs;
  // Otherwise the first measurement would still use the old time-out: only ResetState
  // copies the configured one, and it does nothing before the first start.
  if (m_ProxyState == kNotStarted) m_LatencyTimeout = initialLatencyTimeoutMs;
}

OutboundProxyManager::ProxyState OutboundProxyManager::GetProxyState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_ProxyState;
}

std::vector<sip::Data> OutboundProxyManager::GetSelected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_Selected;
}

std::vector<sip::Data> OutboundProxyManager::GetConfigured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_Configured;
}

bool OutboundProxyManager::HasConfigured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !m_Configured.empty();
}

int32_t OutboundProxyManager::GetRetries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_Retries;
}

void OutboundProxyManager::SetRetries(int32_t retries) {
  std::lock_guard<std::mutex> lock(mutex_);
  m_Retries = retries;
}

int32_t OutboundProxyManager::GetMaxRetries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_MaxRetries;
}

int32_t OutboundProxyManager::GetAlgorithm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_Algorithm;
}

int64_t OutboundProxyManager::GetLatencyTimeout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_LatencyTimeout;
}

bool OutboundProxyManager::LatencySortingApplies() const {
  // UDP has no connection set-up to time.
  return m_Algorithm == kLatencySorting && account_.transport() != sip::UDP && !m_Configured.empty();
}

void OutboundProxyManager::DropResolversLocked() {
  for (auto& [id, result] : m_Resolvers) dropped_.push_back(std::move(result));
  m_Resolvers.clear();
}

void OutboundProxyManager::CancelDropped(std::vector<ResultPtr>& dropped) {
  for (const ResultPtr& result : dropped) result->Cancel();
  dropped.clear();
}

void OutboundProxyManager::RunLocked(const std::function<void()>& work) {
  std::vector<ResultPtr> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work();
    dropped.swap(dropped_);
  }
  CancelDropped(dropped);
}

void OutboundProxyManager::onRegistrationStart() {
  RunLocked([this] { StartLocked(); });
}

void OutboundProxyManager::StartLocked() {
  ++generation_;
  if (!LatencySortingApplies()) {
    SCM_LOG(kInfo, "OutboundProxyManager::onRegistrationStart: Not measuring latency");
    m_ProxyState = kReady;
    m_Selected = m_Configured;
    return;
  }
  DropResolversLocked();
  if (StartResolutionLocked()) {
    SCM_LOG(kInfo, "OutboundProxyManager::onRegistrationStart: Started proxy resolution");
    m_ProxyState = kResolving;
  } else {
    SCM_LOG(kError, "OutboundProxyManager::onRegistrationStart: Failed to start proxy resolution - there are "
                    "likely running resolvers");
  }
}

bool OutboundProxyManager::StartResolutionLocked() {
  if (!m_Resolved.empty() || !m_Selected.empty() || !m_Resolvers.empty()) return false;
  const sip::Data scheme = account_.transport() == sip::TLS ? "sips" : "sip";
  const bool tryIPv6 = account_.haveIPv6Interface && account_.haveIPv6Interface();
  // Answers come 10 ms later on the timer queue at the earliest, so none can arrive before
  // the result is in the map.
  for (const sip::Data& proxy : m_Configured) {
    ResultPtr result = dns_->DnsSrvRequest(proxy, scheme, "tcp", this, tryIPv6);
    if (result) m_Resolvers.emplace(result->GetId(), std::move(result));
  }
  return true;
}

bool OutboundProxyManager::ShouldDelayRegistration() {
  bool delay = true;
  RunLocked([&] {
    switch (m_ProxyState) {
      case kResolving:
        delay = true;
        break;
      case kReady:
        delay = false;
        break;
      case kNotStarted:
        SCM_LOG(kError, "BUG: OutboundProxyManager::ShouldDelayRegistration: Proxy manager is not started yet");
        delay = true;
        break;
      case kFailed:
        if (m_Retries >= m_MaxRetries) {
          delay = false;
        } else {
          FailureLocked();
          SCM_LOG(kInfo, "OutboundProxyManager::ShouldDelayRegistration(): Registration should be delayed!");
          delay = true;
        }
        break;
    }
  });
  return delay;
}

bool OutboundProxyManager::BlacklistCurrentProxy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return BlacklistLocked();
}

bool OutboundProxyManager::BlacklistLocked() {
  if (m_Configured.empty()) return false;
  if (m_Selected.size() < 2) {
    m_Selected.clear();
    m_ProxyState = kFailed;
    return false;
  }
  SCM_LOG(kInfo, "BlacklistCurrentProxy: Removing the first proxy");
  m_Selected.erase(m_Selected.begin());
  m_ProxyState = kReady;
  return true;
}

void OutboundProxyManager::onRegistrationFailure() {
  RunLocked([this] { FailureLocked(); });
}

void OutboundProxyManager::FailureLocked() {
  if (m_Configured.empty()) {
    m_ProxyState = kReady;
    return;
  }
  if (BlacklistLocked()) return;
  if (m_Retries < m_MaxRetries) {
    SCM_LOG(kInfo, "OutboundProxyManager::onRegistrationFailure: Retrying proxy selection/resolve, times retried "
                   "already = "
                       << m_Retries);
    ++m_Retries;
    m_LatencyTimeout *= 2;
    m_Selected.clear();
    ++generation_;
    if (!LatencySortingApplies()) {
      m_Selected = m_Configured;
      m_ProxyState = kReady;
    } else {
      // Answers of an earlier round that are still out would join this one's list.
      DropResolversLocked();
      m_Resolved.clear();
      StartResolutionLocked();
      m_ProxyState = kResolving;
    }
    return;
  }
  SCM_LOG(kInfo, "OutboundProxyManager::onRegistrationFailure: There were proxies selected, but all timed out, "
                 "giving up.");
  m_Retries = m_MaxRetries;
  m_Selected.clear();
  m_ProxyState = kFailed;
}

void OutboundProxyManager::ResetState(bool restart) {
  RunLocked([&] {
    if (m_ProxyState == kNotStarted) return;
    SCM_LOG(kInfo, "SipUser::OutboundProxyManager::ResetState");
    m_ProxyState = kNotStarted;
    m_Retries = 0;
    ++generation_;
    DropResolversLocked();
    m_Selected.clear();
    m_Resolved.clear();
    m_LatencyTimeout = m_InitialLatencyTimeout;
    if (restart) StartLocked();
  });
}

void OutboundProxyManager::onDnsResult(dns::Result& result) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A resolution dropped by a reset or restart may still answer; its addresses belong to
  // no running selection.
  if (m_Resolvers.count(result.GetId()) != 0) {
    for (const dns::GenericHostIdentifier& host : result.GetHostIdentifiers()) {
      m_Resolved.emplace_back(host.name, host.address);
    }
  }
  RemoveDnsResult(result, lock);
}

void OutboundProxyManager::onDnsFailed(dns::Result& result) {
  std::unique_lock<std::mutex> lock(mutex_);
  RemoveDnsResult(result, lock);
}

void OutboundProxyManager::RemoveDnsResult(dns::Result& result, std::unique_lock<std::mutex>& lock) {
  auto it = m_Resolvers.find(result.GetId());
  if (it == m_Resolvers.end()) {
    SCM_LOG(kError, "BUG: OutboundProxyManager failed to remove a DNS resolver");
    // Without this stop a late answer of a dropped round would make a selection of its own
    // and override the state that the reset set.
    return;
  }
  ResultPtr keep = std::move(it->second);
  m_Resolvers.erase(it);
  if (!m_Selected.empty() || !m_Resolvers.empty()) return;

  if (m_Algorithm == kLatencySorting) {
    SCM_LOG(kInfo, "Using the latency sorting proxy selection algorithm");
    std::vector<NetworkHelper::LatencyTarget> targets;
    for (const auto& [host, address] : m_Resolved) {
      const uint16_t port = NetworkHelper::GetPort(address);
      targets.push_back({NetworkHelper::AddressToString(address).c_str(), port < 1 ? "5060" : std::to_string(port)});
    }
    m_Resolved.clear();
    const int64_t timeoutNs = m_LatencyTimeout * 1000000;
    const uint64_t generation = generation_;
    measuring_ = keep;
    // Connecting takes up to the time-out per address; the SIP thread must not wait for it.
    lock.unlock();
    const std::vector<NetworkHelper::LatencyResult> measured = NetworkHelper::MeasureLatency(targets, timeoutNs);
    lock.lock();
    if (measuring_ == keep) measuring_.reset();
    if (generation != generation_) return;  // reset, restarted or cleared meanwhile
    SCM_LOG(kInfo, "RemoveDnsResult: MeasureLatency yielded " << measured.size() << " proxies");
    m_Selected.clear();
    for (const NetworkHelper::LatencyResult& r : measured) {
      m_Selected.push_back(HostPort(r.host, r.port));
      SCM_LOG(kInfo, "RemoveDnsResult: adding proxy " << r.host << " to whitelist. It took " << r.latencyNs / 1000
                                                      << "us to connect.");
    }
  } else if (m_Algorithm == kDefaultOrder) {
    SCM_LOG(kInfo, "Using the default proxy selection algorithm");
    m_Selected.clear();
    for (const auto& [host, address] : m_Resolved) {
      const uint16_t port = NetworkHelper::GetPort(address);
      m_Selected.push_back(port > 0 ? HostPort(host.c_str(), std::to_string(port)) : host);
    }
    m_Resolved.clear();
  }
  m_ProxyState = m_Selected.empty() ? kFailed : kReady;
}

}  // namespace qtx
