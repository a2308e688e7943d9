// Prototypes of every entry of the engine function table, generated from slot_list.h, and
// the one function the host calls by name. Used by the table's files and by tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {

// Fills the slots that exist at the interface version the host wrote into slot 0.
// -1 for a null table, otherwise 0 (nothing written for a version below 1).
qtx_result qtxFillFunctionTable(qtx_slot* table);

// Stand-ins of slots whose operations this engine does not offer: -6 and 0.
qtx_result qtxNotSupported(void);
qtx_result qtxNoOperation(void);

#define QTX_SLOT(slot, version, name, state, check, ret, params) ret qtx##name params;
#define QTX_STUB(slot, version, kind)
#define QTX_SAME(slot, version, name)
#include "engine/api/slot_list.h"
#undef QTX_SLOT
#undef QTX_STUB
#undef QTX_SAME

}  // extern "C"
