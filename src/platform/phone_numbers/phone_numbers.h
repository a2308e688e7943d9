// Phone numbers read by libphonenumber, which lives in a module of its own
// (phone_number_module.cpp) loaded on the first number read: the library and the ones it
// pulls in (protobuf, ICU's i18n part, abseil) cost the program's start their loading and
// relocation, and its idle process their pages, though most runs read no number for a long
// time. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/phone_numbers/phone_number_module.h"

namespace qtx::platform {

struct PhoneNumberReading {
  bool parsed = false;   // the text parsed as a number in the region
  bool valid = false;    // libphonenumber holds the number valid
  int countryCode = 0;   // set once parsed
  std::string e164;      // "+" and the digits, when valid
  std::string national;  // the national significant number, when valid
};

// The number as libphonenumber reads it in the region (an ISO 3166 code, "" for none);
// keepRawInput as ParseAndKeepRawInput, else as Parse. std::nullopt when the module cannot
// be loaded: the first such answer logs why, and the caller treats the number as one
// libphonenumber does not know.
std::optional<PhoneNumberReading> ReadPhoneNumber(const std::string& number, const std::string& region,
                                                  bool keepRawInput);

// The module's reader from the first of paths that loads and exports it (why then empty);
// nullptr with why (each path's failure, in order) otherwise. The module stays loaded.
VorlanReadPhoneNumber OpenPhoneNumberModule(const std::vector<std::string>& paths, std::string& why);

// Where ReadPhoneNumber looks: beside the running program, then where the build put it.
std::vector<std::string> PhoneNumberModulePaths();

}  // namespace qtx::platform
