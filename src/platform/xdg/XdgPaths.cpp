// XDG base directories (XDG Base Directory Specification 0.8) and the executable's path.
#include "platform/xdg/XdgPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef VORLAN_INSTALL_PREFIX
// Builds its paths from environment variables, two build settings and the running process's link
// under /proc. The three base directories share one rule in BaseDirectory and take home from the
// caller, normally the result of HomeWithSlash, so that one HOME lookup can serve several paths.
#define VORLAN_INSTALL_PREFIX "/usr"
#endif
#ifndef VORLAN_VENDOR_PLUGIN_FOLDER
#define VORLAN_VENDOR_PLUGIN_FOLDER "/usr/lib/VorlanPlugins"
#endif

namespace platform::xdg {
namespace {

// A relative value is invalid and must be ignored (XDG Base Directory Specification).
std::string BaseDirectory(const char* variable, const std::string& home, const char* fallback) {
  std::string value = GetEnv(variable);
  if (!value.empty() && value[0] == '/') return value;
  // Nothing puts a separator in: "/home/u/" and ".cache" give "/home/u/.cache", while "/home/u"
  // would give "/home/u.cache".
  return home + fallback;
}

}  // namespace

std::string GetEnv(const char* name, bool* set) {
  const char* value = std::getenv(name);
  if (set) *set = value != nullptr;
  return value ? std::string(value) : std::string();
}

std::string DataHome(const std::string& home) { return BaseDirectory("XDG_DATA_HOME", home, ".local/share"); }
std::string CacheHome(const std::string& home) { return BaseDirectory("XDG_CACHE_HOME", home, ".cache"); }
std::string ConfigHome(const std::string& home) { return BaseDirectory("XDG_CONFIG_HOME", home, ".config"); }

std::string SystemTemporaryFolder() { return "/tmp"; }

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink adds no terminating zero and does not report a cut path. A result that fills the
    // buffer may be cut, so only a shorter one is taken.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    // The size doubles from 4096 to at most 1048576 bytes, nine tries in all.
    if (buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string InstalledShareFolder() { return VORLAN_INSTALL_PREFIX "/share/Vorlan5"; }
std::string VendorPluginFolder() { return VORLAN_VENDOR_PLUGIN_FOLDER; }

std::string HomeWithSlash() {
  std::string home = GetEnv("HOME");
  if (home.empty()) home = ".";
  // back() needs a non-empty string, which the "." above ensures.
  if (home.back() != '/') home += '/';
  return home;
}

}  // namespace platform::xdg
