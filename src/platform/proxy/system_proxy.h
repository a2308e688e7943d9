// System proxy settings on Linux: read from the process environment (http_proxy,
// https_proxy, ftp_proxy, no_proxy and their upper-case forms). Used by the proxy
// registry of utils_http; called on whichever thread asks the registry.
#pragma once

#include <optional>
#include <string>

namespace qtx::platform {

// What the system says about one protocol's proxy. A member that is absent stands for a
// setting the system does not have (or that could not be read as that type).
struct SystemProxyRecord {
  std::optional<int> enable;        // 0 switched off, 1 switched on
  std::optional<std::string> host;  // host text as libcurl takes it ("[v6]" bracketed)
  std::optional<int> port;
};

struct SystemProxySettings {
  SystemProxyRecord http;
  SystemProxyRecord https;
  SystemProxyRecord ftp;
  std::string noProxy;  // the no_proxy list as given, comma separated; empty when unset
};

// Reads the settings now. An unset or empty variable gives a record that is switched off.
// nullopt when the settings cannot be read at all (the environment always can).
std::optional<SystemProxySettings> CopySystemProxies();

// One variable's value ("[scheme://][user[:password]@]host[:port][/...]") as a record.
// A missing port takes the proxy scheme's default (http 80, https 443, socks 1080); a
// port that is not a number in 1..65535 is absent. Proxies of another kind than http keep
// their scheme in the host text ("socks5://h") so that libcurl speaks their protocol.
// Credentials in the value are not taken over.
SystemProxyRecord ParseProxyVariable(const char* value);

// True when the host (a name or address, IPv6 with or without brackets) is excluded by
// the no_proxy list: "*" excludes every host; an entry excludes the host itself and
// every name below it (a leading "." is optional); comparison ignores letter case.
bool NoProxyMatches(const std::string& list, const std::string& host);

}  // namespace qtx::platform
