// Text functions shared by every store. Stateless and callable from any thread; the
// conversions accept every code point up to U+10FFFF and give an empty result, never a
// partial one, for invalid input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace XCommonImp {

std::string ToUTF8(const char16_t* text, size_t length);
std::u16string FromUTF8(const char* text, size_t length);
std::string ToStdString(const char* bytes, size_t length);
std::string IntToString(int32_t value);
std::u16string IntToU16String(int32_t value);
// Full Unicode case-insensitive comparison (default case folding): negative, 0, positive.
int CompareNoCase(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength);
// Appends the text with the same case folding, so that two folded texts compare code unit
// by code unit as CompareNoCase compares the originals. Appends nothing for invalid input.
void AppendFolded(const char16_t* text, size_t length, std::u16string* out);

}  // namespace XCommonImp

namespace XCommonImp {
// The number through the context's normalisation (E.164 when valid for the user's region,
// else the context's own normal form) into 255 code units; empty when it does not fit or no
// context is installed.
std::u16string NormalizedPhone(const std::u16string& number);
}  // namespace XCommonImp
