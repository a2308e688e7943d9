// Where the desktop session keeps a user's files (XDG base directories) and where the running
// executable lies. Stateless; each call reads the environment again. Any thread.
#pragma once

#include <string>

namespace platform::xdg {

// The value of an environment variable; set reports whether it exists at all.
std::string GetEnv(const char* name, bool* set = nullptr);

// $HOME ending with "/" ("./" without one).
std::string HomeWithSlash();
// $XDG_DATA_HOME when it is an absolute path, else home + ".local/share" (home ends with "/").
std::string DataHome(const std::string& home);
// $XDG_CACHE_HOME when absolute, else home + ".cache".
std::string CacheHome(const std::string& home);
// $XDG_CONFIG_HOME when absolute, else home + ".config".
std::string ConfigHome(const std::string& home);
// The system's temporary folder when the environment names none.
std::string SystemTemporaryFolder();
// The running executable (/proc/self/exe resolved); empty when it cannot be read.
std::string ExecutablePath();
// The installed share folder of the program ("<prefix>/share/Vorlan5").
std::string InstalledShareFolder();
// The root-owned folder of vendor headset plug-ins (a build setting).
std::string VendorPluginFolder();

}  // namespace platform::xdg
