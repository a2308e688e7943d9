// The types through which an engine object learns the outcome of one DNS resolution: the
// query types, one resolved address (GenericHostIdentifier), the requester's interface
// (DnsHandler, called once on the timer-queue thread) and the sinks' interface towards a
// resolution (HostResultHandler, called on the DNS thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/socket_address.h"
#include "sip/base/Data.h"

namespace qtx::dns {

enum QueryType : int32_t { A = 0, AAAA = 1, SRV = 2, Cname = 3, Naprt = 4 };
const char* ToString(QueryType type);

struct GenericHostIdentifier {
  sip::Data name;         // host name the address belongs to
  SocketAddress address;  // with port
  int32_t priority = 0;   // SRV priority that led here; 0 for direct lookups and literals
};
using HostIdentifiers = std::vector<GenericHostIdentifier>;

class Result;

class DnsHandler {
 public:
  virtual ~DnsHandler() = default;
  // At least one address.
  virtual void onDnsResult(Result& result) = 0;
  // No address.
  virtual void onDnsFailed(Result& result) = 0;
};

class HostResultHandler : public std::enable_shared_from_this<HostResultHandler> {
 public:
  virtual ~HostResultHandler() = default;
  virtual void onDnsIPv4Result(HostIdentifiers& hosts) = 0;
  virtual void onDnsIPv4Failed() = 0;
  virtual void onDnsIPv6Result(HostIdentifiers& hosts) = 0;
  virtual void onDnsIPv6Failed() = 0;
  virtual void onDnsSrvFailed() = 0;
};

}  // namespace qtx::dns
