// Phone number formatting over libphonenumber's PhoneNumberUtil.
#include "app/base/PhoneNumberFormat.h"

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <mutex>

#include "app/framework/TextConvert.h"

namespace {
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

PhoneNumberUtil& Util() {
  static std::once_flag once;
  // The library would write its own log lines otherwise.
  std::call_once(once, [] { PhoneNumberUtil::GetInstance()->SetLogger(new i18n::phonenumbers::NullLogger()); });
  return *PhoneNumberUtil::GetInstance();
}

// Parses keeping the raw input; the parse result is not looked at (an unparsed number is
// simply not valid).
PhoneNumber ParseKeepingRaw(const std::u16string& number, const std::u16string& region) {
  PhoneNumber parsed;
  Util().ParseAndKeepRawInput(U16ToUTF8(number), U16ToUTF8(region), &parsed);
  return parsed;
}
}  // namespace

std::u16string FormatPhoneNumberE164(const std::u16string& number, const std::u16string& region) {
  PhoneNumber parsed = ParseKeepingRaw(number, region);
  if (!Util().IsValidNumber(parsed)) return number;
  std::string formatted;
  Util().Format(parsed, PhoneNumberUtil::E164, &formatted);
  return UTF8ToU16(formatted);
}

std::u16string FormatPhoneNumberWithPrefix(const std::u16string& number, const std::u16string& region,
                                           const std::u16string& prefix) {
  PhoneNumber parsed = ParseKeepingRaw(number, region);
  if (!Util().IsValidNumber(parsed)) return number;
  std::string national;
  Util().GetNationalSignificantNumber(parsed, &national);
  return prefix + UTF8ToU16(std::to_string(parsed.country_code())) + UTF8ToU16(national);
}

bool IsValidPhoneNumber(const std::u16string& number, const std::u16string& region) {
  return Util().IsValidNumber(ParseKeepingRaw(number, region));
}

std::u16string FormatPhoneNumberNational(const std::u16string& number, const std::u16string& region) {
  PhoneNumber parsed;
  Util().Parse(U16ToUTF8(number), U16ToUTF8(region), &parsed);
  if (!Util().IsValidNumber(parsed)) return number;
  std::string national;
  Util().GetNationalSignificantNumber(parsed, &national);
  return UTF8ToU16(national);
}
