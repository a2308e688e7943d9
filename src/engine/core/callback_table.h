// The application callback table: its slot versions, the no-op default and the filling by
// version. The host owns the table (allocated by qtxCreateCallbackTable or by itself); the
// engine's events call its slots on the host's polling thread.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

namespace qtx {

// Interface version from which callback slot `slot` (1 .. 154) exists; 0 for slot 0 and
// out-of-range slots.
int CallbackSlotVersion(int slot);

// The callback every slot starts with: ignores its arguments and returns.
qtx_slot DefaultCallback();

// Stores the default into every slot that exists at the version in slot 0 (nothing for a
// null table or a version below 1). Slots of later versions are left untouched.
void FillCallbackDefaults(qtx_slot* table);

}  // namespace qtx
