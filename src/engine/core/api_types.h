// Plain C types of the engine's host interface: results, handles and the two slot tables.
// Shared by the entries (src/engine/api, src/engine/core) and the events that call the
// callback table. Any thread.
#pragma once

#include <cstdint>
#include <cstring>

extern "C" {
// Every entry answers a signed integer of pointer width; small negative codes sign-extend.
typedef intptr_t qtx_result;
// User, call, conference, chat, file-transfer, fetch, message, contact and timer ids.
typedef uint64_t qtx_id;
// One pointer-sized slot of the function table or the callback table. Slot 0 of both
// tables holds the table version as an int32 in its first four bytes.
typedef void (*qtx_slot)(void);
// Host function run by a custom event, with the host's pointer.
typedef void (*qtx_custom_fn)(void* user);
// Host wake-up hook: the event queue turned non-empty.
typedef void (*qtx_wake_fn)(void* context);
// Audio device selection of one device kind (input, output, ring), passed by value.
typedef struct qtx_audio_device_state {
  int32_t followDefault;
  int32_t device;
  int32_t systemDefault;
} qtx_audio_device_state;

// Slot 146's records, and the argument of qtxSetUserBroadSoftFeatureKeyValue: one feature key
// of the account's line as the server's feature synchronisation knows it. The text points
// into the event (or the caller's record) and lives during the call.
typedef struct qtx_feature_key {
  int32_t feature;         // 0 do not disturb, 1 call forwarding
  int32_t enabled;         // do not disturb on, or forwarding active
  int32_t forwardingType;  // forwarding only: 0 immediate, 1 when busy, 2 on no answer
  const char* forwardTo;   // forwarding only: the number; may be null
} qtx_feature_key;
}

namespace qtx {

constexpr int kFunctionTableSlots = 435;     // 0 .. 434
constexpr int kFunctionTableVersion = 101;   // highest interface version the filler knows
constexpr int kCallbackTableSlots = 155;     // 0 .. 154
constexpr int kCallbackTableVersion = 44;

// All bits set: "no id".
constexpr qtx_id kNoId = ~qtx_id{0};

// Slot 0 carries the version in its first four bytes; the rest of the slot is left alone.
inline int32_t ReadTableVersion(const qtx_slot* table) {
  int32_t v = 0;
  std::memcpy(&v, static_cast<const void*>(table), sizeof v);
  return v;
}

inline void WriteTableVersion(qtx_slot* table, int32_t version) {
  std::memcpy(static_cast<void*>(table), &version, sizeof version);
}

}  // namespace qtx
