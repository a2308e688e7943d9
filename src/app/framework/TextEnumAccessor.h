// The API accessor of a text-enum member shown as its number: a read gives the number; a
// write takes only a number of the member's table, marks the member modified also when the
// number is unchanged, and refuses anything else with the numbers it takes as the reason: a
// number outside the table was stored with an empty text, which the next start read as the
// default. Application thread.
#pragma once

#include "app/framework/APIClass.h"

// Refuses, with the table's numbers as the reason, a value the text enum P cannot take; true
// when it may be set.
template <class P>
bool TextEnumTakes(TAPISetterContext& context) {
  if (P::TakesNumber(context.value)) return true;
  context.errorText = P::NumbersText();
  return false;
}

template <class C, class P>
IAccessorBase* NewTextEnumNumberAccessor(P C::*member) {
  return new CAccessorCustom<C>(
      [member](C& object, TAPIGetterContext& context) {
        context.result = (object.*member).ToVariant();
        return true;
      },
      [member](C& object, TAPISetterContext& context) {
        if (!TextEnumTakes<P>(context)) return false;
        const P value(context.value);
        object.*member = value.GetValue();
        if (!(object.*member).IsModified()) (object.*member).SetModified(true);
        context.value = (object.*member).ToVariant();  // the number as taken, for the answer
        return true;
      });
}

// The same through the object's own setter of the number, the one its configuring calls use: a
// read gives the number; a write the table takes goes to the setter, whose answer is the write's.
template <class C, class P>
IAccessorBase* NewTextEnumSetterAccessor(P C::*member, bool (C::*set)(int32_t)) {
  return new CAccessorCustom<C>(
      [member](C& object, TAPIGetterContext& context) {
        context.result = CVariant(static_cast<int>((object.*member).GetValue()));
        return true;
      },
      [set](C& object, TAPISetterContext& context) {
        return TextEnumTakes<P>(context) && (object.*set)(static_cast<int32_t>(context.value.GetLong()));
      });
}
