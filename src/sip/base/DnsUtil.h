// Address literal helpers: IPv4/IPv6 literal tests, IPv6 canonical form, numeric
// conversion and the local host name as the system reports it. Used by URIs, Via checks,
// transports and the account code. Any thread (no shared state).
#pragma once

#include <netinet/in.h>

#include "sip/base/Data.h"

namespace sip {

class DnsUtil {
 public:
  static bool isIpV4Address(const Data& text);
  // Accepts the text with or without surrounding brackets.
  static bool isIpV6Address(const Data& text);
  static bool isIpAddress(const Data& text) { return isIpV4Address(text) || isIpV6Address(text); }
  // RFC 5952 form (lower case, zero runs compressed); the text itself when it is no IPv6
  // literal. Brackets are dropped.
  static Data canonicalizeIpV6Address(const Data& text);
  static Data inet_ntop(const in_addr& addr);
  static Data inet_ntop(const in6_addr& addr);
  static bool inet_pton(const Data& text, in_addr& out);
  static bool inet_pton(const Data& text, in6_addr& out);
  // The name gethostname() gives, unchanged (possibly "(none)"); empty when it fails.
  static Data getLocalHostName();
};

}  // namespace sip
