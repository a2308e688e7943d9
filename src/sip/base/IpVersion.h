// IP version of an address or a preference: V4 (0), V6 (1); logged by name.
// Used by Tuple, DnsUtil and the DNS and network code. Any thread.
#pragma once

namespace sip {

enum IpVersion { V4 = 0, V6 = 1 };

inline const char* toString(IpVersion v) { return v == V6 ? "V6" : "V4"; }

}  // namespace sip
