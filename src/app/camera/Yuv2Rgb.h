// I420 to 24-bit RGB with the integer BT.601 studio-range formula. The output is written from
// its end backwards, so that read as a bottom-up bitmap it shows the picture upright and
// mirrored, as a self-view is expected to look. Used on the capture task's thread.
#pragma once

#include <cstdint>

#include "app/camera/RobotCount.h"
#include "app/camera/VideoInterfaces.h"

namespace qtxVideo {

class CYuv2Rgb : public IRobot {
 public:
  // The size is rounded down to even for the conversion; the output holds width x height x 3
  // bytes of the size as given.
  CYuv2Rgb(int width, int height);
  ~CYuv2Rgb() override;

  int QueryInterface(const InterfaceId* id, void** out) override;
  int AddRef() override { return count_.Add(); }
  int Release() override;

  // The source's size is not looked at: it must hold the even size's three planes.
  void Convert(const uint8_t* source, uint64_t sourceSize);
  void SetSize(int width, int height);
  // Writes into buffer (not owned) from now on.
  void AttachBuffer(uint8_t* buffer, uint64_t size);
  static void ConvertPlanes(uint8_t* output, uint64_t outputSize, int width, int height, const uint8_t* y,
                            const uint8_t* u, const uint8_t* v, int yStride, int uStride, int vStride);

  int Width() const { return width_; }
  int Height() const { return height_; }
  const uint8_t* Output() const { return output_; }
  uint64_t OutputSize() const { return outputSize_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t lumaSize_ = 0;
  int32_t chromaSize_ = 0;
  uint8_t* output_ = nullptr;
  uint64_t outputSize_ = 0;
  bool ownsOutput_ = false;
  CRobotCount count_;
};

}  // namespace qtxVideo
