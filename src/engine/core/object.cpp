// Base interface queries of the object model; see object.h.
#include "engine/core/object.h"

#include "engine/core/result_codes.h"

namespace qtx {

int BaseObject::QueryInterface(int id, void** out) {
  if (id != kObjectInterfaceId || out == nullptr) return static_cast<int>(kApiFailure);
  *out = static_cast<Object*>(this);
  AddRef();
  return 0;
}

int StaticBaseObject::QueryInterface(int id, void** out) {
  if (id != kObjectInterfaceId || out == nullptr) return static_cast<int>(kApiFailure);
  *out = static_cast<Object*>(this);
  return 0;
}

}  // namespace qtx
