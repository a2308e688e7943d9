// The engine's toolbox for socket addresses and for questions about the host's network
// attachment: address helpers, source-address probes, interface tests, TCP latency
// measurement and the process-wide DSCP values with the socket-creation hook.
// Stateless apart from the DSCP values and the resolver settings; called from every thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/net/socket_address.h"
#include "sip/base/Data.h"
#include "sip/base/IpVersion.h"
#include "sip/base/Tuple.h"

extern "C" {
// One target of the latency entry: an IP literal and a decimal port.
typedef struct qtx_latency_target {
  const char* host;
  const char* port;
} qtx_latency_target;
// One answering target, fastest first: copies of its texts, each NUL-terminated.
typedef struct qtx_latency_result {
  char* host;
  char* port;
} qtx_latency_result;
typedef void (*qtx_latency_release_fn)(qtx_latency_result* results, unsigned count);
}

namespace qtx {

class NetworkHelper {
 public:
  // The failure of the source-address probe ("Can't find source address (...)").
  class TransportError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  struct LatencyTarget {
    std::string host;
    std::string port;
  };
  struct LatencyResult {
    std::string host;
    std::string port;
    int64_t latencyNs;
  };

  // Socket-address helpers; ports in host byte order; other families are "no address".
  static uint16_t GetPort(const SocketAddress& address);
  static void SetPort(uint16_t port, SocketAddress& address);
  static bool IsAnyAddress(const SocketAddress& address);
  static void MakeAnyAddress(sip::IpVersion version, uint16_t port, SocketAddress& out);
  static void MakeIPv4Address(SocketAddress& out, const in_addr& address, uint16_t port);
  static void MakeIPv6Address(SocketAddress& out, const in6_addr& address, uint16_t port);
  static bool SameAddress(const SocketAddress& a, const SocketAddress& b);
  // Family and address of two mapped addresses; the port does not count.
  static bool SameMappedAddress(const sip::Tuple& a, const sip::Tuple& b);
  static void CopyAddressKeepPort(SocketAddress& target, const SocketAddress& source);
  static uint16_t SetIPv4KeepPort(SocketAddress& address, const in_addr& ipv4);
  static uint16_t SetIPv6KeepPort(SocketAddress& address, const in6_addr& ipv6);
  static bool ParseAddress(const sip::Data& text, SocketAddress& out, bool allowIPv6);
  static bool ParseAddressOfVersion(const sip::Data& text, SocketAddress& out, sip::IpVersion version);
  static bool ParseIPv4(const sip::Data& text, in_addr& out);
  static bool ParseIPv6(const sip::Data& text, in6_addr& out);
  static void AddressToString(sip::Data& out, const SocketAddress& address);
  static sip::Data AddressToString(const SocketAddress& address);
  static void IPv4ToString(sip::Data& out, const in_addr& address);
  static void IPv6ToString(sip::Data& out, const in6_addr& address);
  static bool IsIpAddress(const sip::Data& text);
  static bool IsIpV4Address(const sip::Data& text);
  static bool IsIpV6Address(const sip::Data& text);
  // The part of the local host name after its first dot; throws TransportError
  // "Could not find domainname in local hostname" when there is none.
  static void GetLocalDomainName(sip::Data& out);
  // Tuple <-> socket address (UDP tuples).
  static SocketAddress FromTuple(const sip::Tuple& tuple);
  static sip::Tuple ToTuple(const SocketAddress& address, const sip::Data& domain = sip::Data::Empty);

  // Source address towards `destination` with a connected socket over which nothing is sent.
  // Throws TransportError. With TCP this is a real, blocking connection attempt.
  static void determineSourceAddressUnsafe(SocketAddress& out, const SocketAddress& destination,
                                           sip::TransportType transport);
  // Never throws: UDP probe, then TCP, then the wildcard of the destination's family. The TCP
  // try blocks, so it is skipped on threads marked with MarkNonBlockingThread and on the
  // timer queue's worker.
  static SocketAddress& determineSourceAddress(SocketAddress& out, const SocketAddress& destination);
  static bool HasSourceAddress(const SocketAddress& destination);
  // Whether one of the host's interfaces holds `address` (a socket can be bound to it).
  static bool IsHostAddress(const SocketAddress& address);
  static bool haveInterface(sip::IpVersion version);
  static bool HaveAnyInterface();
  // Marks the calling thread as one that must never block on a TCP probe (the SIP thread
  // calls this when it starts). The timer queue's worker counts as marked.
  static void MarkNonBlockingThread();
  static bool IsNonBlockingThread();

  // The public resolver addresses that wildcard probes go to (settings).
  static void SetProbeResolvers(const std::string& ipv4, const std::string& ipv6);

  // DSCP values: -1 leaves the type-of-service byte alone.
  static void SetSipDscp(int32_t dscp);
  static int32_t GetSipDscp();
  static void SetRtpDscp(int32_t dscp);
  static int32_t GetRtpDscp();
  // Hook for every socket the SIP stack and the DNS stub create (transport 1..3: TLS, TCP,
  // UDP). Returns 0: Linux has no SO_NOSIGPIPE; the stack's sends use MSG_NOSIGNAL instead.
  static int AfterSocketCreation(int socket, int transportType);

  // TCP connect times to IP-literal targets, one after the other, fastest first. A target
  // that refuses or times out has no result.
  static std::vector<LatencyResult> MeasureLatency(const std::vector<LatencyTarget>& targets,
                                                   int64_t timeoutNs);
  // The C form: 0 and the out values, or -2 (out values untouched) when nothing answered.
  static int MeasureLatencyToArray(const qtx_latency_target* targets, int count,
                                   qtx_latency_result** results, unsigned* resultCount,
                                   qtx_latency_release_fn* release, uint64_t timeoutUs);
  static void FreeLatencyResults(qtx_latency_result* results, unsigned count);

 private:
  // The source-address probe without exceptions: a host without a route of one family (no
  // IPv6, say) is probed at every start, and each throw walks the program's unwind tables,
  // which then stay resident. kNoRoute: UDP's connect found no route (failure says why).
  enum class Probe { kFound, kNoRoute, kFailed };
  static Probe ProbeSourceAddress(SocketAddress& out, const SocketAddress& destination,
                                  sip::TransportType transport, const char*& failure);
};

}  // namespace qtx
