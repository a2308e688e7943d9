// The I420 to RGB24 converter.

#include "app/camera/Yuv2Rgb.h"

#include "app/camera/Yuv2RgbRows.h"

namespace qtxVideo {

// Converts I420 pictures to RGB24 in a buffer that is its own or attached by the caller. The size
// as given fixes the output size, while SetSize rounds down to the even grid that Convert works
// on: 5 x 3 gives 45 output bytes but converts 4 x 2, with 8 luma bytes and 2 per chroma plane.
CYuv2Rgb::CYuv2Rgb(int width, int height) {
  SetSize(width, height);
  const int64_t size = static_cast<int64_t>(width) * height * 3;
  outputSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  output_ = new uint8_t[outputSize_ > 0 ? outputSize_ : 1];
  ownsOutput_ = true;
}

CYuv2Rgb::~CYuv2Rgb() {
  if (ownsOutput_) delete[] output_;
}

int CYuv2Rgb::QueryInterface(const InterfaceId* id, void** out) {
  if (id == nullptr || out == nullptr || *id != kIRobot) return -2;
  *out = static_cast<IRobot*>(this);
  AddRef();
  return 0;
}

int CYuv2Rgb::Release() {
  if (count_.Drop()) delete this;
  return 0;
}

// Clearing the lowest bit makes 481 into 480. The output buffer is not resized; Convert does
// nothing if it is too small for the new grid.
void CYuv2Rgb::SetSize(int width, int height) {
  width_ = width & ~1;
  height_ = height & ~1;
  lumaSize_ = width_ * height_;
  chromaSize_ = lumaSize_ / 4;
}

void CYuv2Rgb::Convert(const uint8_t* source, uint64_t) {
  // Never past the output's start: an attached buffer may be smaller than the even grid.
  if (width_ <= 0 || height_ <= 0 || source == nullptr || outputSize_ < static_cast<uint64_t>(lumaSize_) * 3) return;
  // The planes lie back to back: at 640 x 480, U starts at byte 307200 and V at 384000. The first
  // argument is the end of the output, since rows are written backwards.
  yuv2rgb::FastestRows()(output_ + outputSize_, width_, height_, source, source + lumaSize_,
                         source + lumaSize_ + chromaSize_, width_, width_ / 2, width_ / 2);
}

// Frees the converter's own buffer; one attached earlier stays with its owner.
void CYuv2Rgb::AttachBuffer(uint8_t* buffer, uint64_t size) {
  if (ownsOutput_) delete[] output_;
  output_ = buffer;
  outputSize_ = size;
  ownsOutput_ = false;
}

void CYuv2Rgb::ConvertPlanes(uint8_t* output, uint64_t outputSize, int width, int height, const uint8_t* y,
                             const uint8_t* u, const uint8_t* v, int yStride, int uStride, int vStride) {
  const int w = width & ~1;
  const int h = height & ~1;
  // The cast comes first so that the product is computed in 64 bits.
  if (w <= 0 || h <= 0 || output == nullptr || outputSize < static_cast<uint64_t>(w) * h * 3) return;
  yuv2rgb::FastestRows()(output + outputSize, w, h, y, u, v, yStride, uStride, vStride);
}

}  // namespace qtxVideo
