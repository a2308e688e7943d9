// The API accessor of a text-enum member shown as its number: a read gives the number; a
// write takes only a number of the member's table, marks the member modified also when the
// number is unchanged, and refuses anything else with the numbers it takes as the reason: a
// number outside the table was stored with an empty text, which the next start read as the
// default. Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIClass.h"
#include "app/framework/TextConvert.h"

template <class P>
bool TakesTextEnumNumber(const CVariant& value) {
  if (value.GetType() != CVariant::LONG && value.GetType() != CVariant::SIZE) return false;
  const int64_t number = value.GetLong();
  if (value.GetType() == CVariant::SIZE && value.GetNumber() > static_cast<uint64_t>(INT32_MAX)) return false;
  for (const auto& entry : P::Table())
    if (entry.second == number) return true;
  return false;
}

// "the value must be one of 0 (auto), 1 (ipv4), 2 (ipv6)"
template <class P>
std::u16string TextEnumNumbers() {
  std::u16string all;
  for (const auto& entry : P::Table())
    all += (all.empty() ? u"" : u", ") + Int64ToU16(entry.second) + u" (" + entry.first + u")";
  return u"the value must be one of " + all;
}

template <class C, class P>
IAccessorBase* NewTextEnumNumberAccessor(P C::*member) {
  return new CAccessorCustom<C>(
      [member](C& object, TAPIGetterContext& context) {
        context.result = (object.*member).ToVariant();
        return true;
      },
      [member](C& object, TAPISetterContext& context) {
        if (!TakesTextEnumNumber<P>(context.value)) {
          context.errorText = TextEnumNumbers<P>();
          return false;
        }
        const P value(context.value);
        object.*member = value.GetValue();
        if (!(object.*member).IsModified()) (object.*member).SetModified(true);
        context.value = (object.*member).ToVariant();  // the number as taken, for the answer
        return true;
      });
}
