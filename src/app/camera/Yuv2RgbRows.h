// The row loops behind CYuv2Rgb: the plain per-pixel form of the integer BT.601 formula, and an
// SSSE3 form that gives the same bytes sixteen pixels at a time on processors that have it.
// Both write the even grid's pixels from outputEnd backwards (blue, green, red each).
#pragma once

#include <cstdint>

namespace qtxVideo::yuv2rgb {

// width and height are even and greater than 0; the output holds width x height x 3 bytes
// before outputEnd.
using RowsFunction = void (*)(uint8_t* outputEnd, int width, int height, const uint8_t* y, const uint8_t* u,
                              const uint8_t* v, int yStride, int uStride, int vStride);

void ConvertRowsPlain(uint8_t* outputEnd, int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                      int yStride, int uStride, int vStride);

// The fastest form this processor runs, chosen once.
RowsFunction FastestRows();

}  // namespace qtxVideo::yuv2rgb
