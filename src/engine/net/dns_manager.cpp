// The DNS manager and its thread; see dns_manager.h.
#include "engine/net/dns_manager.h"

#include <cerrno>
#include <cstring>

#include "engine/core/appl_event_queue.h"
#include "engine/net/fastest_ip_version.h"
#include "engine/net/net_events.h"
#include "engine/net/net_log.h"
#include "engine/net/network_helper.h"
#include "utils/base/timer_queue.h"

namespace qtx {

const char* ToString(eIPVersionPreference_tag preference) {
  switch (preference) {
    case E_IPVP_AUTOMATIC: return "E_IPVP_AUTOMATIC";
    case E_IPVP_V4: return "E_IPVP_V4";
    case E_IPVP_V6: return "E_IPVP_V6";
  }
  return "";
}

namespace dns {

namespace {

std::string IdText(uint64_t id) {
  std::ostringstream s;
  s << "0x" << std::hex << id;
  return s.str();
}

sip::DnsStub::NameserverList ToTuples(const std::vector<SocketAddress>& servers) {
  sip::DnsStub::NameserverList list;
  for (const SocketAddress& s : servers) list.push_back(NetworkHelper::ToTuple(s));
  return list;
}

}  // namespace

#ifndef VORLAN_IP_PROBE_HOST
#define VORLAN_IP_PROBE_HOST ""
#endif

Manager::Config Manager::BuildConfig() {
  Config config;
  config.probeHostName = VORLAN_IP_PROBE_HOST;
  return config;
}

Manager& Manager::GetInstance() {
  static Manager instance(BuildConfig());
  return instance;
}

Manager::Manager() : Manager(Config()) {}

Manager::Manager(const Config& config)
    : pollGroup_(std::make_unique<sip::FdPollGrpFdSet>()),
      additional_(config.nameServers),
      probeHostName_(config.probeHostName) {
  stub_ = std::shared_ptr<sip::DnsStub>(
      new sip::DnsStub(ToTuples(additional_),
                       [](int fd, sip::TransportType type) { NetworkHelper::AfterSocketCreation(fd, type); },
                       waker_.get(), pollGroup_.get(), config.stubOptions),
      [waker = waker_](sip::DnsStub* stub) mutable {
        delete stub;
        waker.reset();
      });
  thread_ = std::thread([this] { Process(); });
  NET_LOG(kInfo, "dns::Manager");
  // The first application of the preference runs off the constructor's stack: the probe it
  // starts calls back into this manager.
  utils::TimerQueue::NewOwnerId(timerOwner_).Schedule(
      [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ApplyIPVersionPreference();
      },
      timerOwner_, 0);
}

Manager::~Manager() {
  NET_LOG(kInfo, "~dns::Manager ");
  utils::TimerQueue::ReleaseOwner(&timerOwner_);
  stop_.store(true);
  waker_->wakeUp.wake(true);
  if (thread_.joinable()) thread_.join();
  std::shared_ptr<FastestInterfaceIPVersion> probe;
  std::unordered_map<uint64_t, std::shared_ptr<Result>> requests;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    probe.swap(probe_);
    requests.swap(requests_);
  }
  if (probe) probe->Cancel();
  for (auto& [id, result] : requests) result->Cancel();
}

void Manager::Process() {
  while (!stop_.load()) {
    sip::FdSet fdset;
    stub_->buildFdSet(fdset);
    // Armed before the stub is asked for its time-out: a lookup queued after that question
    // writes the descriptor, one queued before it makes the time-out 0.
    waker_->wakeUp.arm(fdset);
    const unsigned int ms = stub_->getTimeTillNextProcessMS();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    const int ready = fdset.select(tv);
    waker_->wakeUp.disarm(fdset);
    passes_.fetch_add(1);
    if (ready < 0) {
      NET_LOG(kError, "Process: Select returned error");
      NET_LOG(kError, "Transport error: " << std::strerror(errno));
      continue;
    }
    stub_->process(fdset);
  }
  stop_.store(false);
}

std::shared_ptr<Result> Manager::Start(const sip::Data& query, DnsHandler* handler,
                                       std::weak_ptr<DnsHandler> weakHandler, QueryType type, bool tryIPv6,
                                       const sip::Data& scheme, const sip::Data& transport) {
  // The first lookup after the automatic preference was applied is the first that needs it:
  // the probe starts now (its own lookup comes back here with nothing due). A lookup of no
  // name (a server not set, as the default STUN server's at the start) needs none.
  if (!query.empty() && probeDue_.exchange(false)) StartProbe();
  auto result = std::make_shared<Result>(GetWeakDnsStub(), handler, std::move(weakHandler), query, type,
                                         tryIPv6, scheme, transport);
  return result;
}

void Manager::StartProbe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (preference_ != E_IPVP_AUTOMATIC || probeStarting_ || (probe_ && !probe_->IsDone())) return;
    // No host named: nobody was asked to be contacted, so nothing is measured and IPv4 goes
    // first, as after a probe that reached nothing.
    if (probeHostName_.empty()) {
      NET_LOG(kInfo, "StartProbe: no probe host set, no measurement");
      DetermineFastestInterfaceIPVersion(sip::V4);
      return;
    }
    probeStarting_ = true;
  }
  // Made without the mutex: its lookup comes back through Start, where a preference applied
  // meanwhile may have made the probe due again (under the mutex that deadlocked).
  std::shared_ptr<FastestInterfaceIPVersion> probe = FastestInterfaceIPVersion::Create(*this, probeHostName_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    probeStarting_ = false;
    if (preference_ == E_IPVP_AUTOMATIC) {
      probe_ = std::move(probe);
      return;
    }
  }
  probe->Cancel();  // a fixed preference came while it was made
}

int Manager::DnsRequest(const sip::Data& query, uint64_t& requestId, bool tryIPv6) {
  auto result = Start(query, this, {}, tryIPv6 ? AAAA : A, tryIPv6, "sip", "");
  requestId = result->GetId();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[requestId] = result;
  }
  NET_LOG(kDebug, "DnsRequest: query= " << query.c_str() << ", tryIPv6= " << (tryIPv6 ? "1" : "0")
                                        << ", dnsId= " << IdText(requestId));
  result->LookUp();
  return 0;
}

std::shared_ptr<Result> Manager::DnsRequest(const sip::Data& query, DnsHandler* handler, bool tryIPv6) {
  NET_LOG(kDebug, "DnsRequest: query= " << query.c_str() << ", tryIPv6= " << (tryIPv6 ? "1" : "0"));
  auto result = Start(query, handler, {}, tryIPv6 ? AAAA : A, tryIPv6, "sip", "");
  result->LookUp();
  return result;
}

std::shared_ptr<Result> Manager::DnsRequest(const sip::Data& query, const std::shared_ptr<DnsHandler>& handler,
                                            bool tryIPv6) {
  NET_LOG(kDebug, "DnsRequest: query= " << query.c_str() << ", tryIPv6= " << (tryIPv6 ? "1" : "0"));
  auto result = Start(query, handler.get(), handler, tryIPv6 ? AAAA : A, tryIPv6, "sip", "");
  result->LookUp();
  return result;
}

std::shared_ptr<Result> Manager::DnsSrvRequest(const sip::Data& query, const sip::Data& scheme,
                                               const sip::Data& transport, DnsHandler* handler, bool tryIPv6) {
  NET_LOG(kDebug, "DnsSrvRequest: query= " << query.c_str());
  auto result = Start(query, handler, {}, SRV, tryIPv6, scheme, transport);
  result->LookUp();
  return result;
}

std::shared_ptr<Result> Manager::DnsSrvRequest(const sip::Data& query, const sip::Data& scheme,
                                               const sip::Data& transport, const std::shared_ptr<DnsHandler>& handler,
                                               bool tryIPv6) {
  NET_LOG(kDebug, "DnsSrvRequest: query= " << query.c_str());
  auto result = Start(query, handler.get(), handler, SRV, tryIPv6, scheme, transport);
  result->LookUp();
  return result;
}

int Manager::ResetDns() {
  NET_LOG(kInfo, "ResetDns: posting reset command");
  std::lock_guard<std::mutex> lock(mutex_);
  stub_->setAdditionalNameServers(ToTuples(additional_));
  stub_->reloadNameServers();
  return 0;
}

int Manager::AddAdditionalNameServer(const SocketAddress& server) {
  NET_LOG(kInfo, "AddAdditionalNameServer: " << NetworkHelper::AddressToString(server).c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  additional_.push_back(server);
  return 0;
}

int Manager::ClearAdditionalNameServers() {
  NET_LOG(kInfo, "ClearAdditionalNameServers");
  std::lock_guard<std::mutex> lock(mutex_);
  additional_.clear();
  return 0;
}

const std::vector<SocketAddress>& Manager::GetAdditionalNameServers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return additional_;
}

sip::DnsStub& Manager::GetDnsStub() {
  std::lock_guard<std::mutex> lock(mutex_);
  return *stub_;
}

std::weak_ptr<sip::DnsStub> Manager::GetWeakDnsStub() { return stub_; }

int Manager::SetIPVersionPreference(eIPVersionPreference_tag preference) {
  NET_LOG(kInfo, "SetIPVersionPreference: " << ToString(preference));
  std::lock_guard<std::mutex> lock(mutex_);
  if (preference != preference_) {
    preference_ = preference;
    ApplyIPVersionPreference();
  }
  return 0;
}

void Manager::RefreshIPVersionPreference() {
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyIPVersionPreference();
}

void Manager::DetermineFastestInterfaceIPVersion(sip::IpVersion version) {
  NET_LOG(kInfo, "DetermineFastestInterfaceIPVersion: preference= " << sip::toString(version));
  stub_->setPreferredIpVersion(version);
}

void Manager::ApplyIPVersionPreference() {
  switch (preference_) {
    case E_IPVP_V6:
      probeDue_.store(false);
      DetermineFastestInterfaceIPVersion(sip::V6);
      if (probe_) probe_->Cancel();
      break;
    case E_IPVP_V4:
      probeDue_.store(false);
      DetermineFastestInterfaceIPVersion(sip::V4);
      if (probe_) probe_->Cancel();
      break;
    case E_IPVP_AUTOMATIC:
      // Measured when the next lookup starts, not now: a phone that resolves nothing (no
      // account) contacts no one.
      if (probeStarting_ || (probe_ && !probe_->IsDone())) break;
      probeDue_.store(true);
      break;
    default:
      probeDue_.store(false);
      if (probe_) probe_->Cancel();
      break;
  }
}

std::shared_ptr<FastestInterfaceIPVersion> Manager::GetProbe() {
  std::lock_guard<std::mutex> lock(mutex_);
  return probe_;
}

size_t Manager::PendingRequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void Manager::onDnsResult(Result& result) {
  const sip::Data address = NetworkHelper::AddressToString(result.GetFirstAddress());
  NET_LOG(kInfo, "onDnsResult: dnsId= " << IdText(result.GetId()) << ", query= " << result.GetQuery().c_str()
                                        << ", resolvedIp= " << address.c_str());
  ApplEventQueue::GetInstance().Notify(new CDnsResult(result.GetId(), result.GetQuery().c_str(), address.c_str()));
  std::shared_ptr<Result> keep;  // released after the lock: the result may be running this call
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(result.GetId());
  if (it != requests_.end()) {
    keep = it->second;
    requests_.erase(it);
  }
}

void Manager::onDnsFailed(Result& result) {
  NET_LOG(kInfo, "onDnsFailed: dnsId= " << IdText(result.GetId()) << ", query= " << result.GetQuery().c_str());
  ApplEventQueue::GetInstance().Notify(new CDnsFailed(result.GetId(), result.GetQuery().c_str()));
  std::shared_ptr<Result> keep;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(result.GetId());
  if (it != requests_.end()) {
    keep = it->second;
    requests_.erase(it);
  }
}

}  // namespace dns
}  // namespace qtx
