// AMR-WB bit-order tables for the reference coder's serial format: the speech modes 0-8 and the
// SID (mode 9). Read-only data, safe from any thread.
#pragma once

#include <cstdint>

namespace qtx {

// Speech modes that the serial format carries (0-8); the SID is mode 9 after them.
constexpr int kAmrWbSerialModes = 9;
constexpr int kAmrWbSidMode = 9;

// Serial bits of a mode (0-9); 0 outside.
int AmrWbSerialBits(int mode);

// For mode 0-9, AmrWbSerialBits(mode) entries: entry j is the serial bit that becomes storage
// bit j. Null outside.
const uint16_t* AmrWbBitOrder(int mode);

}  // namespace qtx
