// Callback-table slot versions and default filling (callback_table.h).
#include "engine/core/callback_table.h"

#include "engine/core/callback_slots.h"

namespace qtx {
namespace {

void NoOpCallback() {}

}  // namespace

int CallbackSlotVersion(int slot) { return CallbackSlotVersionOf(slot); }

qtx_slot DefaultCallback() { return &NoOpCallback; }

// Versions 2, 26 and 33 add no slot; a slot of a later version than the table's is left alone.
void FillCallbackDefaults(qtx_slot* table) {
  if (table == nullptr) return;
  const int32_t version = ReadTableVersion(table);
  if (version < 1) return;
  for (int slot = 1; slot < kCallbackTableSlots; ++slot) {
    if (CallbackSlotVersionOf(slot) <= version) table[slot] = &NoOpCallback;
  }
}

}  // namespace qtx
