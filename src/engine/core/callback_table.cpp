// Callback-table slot versions and default filling (callback_table.h).
#include "engine/core/callback_table.h"

namespace qtx {
namespace {

// Ranges of slots by the version from which they exist; every slot 1 .. 154 is in exactly
// one range. Versions 2, 26 and 33 add no slot.
struct SlotRange {
  int first;
  int last;
  int version;
};

constexpr SlotRange kSlotRanges[] = {
    {1, 49, 1},     {50, 50, 36},   {51, 67, 1},    {68, 68, 3},    {69, 69, 4},
    {70, 72, 5},    {73, 73, 6},    {74, 74, 7},    {75, 75, 8},    {76, 76, 9},
    {77, 80, 10},   {81, 81, 11},   {82, 82, 12},   {83, 85, 13},   {86, 86, 14},
    {87, 88, 15},   {89, 89, 16},   {90, 94, 17},   {95, 95, 18},   {96, 96, 19},
    {97, 97, 20},   {98, 100, 21},  {101, 101, 22}, {102, 102, 23}, {103, 104, 24},
    {105, 105, 25}, {106, 106, 27}, {107, 107, 28}, {108, 130, 29}, {131, 131, 30},
    {132, 133, 31}, {134, 134, 32}, {135, 135, 34}, {136, 136, 35}, {137, 140, 36},
    {141, 141, 37}, {142, 142, 38}, {143, 143, 39}, {144, 144, 40}, {145, 145, 41},
    {146, 148, 42}, {149, 151, 43}, {152, 154, 44},
};

void NoOpCallback() {}

}  // namespace

int CallbackSlotVersion(int slot) {
  for (const SlotRange& r : kSlotRanges) {
    if (slot >= r.first && slot <= r.last) return r.version;
  }
  return 0;
}

qtx_slot DefaultCallback() { return &NoOpCallback; }

void FillCallbackDefaults(qtx_slot* table) {
  if (table == nullptr) return;
  const int32_t version = ReadTableVersion(table);
  if (version < 1) return;
  for (const SlotRange& r : kSlotRanges) {
    if (r.version > version) continue;
    for (int slot = r.first; slot <= r.last; ++slot) table[slot] = &NoOpCallback;
  }
}

}  // namespace qtx
