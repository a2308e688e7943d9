// Host-and-port splitting.
#include "utils/device/network.h"

#include <stdexcept>

#include "utils/base/logger.h"
#include "utils/base/strings.h"

namespace qtx::utils {

HostAndPort SplitHostAndPort(const std::string& text, const std::string& exclusion) {
  HostAndPort result;
  result.host = text;
  SplitAtLastResult split = SplitAtLast(text, ":");
  if (!split.found) return result;
  if (!exclusion.empty() && split.before == exclusion) return result;
  // "[v6]" without a port: the last colon lies inside the brackets.
  if (!text.empty() && text.front() == '[' && split.after.find(']') != std::string::npos) {
    return result;
  }
  try {
    int port = std::stoi(split.after, nullptr, 10);
    if (port < 1) throw std::invalid_argument("Negative port number");
    // A value above 65535 names no port; taken as is it would wrap when put into a socket
    // address and reach another service.
    if (port > 65535) throw std::out_of_range("Port number above 65535");
    result.hasPort = true;
    result.host = split.before;
    result.port = port;
  } catch (const std::invalid_argument& e) {
    QTX_UTILS_LOG(logger::kError, "SplitHostAndPort: stoi: invalid conversion of "
                                      << split.after << " " << e.what());
  } catch (const std::out_of_range& e) {
    QTX_UTILS_LOG(logger::kError, "SplitHostAndPort: stoi: out of range: " << e.what());
  }
  return result;
}

}  // namespace qtx::utils
