// System proxy settings on Linux from the process environment; see system_proxy.h.
#include "platform/proxy/system_proxy.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace qtx::platform {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The lower-case form wins, as with libcurl and most other tools.
const char* ReadVariable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if (value == nullptr || *value == '\0') value = std::getenv(upper);
  return value;
}

std::optional<int> DefaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
    return 1080;
  }
  return std::nullopt;
}

std::optional<int> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

SystemProxyRecord ParseProxyVariable(const char* value) {
  SystemProxyRecord record;
  std::string_view text = value == nullptr ? std::string_view() : TrimBlanks(value);
  if (text.empty()) {
    record.enable = 0;
    return record;
  }
  record.enable = 1;

  std::string scheme = "http";
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    scheme = Lower(text.substr(0, sep));
    text.remove_prefix(sep + 3);
  }
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return record;  // no usable host
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!host.empty() && host != "[]") {
    record.host = scheme == "http" ? std::string(host) : scheme + "://" + std::string(host);
  }
  if (rest.empty() || rest == ":") {
    record.port = DefaultPort(scheme);
  } else if (rest.front() == ':') {
    record.port = ParsePort(rest.substr(1));
  }
  return record;
}

std::optional<SystemProxySettings> CopySystemProxies() {
  SystemProxySettings settings;
  settings.http = ParseProxyVariable(ReadVariable("http_proxy", "HTTP_PROXY"));
  settings.https = ParseProxyVariable(ReadVariable("https_proxy", "HTTPS_PROXY"));
  settings.ftp = ParseProxyVariable(ReadVariable("ftp_proxy", "FTP_PROXY"));
  const char* noProxy = ReadVariable("no_proxy", "NO_PROXY");
  if (noProxy != nullptr) settings.noProxy = std::string(TrimBlanks(noProxy));
  return settings;
}

bool NoProxyMatches(const std::string& list, const std::string& host) {
  std::string name = Lower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  const bool isAddress = name.find(':') != std::string::npos ||
                         name.find_first_not_of("0123456789.") == std::string::npos;

  std::string_view rest(list);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string entry = Lower(TrimBlanks(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    // Addresses match only as a whole: "10.0.0.5" is not "below" "0.0.5".
    if (!isAddress && name.size() > entry.size() &&
        name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace qtx::platform
