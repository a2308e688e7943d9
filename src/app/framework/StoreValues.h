// Conversions between application values and the contact and history stores' interface
// types: XString views of UTF-16 text and the clamping of stored enum codes.
#pragma once

#include <cstdint>
#include <string>

#include "xservice/common/XString.h"

using XCommon::XString;

inline XString ToXString(const std::u16string& text) {
  if (text.empty()) return {};
  return XString{text.data(), static_cast<uint32_t>(text.size())};
}

inline std::u16string FromXString(const char16_t* data, uint32_t length) {
  if (length == 0 || !data) return {};
  return std::u16string(data, length);
}

inline std::u16string FromXString(const XString& s) { return FromXString(s.data, s.length); }

inline int ConvertXEnum3(int v) { return v >= 1 && v <= 3 ? v : 0; }
inline int ConvertXEnum4(int v) { return v >= 1 && v <= 4 ? v : 0; }
inline int ConvertXEnumWithFlag(int kind, bool flag) {
  switch (kind) {
    case 1: return 2;
    case 2: return flag ? 3 : 1;
    case 3: return 1;
    default: return 0;
  }
}
inline int ConvertXEnumTable4(int v) {
  switch (v) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 2;
    default: return 0;
  }
}
