// G.711 A-law and mu-law companding (ITU-T G.711), one sample at a time.
// Used by the G.711 encoders and decoders; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtx::g711 {

uint8_t LinearToAlaw(int16_t pcm);
int16_t AlawToLinear(uint8_t code);
uint8_t LinearToUlaw(int16_t pcm);
int16_t UlawToLinear(uint8_t code);

// Whole buffers; out must hold n elements.
void EncodeAlaw(const int16_t* in, size_t n, uint8_t* out);
void DecodeAlaw(const uint8_t* in, size_t n, int16_t* out);
void EncodeUlaw(const int16_t* in, size_t n, uint8_t* out);
void DecodeUlaw(const uint8_t* in, size_t n, int16_t* out);

}  // namespace qtx::g711
