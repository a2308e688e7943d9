// Capture formats of the camera library.

#include "app/camera/VideoFormat.h"

namespace qtxVideo {

// Holds the values of one capture format and copies them out on request, skipping null outputs.
// Sizes and rates are stored as given, with no range check, so zero or negative values reach
// whoever reads them.
CVideoFormat::CVideoFormat(int pixelFormat, int width, int height, float framesPerSecond)
    : width_(width), height_(height), pixelFormat_(pixelFormat), framesPerSecond_(framesPerSecond) {}

// The pointer leads into this object's string and is valid only while a reference to the format is
// held.
int CVideoFormat::GetName(const char32_t** name) {
  if (name) *name = name_.c_str();
  return 0;
}

int CVideoFormat::GetSize(int* width, int* height) {
  if (width) *width = width_;
  if (height) *height = height_;
  return 0;
}

int CVideoFormat::GetPixelFormat(int* code, void** extra) {
  if (code) *code = pixelFormat_;
  if (extra) *extra = extra_;
  return 0;
}

int CVideoFormat::GetParameters(int* first, int* second, int* third) {
  if (first) *first = parameters_[0];
  if (second) *second = parameters_[1];
  if (third) *third = parameters_[2];
  return 0;
}

int CVideoFormat::GetFrameRate(float* framesPerSecond, int* bitRate) {
  if (framesPerSecond) *framesPerSecond = framesPerSecond_;
  if (bitRate) *bitRate = bitRate_;
  return 0;
}

// Changes the format in place, so every holder of this object sees the new size.
int CVideoFormat::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
  return 0;
}

}  // namespace qtxVideo
