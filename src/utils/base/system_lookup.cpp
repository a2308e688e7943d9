// Host name, user name and getaddrinfo() wrappers.
#include "utils/base/system_lookup.h"

#include <cstring>
#include <vector>

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qtx::utils {

std::string GetHostName() {
  char name[65] = {};
  if (gethostname(name, 64) != 0) return std::string();
  name[64] = '\0';  // a truncated name need not be terminated
  std::string host(name);
  const size_t dot = host.find('.');
  if (dot != std::string::npos) host.resize(dot);
  return host;
}

std::string GetUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // The reentrant form: the plain one shares a static record between threads.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name) {
    return std::string();
  }
  return std::string(found->pw_name);
}

addrinfo* ResolveAddress(const std::string& host, const std::string& service, int transport, int family) {
  if (host.empty() || service.empty()) return nullptr;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = family;
  hints.ai_socktype = transport == kTransportUdp ? SOCK_DGRAM : SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) return nullptr;
  return result;
}

}  // namespace qtx::utils
