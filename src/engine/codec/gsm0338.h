// GSM 7-bit default alphabet (3GPP TS 23.038) conversions, one character at a time, on
// unpacked septets. Used by the SMS layer; stateless, any thread.
#pragma once

#include <cstdint>

namespace qtx::GSM0338 {

// Code point -> septet(s). length: in the room at out, out the bytes the character takes
// (0 when it cannot be sent). selector must be 0. Returns 0 or -2.
int32_t UnicodeToGSM8(int32_t code_point, uint8_t* out, int32_t* length, int32_t selector);

// Septet(s) -> code point. length: in the bytes available, out the bytes consumed (see the
// failure rules in the implementation). out may be null. Returns 0 or -2.
int32_t GSM8ToUnicode(const uint8_t* in, int32_t* length, int32_t* code_point, int32_t selector);

}  // namespace qtx::GSM0338
