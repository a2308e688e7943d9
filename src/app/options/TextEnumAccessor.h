// The API accessor of a text-enum member shown as its number: a read gives the number; a
// write sets the number with its table text (empty for a number outside the table) and
// marks the member modified, also when the number is unchanged. Application thread.
#pragma once

#include "app/framework/APIClass.h"

template <class C, class P>
IAccessorBase* NewTextEnumNumberAccessor(P C::*member) {
  return new CAccessorCustom<C>(
      [member](C& object, TAPIGetterContext& context) {
        context.result = (object.*member).ToVariant();
        return true;
      },
      [member](C& object, TAPISetterContext& context) {
        const P value(context.value);
        object.*member = value.GetValue();
        if (!(object.*member).IsModified()) (object.*member).SetModified(true);
        return true;
      });
}
