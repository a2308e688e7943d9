// The accessor of a secret held by a contact service kind (an OAuth token, a password): every
// provider reads it as the empty text and no provider can write it, whatever the kind holds.
#pragma once

#include "app/framework/APIClass.h"

template <class Kind>
IAccessorBase* NewHiddenAccessor() {
  return new CAccessorCustom<Kind>(
      [](Kind&, TAPIGetterContext& ctx) {
        ctx.result = CVariant(std::u16string());
        return true;
      },
      nullptr);
}
