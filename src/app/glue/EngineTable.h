// The engine's function table as the glue sees it: application-owned storage of every slot,
// filled by the engine's one named entry, and a typed view generated from the rows of the
// engine's slot list (one member per entry, calling through the slot). Application thread,
// except where a caller says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "app/glue/SoundDevices.h"
#include "engine/core/api_types.h"
#include "engine/core/callback_slots.h"

namespace XWrapperImp {

// The entries that use the sound devices, a device list or a volume: calls that may start
// media (create, ring, accept, take, a transfer's new call, conferences), sounds, playback,
// recordings, volumes, the device list and selections, the driver's reset and the latency
// test. The first of them runs the work waiting for the devices (SoundDevices.h).
constexpr bool UsesSoundDevices(int slot) {
  switch (slot) {
    case 19: case 20: case 21: case 87: case 89: case 93: case 125: case 138: case 377:  // calls
    case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51: case 52:
    case 399: case 400:  // devices
    case 75: case 155: case 165: case 281:  // sounds, recordings, playback, latency test
    case 80: case 81: case 83: case 84: case 257: case 258:  // volumes
    case 111: case 304: case 357: case 359:  // the driver
      return true;
    default:
      return false;
  }
}

// The filler the glue binds with: qtxFillFunctionTable unless a test injects another.
using FunctionTableFiller = qtx_result (*)(qtx_slot* table);

class CEngineTable {
 public:
  // One typed caller per entry: Engine().RegisterUser(user) calls slot 13 as
  // qtx_result(qtx_id). An empty slot is a programming error of the binding.
#define QTX_SLOT(slot, version, name, state, check, ret, params)                         \
  using name##Fn = ret params;                                                          \
  static constexpr int k##name = slot;                                                  \
  template <typename... A>                                                              \
  ret name(A&&... a) const {                                                            \
    if constexpr (UsesSoundDevices(slot)) SoundDevicesInUse();                          \
    return reinterpret_cast<name##Fn*>(slots_[slot])(std::forward<A>(a)...);            \
  }
#define QTX_STUB(slot, version, kind)
#define QTX_SAME(slot, version, name)
#include "engine/api/slot_list.h"
#undef QTX_SLOT
#undef QTX_STUB
#undef QTX_SAME

  // Slots without a row of their own (stubs and second slots of an entry), called with the
  // signature the caller gives.
  template <typename Fn, typename... A>
  auto CallAt(int slot, A&&... a) const {
    return reinterpret_cast<Fn*>(slots_[slot])(std::forward<A>(a)...);
  }

  qtx_slot* Slots() { return slots_; }
  const qtx_slot* Slots() const { return slots_; }
  qtx_slot At(int slot) const { return slot >= 0 && slot < qtx::kFunctionTableSlots ? slots_[slot] : nullptr; }
  // Empties every slot and writes the interface version into slot 0.
  void Reset(int32_t version);

 private:
  qtx_slot slots_[qtx::kFunctionTableSlots] = {};
};

// The process's one function table.
CEngineTable& Engine();

}  // namespace XWrapperImp
