// Proxy registry; see proxy_manager.h. The system settings come from the platform layer
// (the environment on Linux) and are read on the calling thread.
#include "utils/http/proxy_manager.h"

#include <cstring>

#include "platform/proxy/system_proxy.h"
#include "utils/base/logger.h"

namespace qtx::utils {
namespace {

// The system layer hands over host texts of at most this many characters.
constexpr size_t kMaxSystemHost = 127;

// A std::string can hold NUL bytes, which would cut the host short as a C string, so they are
// refused too. Empty text passes, which is why the caller tests for it separately.
bool IsAsciiText(const std::string& text) {
  for (unsigned char c : text) {
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

// "http" 0, "https" 1, "ftp" 2 (exact case), anything else 3.
int ProtocolOfScheme(const std::string& scheme) {
  if (scheme == "http") return kProxyHttp;
  if (scheme == "https") return kProxyHttps;
  if (scheme == "ftp") return kProxyFtp;
  return kProxyOther;
}

// Host part of "scheme://[user@]host[:port]/..." (brackets kept for IPv6).
std::string HostOfUrl(const std::string& url, size_t afterScheme) {
  std::string authority = url.substr(afterScheme, url.find_first_of("/?#", afterScheme) - afterScheme);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    // Handled before the port is cut, since an IPv6 address contains colons itself: "[::1]:8080"
    // gives "[::1]". Without a closing bracket npos + 1 wraps to 0 and the host is empty.
    return authority.substr(0, authority.find(']') + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

ProxyManager& ProxyManager::GetInstance() {
  static ProxyManager instance;
  return instance;
}

// Leaves target unchanged unless the record is enabled and has both a usable host and a port.
void ProxyManager::LoadProtocolProxyFromCF(const platform::SystemProxySettings& settings,
                                           std::map<int, ProxyEntry>& target, int protocol) {
  const platform::SystemProxyRecord* record = nullptr;
  switch (protocol) {
    case kProxyHttp: record = &settings.http; break;
    case kProxyHttps: record = &settings.https; break;
    case kProxyFtp: record = &settings.ftp; break;
    default: return;
  }
  // A missing flag means that nothing is configured and returns quietly, while an explicit 0 is
  // logged.
  if (!record->enable) return;
  if (*record->enable == 0) {
    QTX_UTILS_LOG(logger::kError, "LoadProtocolProxyFromCF failed to load proxy data (0)");
    return;
  }
  if (!record->host) {
    QTX_UTILS_LOG(logger::kError, "LoadProtocolProxyFromCF failed to load proxy data (1)");
    return;
  }
  const std::string& host = *record->host;
  if (host.empty() || host.size() > kMaxSystemHost || !IsAsciiText(host)) {
    QTX_UTILS_LOG(logger::kError, "LoadProtocolProxyFromCF failed to load proxy data (2)");
    return;
  }
  if (!record->port) return;
  ProxyEntry entry;
  entry.host = host;
  entry.port = *record->port;
  // The exemption list is common to all protocols; each entry carries a copy so that GetForUrl can
  // decide from the entry alone.
  entry.noProxy = settings.noProxy;
  // emplace does not replace an entry that the map already has for this protocol.
  target.emplace(protocol, std::move(entry));
}

// An empty map means the settings were read but name no usable proxy, which callers report as -4;
// nullopt becomes -2.
std::optional<std::map<int, ProxyEntry>> ProxyManager::LoadSystemProxies() {
  std::optional<platform::SystemProxySettings> settings = platform::CopySystemProxies();
  if (!settings) return std::nullopt;
  std::map<int, ProxyEntry> proxies;
  LoadProtocolProxyFromCF(*settings, proxies, kProxyHttp);
  LoadProtocolProxyFromCF(*settings, proxies, kProxyHttps);
  LoadProtocolProxyFromCF(*settings, proxies, kProxyFtp);
  return proxies;
}

int ProxyManager::Set(int protocol, int mode, const char* host, int port) {
  switch (mode) {
    case kProxyRemove: {
      std::lock_guard<std::mutex> lock(mutex_);
      // Removing a protocol that has no entry also returns 0.
      proxies_.erase(protocol);
      return 0;
    }
    case kProxySystem: {
      // Read before the lock is taken, so request set-up is not held up meanwhile. On failure the
      // stored entry stays as it was.
      std::optional<std::map<int, ProxyEntry>> system = LoadSystemProxies();
      if (!system) return -2;
      auto found = system->find(protocol);
      if (found == system->end()) return -4;
      std::lock_guard<std::mutex> lock(mutex_);
      // Replaces the whole entry, including any credentials, so SetCredentials has to follow Set.
      // The manual mode does the same.
      proxies_[protocol] = std::move(found->second);
      return 0;
    }
    case kProxyManual: {
      if (host == nullptr || *host == '\0' || port == 0) return -1;
      ProxyEntry entry;
      entry.host = host;
      entry.port = port;
      std::lock_guard<std::mutex> lock(mutex_);
      proxies_[protocol] = std::move(entry);
      return 0;
    }
    default:
      // Any other mode changes nothing and returns 0.
      return 0;
  }
}

int ProxyManager::SetCredentials(int protocol, const char* userName, const char* password) {
  if (userName == nullptr || password == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = proxies_.find(protocol);
  // Credentials attach only to an existing entry of exactly this protocol; the fallback entry is
  // not tried.
  if (found == proxies_.end()) return -4;
  found->second.credentials = ProxyCredentials{userName, password};
  return 0;
}

ProxyResult ProxyManager::Get(int protocol, int mode) {
  if (mode == 1) {  // the stored entry, without falling back to protocol 3
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = proxies_.find(protocol);
    if (found == proxies_.end()) return -4;
    // The result holds a copy made under the lock, so later changes to the registry do not affect
    // it.
    return found->second;
  }
  if (mode == 2) {  // what the system says now; nothing is stored
    std::optional<std::map<int, ProxyEntry>> system = LoadSystemProxies();
    if (!system) return -2;
    auto found = system->find(protocol);
    if (found == system->end()) return -4;
    return found->second;
  }
  return -1;
}

ProxyResult ProxyManager::GetForUrl(const char* url) {
  if (url == nullptr) return -1;
  const std::string text(url);
  size_t sep = text.find("://");
  if (sep == std::string::npos) return -1;
  const int protocol = ProtocolOfScheme(text.substr(0, sep));

  std::lock_guard<std::mutex> lock(mutex_);
  auto found = proxies_.find(protocol);
  // An https URL without an https entry uses the entry for protocol 3, if there is one.
  if (found == proxies_.end()) found = proxies_.find(kProxyOther);
  if (found == proxies_.end()) return -4;
  // A system proxy does not apply to the hosts its no_proxy list exempts.
  if (!found->second.noProxy.empty() &&
      platform::NoProxyMatches(found->second.noProxy, HostOfUrl(text, sep + 3))) {
    // An exempt host gets the same code as a missing entry, and the fallback entry is not tried
    // after an exemption.
    return -4;
  }
  return found->second;
}

}  // namespace qtx::utils
