// Captured pictures of the host turned into the planar 4:2:0 (I420) layout the video
// encoders take: the Y plane of width x height bytes, then the U and V planes of
// (width / 2) x (height / 2) bytes each, rows packed. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qtx {

// The pixel formats the host may hand over with a frame.
enum VideoPixelFormat : int {
  kPixelI420 = 0,      // already planar 4:2:0
  kPixelBytesABGR = 1, // 4 bytes a pixel: A, B, G, R in memory order
  kPixelBytesRGBA = 2, // 4 bytes a pixel: R, G, B, A in memory order
};

// Size in bytes of one I420 picture of that size.
size_t I420FrameSize(int width, int height);

// Converts a picture of 4-byte pixels (rows of width x 4 bytes, top row first) with the
// BT.601 studio-range matrix into `out` (resized to I420FrameSize). false, `out` untouched,
// for a format other than 1 and 2, a null frame, a width or height that is not a positive
// even number up to 16384 (the chroma planes take one sample per 2x2 pixels), or a frame
// shorter than width x height x 4 bytes.
bool ConvertToI420(const uint8_t* frame, size_t length, int width, int height, int format, std::vector<uint8_t>& out);

}  // namespace qtx
