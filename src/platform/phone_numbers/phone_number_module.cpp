// The phone-number module: libphonenumber behind one C entry, loaded by phone_numbers.cpp on
// first use. Any thread (PhoneNumberUtil is a thread-safe singleton).
#include "platform/phone_numbers/phone_number_module.h"

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

PhoneNumberUtil& Util() {
  static std::once_flag once;
  // The library would write its own log lines otherwise.
  std::call_once(once, [] { PhoneNumberUtil::GetInstance()->SetLogger(new i18n::phonenumbers::NullLogger()); });
  return *PhoneNumberUtil::GetInstance();
}

// False when text (and its end) does not fit: the reading then counts as not valid.
template <size_t N>
bool CopyInto(char (&to)[N], const std::string& text) {
  if (text.size() >= N) return false;
  std::memcpy(to, text.c_str(), text.size() + 1);
  return true;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void vorlan5_read_phone_number(const char* number, const char* region,
                                                                                 int keep_raw, VorlanPhoneNumber* out) {
  if (!out) return;
  *out = VorlanPhoneNumber{};
  if (!number || !region) return;
  PhoneNumber parsed;
  const PhoneNumberUtil::ErrorType error =
      keep_raw ? Util().ParseAndKeepRawInput(number, region, &parsed) : Util().Parse(number, region, &parsed);
  if (error != PhoneNumberUtil::NO_PARSING_ERROR) return;
  out->parsed = 1;
  out->country_code = parsed.country_code();
  if (!Util().IsValidNumber(parsed)) return;
  std::string e164, national;
  Util().Format(parsed, PhoneNumberUtil::E164, &e164);
  Util().GetNationalSignificantNumber(parsed, &national);
  out->valid = CopyInto(out->e164, e164) && CopyInto(out->national, national) ? 1 : 0;
  if (!out->valid) out->e164[0] = out->national[0] = '\0';
}
