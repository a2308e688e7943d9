// The locale's region from the environment.
#include "platform/session/LocaleRegion.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string RegionFromLocaleName(const std::string& locale) {
  size_t underscore = locale.find('_');
  if (underscore == std::string::npos) return {};
  size_t end = locale.find_first_of(".@", underscore + 1);
  std::string territory = locale.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
  if (territory.size() != 2) return {};
  for (char& c : territory) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return territory;
}

std::string GetLocaleRegion() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return RegionFromLocaleName(value);
  }
  return {};
}

size_t CopyLocaleRegion(char* buffer, size_t capacity) {
  std::string region = GetLocaleRegion();
  if (buffer && capacity > 0) {
    size_t n = std::min(region.size(), capacity - 1);
    std::memcpy(buffer, region.data(), n);
    buffer[n] = '\0';
  }
  return region.size();
}

}  // namespace platform
