#include "platform/phone_numbers/phone_numbers.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "utils/base/logger.h"

namespace qtx::platform {
namespace {

constexpr const char* kModuleName = "libvorlan5_phone_numbers.so";

VorlanReadPhoneNumber LoadedReader() {
  static const VorlanReadPhoneNumber reader = [] {
    std::string why;
    VorlanReadPhoneNumber found = OpenPhoneNumberModule(PhoneNumberModulePaths(), why);
    if (!found)
      QTX_LOG("WRAPPER", ::qtx::utils::logger::kError,
              "phone numbers cannot be read, every number is kept as given: " << why);
    return found;
  }();
  return reader;
}

}  // namespace

std::vector<std::string> PhoneNumberModulePaths() {
  std::vector<std::string> paths;
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.find_last_of('/') + 1);
    paths.push_back(folder + kModuleName);
  }
#ifdef VORLAN_PHONE_NUMBER_MODULE
  // Test programs and tools of the build tree run from folders of their own.
  if (paths.empty() || paths.front() != VORLAN_PHONE_NUMBER_MODULE) paths.push_back(VORLAN_PHONE_NUMBER_MODULE);
#endif
  return paths;
}

VorlanReadPhoneNumber OpenPhoneNumberModule(const std::vector<std::string>& paths, std::string& why) {
  why.clear();
  for (const std::string& path : paths) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* error = ::dlerror();
      why += (why.empty() ? "" : "; ") + std::string(error ? error : path + ": cannot be opened");
      continue;
    }
    if (void* entry = ::dlsym(module, kVorlanReadPhoneNumberEntry)) {
      why.clear();
      return reinterpret_cast<VorlanReadPhoneNumber>(entry);
    }
    why += (why.empty() ? "" : "; ") + path + ": no " + kVorlanReadPhoneNumberEntry;
    ::dlclose(module);
  }
  if (paths.empty()) why = "no place to look for the module";
  return nullptr;
}

std::optional<PhoneNumberReading> ReadPhoneNumber(const std::string& number, const std::string& region,
                                                  bool keepRawInput) {
  const VorlanReadPhoneNumber reader = LoadedReader();
  if (!reader) return std::nullopt;
  VorlanPhoneNumber read{};
  reader(number.c_str(), region.c_str(), keepRawInput ? 1 : 0, &read);
  PhoneNumberReading reading;
  reading.parsed = read.parsed != 0;
  reading.valid = read.valid != 0;
  reading.countryCode = read.country_code;
  if (reading.valid) {
    reading.e164 = read.e164;
    reading.national = read.national;
  }
  return reading;
}

}  // namespace qtx::platform
