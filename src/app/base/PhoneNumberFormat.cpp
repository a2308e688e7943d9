// Phone number formatting over libphonenumber, read through the module the platform layer
// loads on the first number.
#include "app/base/PhoneNumberFormat.h"

#include "app/framework/TextConvert.h"
#include "platform/phone_numbers/phone_numbers.h"

namespace {
using qtx::platform::PhoneNumberReading;

// Parses keeping the raw input; a number that does not parse (or cannot be read at all) is
// simply not valid.
PhoneNumberReading ReadKeepingRaw(const std::u16string& number, const std::u16string& region) {
  return qtx::platform::ReadPhoneNumber(U16ToUTF8(number), U16ToUTF8(region), true).value_or(PhoneNumberReading{});
}
}  // namespace

std::u16string FormatPhoneNumberE164(const std::u16string& number, const std::u16string& region) {
  const PhoneNumberReading read = ReadKeepingRaw(number, region);
  return read.valid ? UTF8ToU16(read.e164) : number;
}

std::u16string FormatPhoneNumberWithPrefix(const std::u16string& number, const std::u16string& region,
                                           const std::u16string& prefix) {
  const PhoneNumberReading read = ReadKeepingRaw(number, region);
  if (!read.valid) return number;
  return prefix + UTF8ToU16(std::to_string(read.countryCode)) + UTF8ToU16(read.national);
}

bool IsValidPhoneNumber(const std::u16string& number, const std::u16string& region) {
  return ReadKeepingRaw(number, region).valid;
}

std::u16string FormatPhoneNumberNational(const std::u16string& number, const std::u16string& region) {
  const PhoneNumberReading read =
      qtx::platform::ReadPhoneNumber(U16ToUTF8(number), U16ToUTF8(region), false).value_or(PhoneNumberReading{});
  return read.valid ? UTF8ToU16(read.national) : number;
}
