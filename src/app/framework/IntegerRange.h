// The one reader of the integers a client hands the API: whether a value fits the range of
// what takes it (a method's integer argument, an integer property), and what a refusal says.
// A value past the range (2^32+5 on a 32-bit one) was cut to its low bits and taken as another
// number without a word. Any thread; no state.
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

// The value as an integer reads it: a whole real as its number, anything else as it is.
inline CVariant AsWholeNumber(const CVariant& value) {
  if (value.GetType() == CVariant::DOUBLE && IsWholeInt64(value.GetDouble()))
    return CVariant::FromLong(static_cast<int64_t>(value.GetDouble()));
  return value;
}

// The whole numbers from low to high that one argument or property takes.
struct CIntegerRange {
  int64_t low;
  uint64_t high;  // at least 0

  template <class T>
  static CIntegerRange Of() {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an integer type");
    return {static_cast<int64_t>(std::numeric_limits<T>::min()), static_cast<uint64_t>(std::numeric_limits<T>::max())};
  }
  bool Holds(int64_t n) const { return n >= low && (n < 0 || static_cast<uint64_t>(n) <= high); }
  // Whether a client's value fits: a number (a LONG, or a SIZE past 2^63) within the range, or
  // a real that is such a whole number (the page hands every number past 32 bits over as a
  // real, whose bits read as an integer are another number). A real with a fraction is
  // refused. A value that is no number is left to the conversion that reads it (a text
  // reads 0).
  bool Takes(const CVariant& value) const {
    if (value.GetType() == CVariant::LONG) return Holds(value.GetLong());
    if (value.GetType() == CVariant::SIZE) return value.GetSize() <= high && (low <= 0 || value.GetSize() >= static_cast<uint64_t>(low));
    if (value.GetType() == CVariant::DOUBLE)
      return IsWholeInt64(value.GetDouble()) && Holds(static_cast<int64_t>(value.GetDouble()));
    return true;
  }
  // "a whole number from -2147483648 to 2147483647": what a refusal names.
  std::u16string Text() const {
    const std::string text = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return std::u16string(text.begin(), text.end());
  }
};

// An integer argument of a method: its place (from 0) and its range. The method's dispatch
// reads it before the method runs.
struct CIntegerArgument {
  size_t index;
  CIntegerRange range;
};

// The argument at index taking T's values.
template <class T>
CIntegerArgument IntegerAt(size_t index) {
  return {index, CIntegerRange::Of<T>()};
}
// A list's index at index: any 64-bit whole number; the list answers one past its items as
// out of range itself.
inline CIntegerArgument IndexAt(size_t index) { return IntegerAt<int64_t>(index); }

// Whether a client's value fits T (CIntegerRange::Takes).
template <class T>
bool IntegerTakes(const CVariant& value) {
  return CIntegerRange::Of<T>().Takes(value);
}

// "a whole number from -2147483648 to 2147483647": the range a refusal names.
template <class T>
std::u16string IntegerRangeText() {
  return CIntegerRange::Of<T>().Text();
}
