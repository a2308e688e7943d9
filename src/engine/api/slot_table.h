// The rows of the function table as data (slot, version, entry), for the filler and for
// tools that list the table. Any thread, read-only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/api_types.h"

namespace qtx::api {

struct SlotRow {
  int16_t slot;      // 1 .. 434
  int16_t version;   // interface version from which the slot exists
  qtx_slot entry;    // the entry stored there
};

const std::vector<SlotRow>& SlotRows();

}  // namespace qtx::api
