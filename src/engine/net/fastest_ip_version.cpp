// The IP-version probe; see fastest_ip_version.h.
#include "engine/net/fastest_ip_version.h"

#include "engine/net/dns_manager.h"
#include "engine/net/net_log.h"
#include "engine/net/network_helper.h"

namespace qtx {

// Resolves a host name, times connects to its addresses and stores the winning IP version as the
// DNS stub's preference. Create starts the lookup, and its answer or failure comes back through
// the DnsHandler callbacks, both of which end in HandleDnsResult. done_ only ever goes from false
// to true: once Cancel or a finished measurement has set it, a later measurement leaves the stub
// alone.
std::shared_ptr<FastestInterfaceIPVersion> FastestInterfaceIPVersion::Create(dns::Manager& manager,
                                                                             const sip::Data& hostName) {
  auto probe = std::make_shared<FastestInterfaceIPVersionImpl>(manager);
  // Kept out of the constructor because StartRequest calls shared_from_this, which needs a
  // shared_ptr to own the object already.
  probe->StartRequest(hostName);
  return probe;
}

FastestInterfaceIPVersionImpl::FastestInterfaceIPVersionImpl(dns::Manager& manager)
    : manager_(manager), stub_(manager.GetWeakDnsStub()) {}

FastestInterfaceIPVersionImpl::~FastestInterfaceIPVersionImpl() {
  if (request_) request_->Cancel();
}

void FastestInterfaceIPVersionImpl::StartRequest(const sip::Data& hostName) {
  // Held weakly by its result: a probe dropped by the manager is never called.
  request_ = manager_.DnsRequest(hostName, std::shared_ptr<dns::DnsHandler>(shared_from_this(), this), true);
}

void FastestInterfaceIPVersionImpl::onDnsResult(dns::Result& result) {
  std::string ipv4;
  std::string ipv6;
  for (const dns::GenericHostIdentifier& h : result.GetHostIdentifiers()) {
    // The first address that is not V6 is taken; with none, the string stays empty and still goes
    // into the measurement.
    if (ipv4.empty() && !h.address.isV6()) ipv4 = NetworkHelper::AddressToString(h.address).c_str();
  }
  ipv6 = NetworkHelper::AddressToString(result.GetFirstIPv6Address()).c_str();
  HandleDnsResult(ipv4, ipv6);
}

void FastestInterfaceIPVersionImpl::onDnsFailed(dns::Result&) { HandleDnsResult("", ""); }

sip::IpVersion FastestInterfaceIPVersionImpl::HandleDnsResult(const std::string& ipv4, const std::string& ipv6) {
  static const char* const measuringPort = "80";
  const std::vector<NetworkHelper::LatencyTarget> targets = {
      {ipv6, measuringPort}, {ipv6, measuringPort}, {ipv4, measuringPort}, {ipv4, measuringPort}};
  const auto measured = NetworkHelper::MeasureLatency(targets, 20000000);
  sip::IpVersion answer = sip::V4;
  if (!measured.empty() && NetworkHelper::IsIpV6Address(sip::Data(measured.front().host))) answer = sip::V6;
  // A probe cancelled while it was measuring still returns its answer but does not change the
  // stub's preference.
  if (!done_.load()) {
    NET_LOG(kInfo, "FastestInterfaceIPVersion: result= " << sip::toString(answer));
    if (auto stub = stub_.lock()) stub->setPreferredIpVersion(answer);
  }
  done_.store(true);
  return answer;
}

}  // namespace qtx
