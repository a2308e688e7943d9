// The process-wide proxy registry: at most one proxy per protocol (http, https, ftp and a
// fallback for every other scheme). Filled by the host's proxy entries, read by every
// HTTP request when it is set up; any thread may call it (it has its own lock).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qtx::platform {
struct SystemProxySettings;
}

namespace qtx::utils {

struct ProxyCredentials {
  std::string userName;
  std::string password;
};

struct ProxyEntry {
  std::string host;  // host name or address as the HTTP layer passes it on
  int port = 0;
  std::optional<ProxyCredentials> credentials;
  // Hosts that go direct (libcurl's no_proxy list form); only entries taken from the
  // system settings have one, a manual proxy applies to every host.
  std::string noProxy;
};

enum ProxyProtocol : int { kProxyHttp = 0, kProxyHttps = 1, kProxyFtp = 2, kProxyOther = 3 };
enum ProxyMode : int { kProxyRemove = 0, kProxySystem = 1, kProxyManual = 2 };

// Either an entry or an error code (-1 bad argument, -2 system settings unreadable,
// -4 no entry), never both.
class ProxyResult {
 public:
  ProxyResult(int error) : value_(error) {}  // NOLINT: an error code converts implicitly
  ProxyResult(ProxyEntry entry) : value_(std::move(entry)) {}  // NOLINT
  bool HasEntry() const { return std::holds_alternative<ProxyEntry>(value_); }
  const ProxyEntry& Entry() const { return std::get<ProxyEntry>(value_); }
  int Error() const { return HasEntry() ? 0 : std::get<int>(value_); }

 private:
  std::variant<ProxyEntry, int> value_;
};

class ProxyManager {
 public:
  static ProxyManager& GetInstance();

  // mode 0 remove, 1 take the system's proxy for the protocol, 2 manual host and port.
  int Set(int protocol, int mode, const char* host, int port);
  int SetCredentials(int protocol, const char* userName, const char* password);
  // mode 1 the stored entry, mode 2 the system's proxy for the protocol now (not stored).
  ProxyResult Get(int protocol, int mode);
  // The proxy a request for this URL would use.
  ProxyResult GetForUrl(const char* url);

  // Adds the protocol's proxy from the system settings to the map when they name a
  // usable one and the map has none for it yet.
  static void LoadProtocolProxyFromCF(const platform::SystemProxySettings& settings,
                                      std::map<int, ProxyEntry>& target, int protocol);

  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

 private:
  ProxyManager() = default;

  // The system's current proxies for http, https and ftp; nullopt when unreadable.
  static std::optional<std::map<int, ProxyEntry>> LoadSystemProxies();

  std::mutex mutex_;  // guards proxies_: the host writes while request set-up reads
  std::map<int, ProxyEntry> proxies_;
};

}  // namespace qtx::utils
