// Tuple addresses without ports; see TupleAddress.h.
#include "sip/base/TupleAddress.h"

#include <netinet/in.h>

#include <cstring>

namespace sip {

bool sameAddress(const Tuple& a, const Tuple& b) {
  const sockaddr& x = a.getSockaddr();
  const sockaddr& y = b.getSockaddr();
  if (x.sa_family != y.sa_family) return false;
  if (x.sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(x).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(y).sin_addr.s_addr;
  }
  if (x.sa_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(x).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(y).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace sip
