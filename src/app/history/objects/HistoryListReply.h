// The "itemAt" and "visit" rules every history list shares: two arguments (a LONG index and
// a SCRIPTOBJECT callback) or the check's code and no callback; the index is the low 32 bits
// of the LONG, read unsigned; the callback gets the code first, before the method returns,
// and the method answers the same code. Application thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/framework/APIClass.h"
#include "app/framework/APIObject.h"
#include "app/framework/Variant.h"

// fetch fills answer (code first) for the index and returns the code.
void AnswerHistoryItemAt(TAPIMethodContext& context,
                         const std::function<int(uint32_t index, std::vector<CVariant>& answer)>& fetch);

// The item codes of the lists.
enum eHistoryItemCode_tag : int {
  eHistoryItemFound = 0,
  eHistoryItemNotGiven = 1,
  eHistoryItemOutOfRange = 12,
};

// The class of a history list C: "count" (C::GetCount, SIZE), its item method, and the three
// methods of every API object.
template <class C>
std::unique_ptr<CAPIClass> MakeHistoryListClass(uint64_t typeKey, const char16_t* method,
                                                void (C::*call)(TAPIMethodContext&)) {
  auto c = std::make_unique<CAPIClass>(typeKey);
  c->AddProperty(u"count", NewReadOnlyAccessor<C>([](C& list) { return CVariant::FromSize(list.GetCount()); }));
  c->AddMethod(method, new CMethod<C>(call), {IndexAt(0)});
  AddCommonMethods<C>(c.get());
  return c;
}
