// Splitting "host:port" texts. Stateless; any thread.
#pragma once

#include <string>

namespace qtx::utils {

struct HostAndPort {
  bool hasPort = false;
  std::string host;  // the whole text when there is no port
  int port = 0;
};

// Splits at the last colon. The exclusion, when not empty, is a prefix that is never a host
// (such as a scheme): "sip:alice" with exclusion "sip" has no port. Conversion problems give
// the result without a port and a level-2 log line; never throws.
HostAndPort SplitHostAndPort(const std::string& text, const std::string& exclusion);

}  // namespace qtx::utils
