// A capture format of the camera library: size, pixel format, frame rate and bit rate. The
// library's own formats (CreateFormat) have no name, no extra value and a bit rate of 0.
#pragma once

#include <string>

#include "app/camera/RobotCount.h"
#include "app/camera/VideoInterfaces.h"

namespace qtxVideo {

class CVideoFormat : public IVideoFormatInfo {
 public:
  CVideoFormat(int pixelFormat, int width, int height, float framesPerSecond);

  int GetName(const char32_t** name) override;
  int GetSize(int* width, int* height) override;
  int GetPixelFormat(int* code, void** extra) override;
  int GetParameters(int* first, int* second, int* third) override;
  int GetFrameRate(float* framesPerSecond, int* bitRate) override;
  int SetSize(int width, int height) override;

 private:
  std::u32string name_;
  int32_t width_;
  int32_t height_;
  int32_t pixelFormat_;
  void* extra_ = nullptr;  // handed through unchanged
  int32_t parameters_[3] = {0, 0, 0};
  float framesPerSecond_;
  int32_t bitRate_ = 0;
};

class CVideoFormatImpl final : public TRobotImpl<CVideoFormat, IVideoFormatInfo, kIVideoFormatInfo> {
 public:
  using TRobotImpl::TRobotImpl;
};

}  // namespace qtxVideo
