// Socket-address helpers, source-address probes, latency measurement and DSCP of the engine.
// See network_helper.h. Any thread.
#include "engine/net/network_helper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/net/net_log.h"
#include "engine/net/source_address_cache.h"
#include "sip/base/DnsUtil.h"
#include "sip/base/TupleAddress.h"
#include "utils/base/timer_queue.h"

namespace qtx {

namespace {

std::atomic<int32_t> gSipDscp{-1};
std::atomic<int32_t> gRtpDscp{-1};

std::mutex gResolverMutex;
std::string gResolverV4 = "8.8.8.8";
std::string gResolverV6 = "2001:4860:4860::8888";

thread_local bool tNonBlocking = false;

// Threads that must never wait for a TCP connect: the ones marked (the SIP thread) and the
// timer queue's worker, whose tasks (DNS answers, retries) would all stall behind one.
bool MayBlock() {
  if (tNonBlocking) return false;
  try {
    return !utils::TimerQueue::GetInstance().IsWorkerThread();
  } catch (...) {
    return true;  // no queue, so this is not its worker
  }
}

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string AddressForLog(const SocketAddress& a) {
  sip::Data text;
  NetworkHelper::AddressToString(text, a);
  std::string out = a.isV6() ? "[" + std::string(text.c_str()) + "]" : std::string(text.c_str());
  return out + ":" + std::to_string(NetworkHelper::GetPort(a));
}

}  // namespace

uint16_t NetworkHelper::GetPort(const SocketAddress& a) {
  if (a.isV4()) return ntohs(a.v4.sin_port);
  if (a.isV6()) return ntohs(a.v6.sin6_port);
  return 0;
}

void NetworkHelper::SetPort(uint16_t port, SocketAddress& a) {
  if (a.isV4()) a.v4.sin_port = htons(port);
  else if (a.isV6()) a.v6.sin6_port = htons(port);
}

bool NetworkHelper::IsAnyAddress(const SocketAddress& a) {
  if (a.isV4()) return a.v4.sin_addr.s_addr == htonl(INADDR_ANY);
  if (a.isV6()) return IN6_IS_ADDR_UNSPECIFIED(&a.v6.sin6_addr);
  return false;
}

void NetworkHelper::MakeAnyAddress(sip::IpVersion version, uint16_t port, SocketAddress& out) {
  std::memset(static_cast<void*>(&out), 0, 16);
  if (version == sip::V6) {
    out = SocketAddress();
    out.v6.sin6_family = AF_INET6;
    out.v6.sin6_port = htons(port);
  } else if (version == sip::V4) {
    out.v4.sin_family = AF_INET;
    out.v4.sin_port = htons(port);
  }
}

void NetworkHelper::MakeIPv4Address(SocketAddress& out, const in_addr& address, uint16_t port) {
  out = SocketAddress();
  out.v4.sin_family = AF_INET;
  out.v4.sin_addr = address;
  out.v4.sin_port = htons(port);
}

void NetworkHelper::MakeIPv6Address(SocketAddress& out, const in6_addr& address, uint16_t port) {
  out = SocketAddress();
  out.v6.sin6_family = AF_INET6;
  out.v6.sin6_addr = address;
  out.v6.sin6_port = htons(port);
}

bool NetworkHelper::SameAddress(const SocketAddress& a, const SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.isV4()) return a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
  if (a.isV6()) return std::memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

bool NetworkHelper::SameMappedAddress(const sip::Tuple& a, const sip::Tuple& b) { return sip::sameAddress(a, b); }

void NetworkHelper::CopyAddressKeepPort(SocketAddress& target, const SocketAddress& source) {
  const uint16_t oldPort = GetPort(target);
  target = source;
  SetPort(oldPort, target);
}

uint16_t NetworkHelper::SetIPv4KeepPort(SocketAddress& a, const in_addr& ipv4) {
  const uint16_t port = GetPort(a);
  MakeIPv4Address(a, ipv4, port);
  return port;
}

uint16_t NetworkHelper::SetIPv6KeepPort(SocketAddress& a, const in6_addr& ipv6) {
  const uint16_t port = GetPort(a);
  MakeIPv6Address(a, ipv6, port);
  return port;
}

bool NetworkHelper::ParseIPv4(const sip::Data& text, in_addr& out) {
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool NetworkHelper::ParseIPv6(const sip::Data& text, in6_addr& out) {
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool NetworkHelper::ParseAddress(const sip::Data& text, SocketAddress& out, bool allowIPv6) {
  in6_addr a6;
  if (allowIPv6 && ParseIPv6(text, a6)) {
    MakeIPv6Address(out, a6, 0);
    return true;
  }
  in_addr a4;
  if (ParseIPv4(text, a4)) {
    MakeIPv4Address(out, a4, 0);
    return true;
  }
  return false;
}

bool NetworkHelper::ParseAddressOfVersion(const sip::Data& text, SocketAddress& out,
                                          sip::IpVersion version) {
  if (version == sip::V6) {
    in6_addr a6;
    if (!ParseIPv6(text, a6)) return false;
    MakeIPv6Address(out, a6, 0);
    return true;
  }
  if (version == sip::V4) {
    in_addr a4;
    if (!ParseIPv4(text, a4)) return false;
    MakeIPv4Address(out, a4, 0);
    return true;
  }
  return false;
}

void NetworkHelper::IPv4ToString(sip::Data& out, const in_addr& address) {
  out = sip::DnsUtil::inet_ntop(address);   // the same text, without the C library's sprintf
}

void NetworkHelper::IPv6ToString(sip::Data& out, const in6_addr& address) {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &address, buf, sizeof(buf));
  out = sip::Data(std::string(buf));
}

void NetworkHelper::AddressToString(sip::Data& out, const SocketAddress& a) {
  if (a.isV4()) IPv4ToString(out, a.v4.sin_addr);
  else IPv6ToString(out, a.v6.sin6_addr);
}

sip::Data NetworkHelper::AddressToString(const SocketAddress& a) {
  sip::Data out;
  AddressToString(out, a);
  return out;
}

bool NetworkHelper::IsIpAddress(const sip::Data& text) { return sip::DnsUtil::isIpAddress(text); }
bool NetworkHelper::IsIpV4Address(const sip::Data& text) { return sip::DnsUtil::isIpV4Address(text); }
bool NetworkHelper::IsIpV6Address(const sip::Data& text) { return sip::DnsUtil::isIpV6Address(text); }

void NetworkHelper::GetLocalDomainName(sip::Data& out) {
  const std::string host = sip::DnsUtil::getLocalHostName().c_str();
  const size_t dot = host.find('.');
  if (dot == std::string::npos || dot + 1 >= host.size()) {
    throw TransportError("Could not find domainname in local hostname");
  }
  out = sip::Data(host.substr(dot + 1));
}

SocketAddress NetworkHelper::FromTuple(const sip::Tuple& tuple) {
  SocketAddress out;
  const sockaddr& sa = tuple.getSockaddr();
  if (sa.sa_family == AF_INET) std::memcpy(&out.v4, &sa, sizeof(sockaddr_in));
  else if (sa.sa_family == AF_INET6) std::memcpy(&out.v6, &sa, sizeof(sockaddr_in6));
  return out;
}

sip::Tuple NetworkHelper::ToTuple(const SocketAddress& address, const sip::Data& domain) {
  if (!address.isV4() && !address.isV6()) return sip::Tuple();
  return sip::Tuple(address.sa, sip::UDP, domain);
}

void NetworkHelper::MarkNonBlockingThread() {
  tNonBlocking = true;
}

bool NetworkHelper::IsNonBlockingThread() { return !MayBlock(); }

void NetworkHelper::SetProbeResolvers(const std::string& ipv4, const std::string& ipv6) {
  {
    std::lock_guard<std::mutex> lock(gResolverMutex);
    gResolverV4 = ipv4;
    gResolverV6 = ipv6;
  }
  // Wildcard destinations were probed towards the old resolvers.
  SourceAddressCache::GetInstance().Forget();
}

NetworkHelper::Probe NetworkHelper::ProbeSourceAddress(SocketAddress& out, const SocketAddress& destination,
                                                      sip::TransportType transport, const char*& failure) {
  SocketAddress dest = destination;
  if (GetPort(dest) == 0 || (!dest.isV4() && !dest.isV6())) {
    NET_LOG(kDebug, "overriding zero port");
    SetPort(8000, dest);
  }
  if (IsAnyAddress(dest)) {
    NET_LOG(kDebug, "overriding ANY ADDR with google dns");
    std::string text;
    {
      std::lock_guard<std::mutex> lock(gResolverMutex);
      text = dest.isV4() ? gResolverV4 : gResolverV6;
    }
    const uint16_t port = GetPort(dest);
    SocketAddress resolver;
    if (ParseAddressOfVersion(sip::Data(text), resolver, dest.isV4() ? sip::V4 : sip::V6)) {
      dest = resolver;
      SetPort(port, dest);
    }
  }
  NET_LOG(kDebug, "determineSourceAddressUnsafe " << AddressForLog(dest));
  const int family = dest.isV4() ? AF_INET : AF_INET6;
  const int type = transport == sip::UDP ? SOCK_DGRAM : SOCK_STREAM;
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    NET_LOG(kError, "connect error: " << errno);
    failure = "Can't find source address (connect)";
    return Probe::kFailed;
  }
  if (::connect(fd, &dest.sa, dest.length()) != 0) {
    const int err = errno;
    NET_LOG(kError, "connect error: " << err);
    NET_LOG(kError, "Transport error: " << std::strerror(err));
    ::close(fd);
    failure = "Can't find source address (connect)";
    // UDP's connect sends nothing, it only looks the route up: the routing table has no way
    // there, and the same holds until the routes or addresses change.
    return transport == sip::UDP ? Probe::kNoRoute : Probe::kFailed;
  }
  SocketAddress local;
  socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::getsockname(fd, &local.sa, &len) != 0) {
    const int err = errno;
    NET_LOG(kError, "getsockname error: " << err);
    NET_LOG(kError, "Transport error: " << std::strerror(err));
    ::close(fd);
    failure = "Can't find source address (getsockname)";
    return Probe::kFailed;
  }
  ::close(fd);
  if (IsAnyAddress(local)) {
    NET_LOG(kError, "got ANY: " << errno);
    failure = "Can't find source address (got INADDR_ANY/in6addr_any)";
    return Probe::kFailed;
  }
  out = local;
  return Probe::kFound;
}

void NetworkHelper::determineSourceAddressUnsafe(SocketAddress& out, const SocketAddress& destination,
                                                 sip::TransportType transport) {
  const char* failure = nullptr;
  if (ProbeSourceAddress(out, destination, transport, failure) != Probe::kFound) throw TransportError(failure);
}

SocketAddress& NetworkHelper::determineSourceAddress(SocketAddress& out, const SocketAddress& destination) {
  NET_LOG(kDebug, "determineSourceAddress " << AddressForLog(destination));
  // Every call probes its server and its media peer, on the SIP thread among others: a known
  // destination is answered without a socket until the network changes.
  SourceAddressCache& cache = SourceAddressCache::GetInstance();
  if (cache.Find(destination, out)) return out;
  const uint64_t generation = cache.Generation();
  const char* failure = nullptr;
  const Probe udp = ProbeSourceAddress(out, destination, sip::UDP, failure);
  if (udp == Probe::kFound) {
    cache.Store(destination, out, generation);
    return out;
  }
  const bool noRoute = udp == Probe::kNoRoute;
  // A TCP connect blocks for as long as the peer takes to answer; the timer queue and the
  // SIP thread would stall every call and timer behind it, so they never take this road.
  if (MayBlock()) {
    NET_LOG(kError, "No source address over UDP, retrying with TCP.");
    if (ProbeSourceAddress(out, destination, sip::TCP, failure) == Probe::kFound) return out;
  }
  MakeAnyAddress(destination.isV4() ? sip::V4 : sip::V6, 0, out);
  NET_LOG(kError, "No source address, returning default: " << AddressForLog(out));
  // With no route there (a host without a default route probes the resolvers for every
  // stream) the wildcard is the answer until the detector reports a change of the routes or
  // addresses. A socket that could not be opened says nothing of the network: not kept.
  if (noRoute) cache.Store(destination, out, generation);
  return out;
}

bool NetworkHelper::HasSourceAddress(const SocketAddress& destination) {
  SocketAddress out;
  determineSourceAddress(out, destination);
  return !IsAnyAddress(out);
}

bool NetworkHelper::IsHostAddress(const SocketAddress& address) {
  if (!address.isV4() && !address.isV6()) return false;
  SocketAddress probe = address;
  SetPort(0, probe);
  const int fd = ::socket(address.isV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: taken as still there
  const socklen_t length = address.isV4() ? sizeof probe.v4 : sizeof probe.v6;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&probe), length) == 0;
  const int error = errno;
  ::close(fd);
  return bound || error != EADDRNOTAVAIL;
}

bool NetworkHelper::haveInterface(sip::IpVersion version) {
  bool answer = false;
  try {
    SocketAddress any;
    MakeAnyAddress(version, 0, any);
    SocketAddress out;
    determineSourceAddress(out, any);
    answer = (out.isV4() || out.isV6()) && !IsAnyAddress(out);
  } catch (...) {
    answer = false;
  }
  NET_LOG(kDebug, "haveInterface: IpVersion " << static_cast<int>(version) << "= " << (answer ? 1 : 0));
  return answer;
}

bool NetworkHelper::HaveAnyInterface() { return haveInterface(sip::V4) || haveInterface(sip::V6); }

void NetworkHelper::SetSipDscp(int32_t dscp) { gSipDscp.exchange(dscp); }
int32_t NetworkHelper::GetSipDscp() { return gSipDscp.load(); }
void NetworkHelper::SetRtpDscp(int32_t dscp) { gRtpDscp.exchange(dscp); }
int32_t NetworkHelper::GetRtpDscp() { return gRtpDscp.load(); }

int NetworkHelper::AfterSocketCreation(int socket, int transportType) {
  const int32_t dscp = gSipDscp.load();
  if (transportType >= sip::TLS && transportType <= sip::UDP && dscp >= 0) {
    const int tos = dscp << 2;
    ::setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
  }
  return 0;
}

std::vector<NetworkHelper::LatencyResult> NetworkHelper::MeasureLatency(
    const std::vector<LatencyTarget>& targets, int64_t timeoutNs) {
  struct Target {
    SocketAddress address;
    const LatencyTarget* source;
  };
  std::vector<Target> list;
  for (const LatencyTarget& t : targets) {
    if (t.port.empty()) continue;
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(t.port.c_str(), &end, 10);
    if (end == t.port.c_str() || errno != 0 || port < 0 || port > 65535) continue;
    Target target{SocketAddress(), &t};
    const sip::Data host(t.host);
    if (!ParseAddressOfVersion(host, target.address, sip::V6) &&
        !ParseAddressOfVersion(host, target.address, sip::V4)) {
      continue;
    }
    SetPort(static_cast<uint16_t>(port), target.address);
    list.push_back(target);
  }
  std::vector<LatencyResult> out;
  if (list.empty()) return out;
  const int timeoutMs = timeoutNs <= 0 ? 0 : static_cast<int>(std::max<int64_t>(1, timeoutNs / 1000000));

  std::multimap<int64_t, const LatencyTarget*> ordered;
  for (const Target& t : list) {
    const int64_t start = MonotonicNs();
    const int fd = ::socket(t.address.isV4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (timeoutMs > 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool answered = false;
    if (::connect(fd, &t.address.sa, t.address.length()) == 0) {
      answered = true;
    } else if (errno == EINPROGRESS && timeoutMs > 0) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready == 1) {
        // Writable also means "failed": a refused or unreachable peer is not an answer.
        int err = 0;
        socklen_t len = sizeof(err);
        answered = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      } else {
        NET_LOG(kError, "MeasureLatency: all hosts timed-out");
      }
    }
    if (answered) ordered.emplace(MonotonicNs() - start, t.source);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  for (const auto& [latency, target] : ordered) out.push_back({target->host, target->port, latency});
  return out;
}

int NetworkHelper::MeasureLatencyToArray(const qtx_latency_target* targets, int count,
                                         qtx_latency_result** results, unsigned* resultCount,
                                         qtx_latency_release_fn* release, uint64_t timeoutUs) {
  std::vector<LatencyTarget> list;
  for (int i = 0; targets != nullptr && i < count; ++i) {
    if (targets[i].host == nullptr || targets[i].port == nullptr) continue;
    list.push_back({targets[i].host, targets[i].port});
  }
  const std::vector<LatencyResult> measured =
      MeasureLatency(list, static_cast<int64_t>(timeoutUs) * 1000);
  if (measured.empty() || results == nullptr || resultCount == nullptr || release == nullptr) return -2;
  auto* array = static_cast<qtx_latency_result*>(std::calloc(measured.size(), sizeof(qtx_latency_result)));
  if (array == nullptr) return -2;
  for (size_t i = 0; i < measured.size(); ++i) {
    array[i].host = ::strdup(measured[i].host.c_str());
    array[i].port = ::strdup(measured[i].port.c_str());
  }
  *results = array;
  *resultCount = static_cast<unsigned>(measured.size());
  *release = &NetworkHelper::FreeLatencyResults;
  return 0;
}

void NetworkHelper::FreeLatencyResults(qtx_latency_result* results, unsigned count) {
  if (results == nullptr) return;
  for (unsigned i = 0; i < count; ++i) {
    std::free(results[i].host);
    std::free(results[i].port);
  }
  std::free(results);
}

}  // namespace qtx
