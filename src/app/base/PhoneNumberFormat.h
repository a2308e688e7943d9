// Phone numbers into canonical forms with libphonenumber: E.164, the dial-plan form with a
// caller's prefix, the national significant number, and the validity test. A number that
// libphonenumber does not accept as valid comes back exactly as given. Any thread.
#pragma once

#include <string>

std::u16string FormatPhoneNumberE164(const std::u16string& number, const std::u16string& region);
// prefix + country calling code + national significant number.
std::u16string FormatPhoneNumberWithPrefix(const std::u16string& number, const std::u16string& region,
                                           const std::u16string& prefix);
bool IsValidPhoneNumber(const std::u16string& number, const std::u16string& region);
std::u16string FormatPhoneNumberNational(const std::u16string& number, const std::u16string& region);
