// The C entry of the phone-number module (libvorlan5_phone_numbers.so), which holds
// libphonenumber and what it pulls in (protobuf, ICU's i18n part, abseil): the program loads
// it on the first number it reads, not at its start. Shared by the module and its loader.
#pragma once

extern "C" {

// What libphonenumber made of one number; the texts are empty unless valid is set.
struct VorlanPhoneNumber {
  int parsed;         // 1 when the text parsed as a number in the region
  int valid;          // 1 when libphonenumber holds the parsed number valid
  int country_code;   // the country calling code, 0 unless parsed
  char e164[40];      // "+" and the digits
  char national[40];  // the national significant number
};

// keep_raw: parse as ParseAndKeepRawInput does (the raw input and its source kept), else as
// Parse does. Never fails: a text that does not parse leaves parsed and valid at 0.
typedef void (*VorlanReadPhoneNumber)(const char* number, const char* region, int keep_raw,
                                      struct VorlanPhoneNumber* out);
}

// The name the module exports its reader under.
inline constexpr const char* kVorlanReadPhoneNumberEntry = "vorlan5_read_phone_number";
