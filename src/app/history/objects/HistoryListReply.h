// The "itemAt" and "visit" rules every history list shares: two arguments (a LONG index and
// a SCRIPTOBJECT callback) or the check's code and no callback; the index is the low 32 bits
// of the LONG, read unsigned; the callback gets the code first, before the method returns,
// and the method answers the same code. Application thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/framework/APIClass.h"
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
