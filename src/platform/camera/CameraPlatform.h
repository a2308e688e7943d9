// What the camera library asks of the platform's one camera object: the device table, opening
// one camera at a time and the frame slot holding its newest planar I420 frame. The program
// uses V4l2Camera; the tests give the library objects of their own.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct CameraSize {
  int width = 0;
  int height = 0;
  bool operator==(const CameraSize&) const = default;
};

// The requested capture format as the camera library holds it; each call answers 0 or an
// error code of the library's.
class CameraFormatSource {
 public:
  virtual int GetSize(int* width, int* height) = 0;
  virtual int GetFrameRate(float* framesPerSecond) = 0;

 protected:
  ~CameraFormatSource() = default;
};

class CameraPlatform {
 public:
  virtual ~CameraPlatform() = default;

  // Application thread: the device table, indices 0, 1, 2, ... in table order.
  virtual void RefreshDevices() = 0;
  virtual uint64_t GetVideoDeviceCount() = 0;
  // Always 0; *name is a zero-terminated UTF-32 text valid until the next refresh, null when
  // the index is not in the table.
  virtual int GetVideoDeviceNameFromIndex(uint64_t index, const char32_t** name) = 0;
  virtual std::vector<CameraSize> GetVideoDeviceResolutionsFromIndex(uint64_t index) = 0;

  // Application thread (under the capture task's lock): 0, or -8 one is open, -12 no format,
  // -1 the size unreadable, -4 the device does not open, -13 no frame buffer, -6 no planar
  // 4:2:0 format at all. Close: 0 or -10 when none is open.
  virtual int OpenDevice(uint64_t index, CameraFormatSource* format) = 0;
  virtual int CloseDevice(uint64_t index) = 0;

  // The capture task's thread. At most one camera is open, so the index is not looked at.
  virtual bool IsFrameAvailable(uint64_t index) = 0;
  virtual void GetFrameParams(uint64_t index, uint64_t* length, uint64_t* width, uint64_t* height) = 0;
  // 0 with the frame copied and *size its length, or -13 when *size is below the length.
  virtual int GetFrame(uint64_t index, uint8_t* buffer, uint64_t* size) = 0;
};

}  // namespace platform
