// The engine function table's filler and its two stub entries. The host calls
// qtxFillFunctionTable once when it binds the engine (any thread, before other entries).
#include "engine/api/slot_table.h"

#include <mutex>

#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/api/entry_headers.h"
#include "engine/core/result_codes.h"

namespace qtx::api {

const std::vector<SlotRow>& SlotRows() {
  static const std::vector<SlotRow> rows = {
#define QTX_SLOT(slot, version, name, state, check, ret, params) \
  {slot, version, reinterpret_cast<qtx_slot>(&qtx##name)},
#define QTX_STUB(slot, version, kind) {slot, version, QTX_STUB_##kind},
#define QTX_STUB_NS reinterpret_cast<qtx_slot>(&qtxNotSupported)
#define QTX_STUB_NOP reinterpret_cast<qtx_slot>(&qtxNoOperation)
#define QTX_SAME(slot, version, name) {slot, version, reinterpret_cast<qtx_slot>(&qtx##name)},
#include "engine/api/slot_list.h"
#undef QTX_SLOT
#undef QTX_STUB
#undef QTX_SAME
  };
  return rows;
}

}  // namespace qtx::api

extern "C" qtx_result qtxNotSupported(void) { return qtx::kApiNotSupported; }

extern "C" qtx_result qtxNoOperation(void) { return qtx::kApiSuccess; }

extern "C" qtx_result qtxFillFunctionTable(qtx_slot* table) {
  if (table == nullptr) return qtx::kApiBadArgument;
  // Binding the table is the host's first step, so the managers of later subsystems are
  // registered here, before any qtxInitCallManager can run.
  static std::once_flag registered;
  std::call_once(registered, [] { qtx::api::RegisterBuiltInComponents(); });

  const int32_t version = qtx::ReadTableVersion(table);
  if (version < 1) return qtx::kApiSuccess;
  const int32_t upTo = version > qtx::kFunctionTableVersion ? qtx::kFunctionTableVersion : version;
  // Stored version by version (not in slot order): a slot exists from its version on, and
  // a slot of a later version keeps whatever the host put there.
  const auto& rows = qtx::api::SlotRows();
  for (int32_t v = 1; v <= upTo; ++v) {
    for (const auto& row : rows) {
      if (row.version == v) table[row.slot] = row.entry;
    }
  }
  return qtx::kApiSuccess;
}
