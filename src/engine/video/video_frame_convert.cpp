// Conversion of the host's 4-byte pixels to I420 (video_frame_convert.h), on libyuv.
#include "engine/video/video_frame_convert.h"

#include <libyuv/convert.h>

namespace qtx {

namespace {

// Larger pictures than any capture device gives; keeps width x height x 4 far from overflow.
constexpr int kMaxSide = 16384;

bool UsableSide(int side) { return side > 0 && side <= kMaxSide && side % 2 == 0; }

}  // namespace

size_t I420FrameSize(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

bool ConvertToI420(const uint8_t* frame, size_t length, int width, int height, int format, std::vector<uint8_t>& out) {
  if (format != kPixelBytesABGR && format != kPixelBytesRGBA) return false;
  if (frame == nullptr || !UsableSide(width) || !UsableSide(height)) return false;
  // Reading width x height pixels from a shorter buffer would run past the host's memory.
  if (length < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return false;

  std::vector<uint8_t> picture(I420FrameSize(width, height));
  const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* y = picture.data();
  uint8_t* u = y + lumaSize;
  uint8_t* v = u + lumaSize / 4;
  const int chromaStride = width / 2;
  // libyuv names formats by the 32-bit word on a little-endian machine: its "RGBA" holds
  // A, B, G, R in memory, its "ABGR" R, G, B, A.
  const int result =
      format == kPixelBytesABGR
          ? libyuv::RGBAToI420(frame, width * 4, y, width, u, chromaStride, v, chromaStride, width, height)
          : libyuv::ABGRToI420(frame, width * 4, y, width, u, chromaStride, v, chromaStride, width, height);
  if (result != 0) return false;
  out = std::move(picture);
  return true;
}

}  // namespace qtx
