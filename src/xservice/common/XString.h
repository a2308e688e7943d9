// XString: the service layer's text argument and result, a view on UTF-16 code units
// without terminator. A view handed out by a store stays valid until that store object
// changes the value or is released.
#pragma once

#include <cstdint>
#include <string>

namespace XCommon {

struct XString {
  const char16_t* data = nullptr;  // null for the empty text
  uint32_t length = 0;             // in code units

  std::u16string ToU16String() const { return data && length ? std::u16string(data, length) : std::u16string(); }
  // Case-insensitive comparison with Unicode default case folding: negative, 0 or positive.
  int CompareNoCase(const char16_t* other, uint32_t otherLength) const;

  // Cuts the token before the first code unit the predicate accepts; the view then starts
  // after it. No match: the whole view is the token and the view becomes empty. An empty
  // token is (null, 0).
  template <class Predicate>
  XString SplitAt(Predicate accept) {
    uint32_t i = 0;
    while (i < length && !accept(data[i])) ++i;
    XString token = i ? XString{data, i} : XString{};
    if (i + 1 < length) {
      data += i + 1;
      length -= i + 1;
    } else {
      data = nullptr;
      length = 0;
    }
    return token;
  }
};

}  // namespace XCommon
