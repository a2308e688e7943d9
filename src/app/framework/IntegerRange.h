// Whether a number fits an integer setting of type T, and what a refusal says: a value past
// T's range (2^32+5 on a 32-bit one) was cut to its low bits and stored as another number
// without a word. Any thread; no state.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "app/framework/Variant.h"

// Whether n is one of T's values.
template <class T>
bool IntegerHolds(int64_t n) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an integer type");
  if constexpr (std::is_signed_v<T>) {
    return n >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           n <= static_cast<int64_t>(std::numeric_limits<T>::max());
  } else {
    return n >= 0 && static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
  }
}

// Whether d is a whole number a 64-bit integer holds (-0 is 0).
inline bool IsWholeInt64(double d) {
  return std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

// Whether a client's value fits T: a number (a LONG, or a SIZE past 2^63) within T's range, or
// a real that is such a whole number (the page hands every number past 32 bits over as a
// real, whose bits read as an integer are another number). A real with a fraction is refused.
// A value that is no number is left to the conversion that reads it (a text reads 0).
template <class T>
bool IntegerTakes(const CVariant& value) {
  if (value.GetType() == CVariant::LONG) return IntegerHolds<T>(value.GetLong());
  if (value.GetType() == CVariant::SIZE)
    return value.GetSize() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (value.GetType() == CVariant::DOUBLE)
    return IsWholeInt64(value.GetDouble()) && IntegerHolds<T>(static_cast<int64_t>(value.GetDouble()));
  return true;
}

// The value as an integer reads it: a whole real as its number, anything else as it is.
inline CVariant AsWholeNumber(const CVariant& value) {
  if (value.GetType() == CVariant::DOUBLE && IsWholeInt64(value.GetDouble()))
    return CVariant::FromLong(static_cast<int64_t>(value.GetDouble()));
  return value;
}

// "a whole number from -2147483648 to 2147483647": the range a refusal names.
template <class T>
std::u16string IntegerRangeText() {
  const std::string low = std::to_string(std::numeric_limits<T>::min());
  const std::string high = std::to_string(std::numeric_limits<T>::max());
  const std::string text = "a whole number from " + low + " to " + high;
  return std::u16string(text.begin(), text.end());
}
