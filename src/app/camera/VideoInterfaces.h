// The camera capture library's interfaces. Every object answers QueryInterface with a 32-bit
// interface id, counts its references with a plain integer (every AddRef and Release happens
// on the application thread) and reports failures as negative numbers.
#pragma once

#include <cstdint>

namespace qtxVideo {

using InterfaceId = uint32_t;
inline constexpr InterfaceId kIRobot = 0;
inline constexpr InterfaceId kIVideoControl = 1;
inline constexpr InterfaceId kIVideoCapture = 2;
inline constexpr InterfaceId kIVideoCaptureInfo = 3;
inline constexpr InterfaceId kIVideoCaptureControl = 4;
inline constexpr InterfaceId kIVideoFormatEnum = 5;
inline constexpr InterfaceId kIVideoFormatInfo = 6;
inline constexpr InterfaceId kIVideoTask = 7;
inline constexpr InterfaceId kIFrameHandler = 9;

// Pixel format codes: I420 is called "IYUV" in the application's log.
inline constexpr int kPixelRgb24 = 0;
inline constexpr int kPixelI420 = 2;

class IRobot {
 public:
  virtual ~IRobot() = default;
  // 0 with *out set and a reference added; -2, *out untouched, for an id not implemented.
  virtual int QueryInterface(const InterfaceId* id, void** out) = 0;
  virtual int AddRef() = 0;
  virtual int Release() = 0;
};

class IVideoCapture;
class IVideoTask;
class IVideoFormatInfo;

class IVideoControl : public IRobot {
 public:
  virtual int CreateCapture(IVideoCapture** out) = 0;
  virtual int CreateTask(IVideoTask** out) = 0;
  virtual int Reserved3() = 0;
  virtual int Reserved4() = 0;
};

class IVideoCaptureInfo : public IRobot {
 public:
  virtual int GetName(const char32_t** name) = 0;
  virtual int GetResolutionCount() = 0;
  virtual int GetResolution(int index, int* width, int* height) = 0;
};

class IVideoFormatEnum : public IRobot {
 public:
  virtual int Refresh() = 0;
  virtual int Clear() = 0;
  virtual int GetCount() = 0;
  virtual int GetFormat(int index, IVideoFormatInfo** out) = 0;
  // pixelFormat -1 matches any; a frame rate above the float epsilon must match as well.
  virtual int FindFormat(int pixelFormat, int width, int height, IVideoFormatInfo** out, float framesPerSecond) = 0;
};

class IVideoCaptureControl : public IRobot {
 public:
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual int CreateFormat(int pixelFormat, int width, int height, float framesPerSecond) = 0;
  virtual int SetFormat(IVideoFormatInfo* format) = 0;
  virtual int GetFormat(IVideoFormatInfo** out) = 0;
  virtual int GetIndex(int* index) = 0;
};

class IVideoCapture : public IRobot {
 public:
  virtual int Refresh() = 0;
  virtual int Clear() = 0;
  virtual int GetCount() = 0;
  virtual int GetDeviceInfo(int index, IVideoCaptureInfo** out) = 0;
  virtual int GetFormatEnum(int index, IVideoFormatEnum** out) = 0;
  virtual int GetCaptureControl(int index, IVideoCaptureControl** out) = 0;
};

// Every output may be null and is then skipped.
class IVideoFormatInfo : public IRobot {
 public:
  virtual int GetName(const char32_t** name) = 0;
  virtual int GetSize(int* width, int* height) = 0;
  virtual int GetPixelFormat(int* code, void** extra) = 0;
  virtual int GetParameters(int* first, int* second, int* third) = 0;
  virtual int GetFrameRate(float* framesPerSecond, int* bitRate) = 0;
  virtual int SetSize(int width, int height) = 0;
};

// Implemented by the application; called on the capture task's thread with its lock held.
class IFrameHandler : public IRobot {
 public:
  virtual int OnFrame(const uint8_t* data, uint64_t size) = 0;
  virtual int OnRgbFrame(int width, int height, const uint8_t* data, uint64_t size) = 0;
  // 0 when the handler wants raw frames of that pixel format.
  virtual int AcceptsFormat(int pixelFormat) = 0;
};

class IVideoTask : public IRobot {
 public:
  virtual int Initialize() = 0;
  virtual int Shutdown() = 0;
  virtual int AddCapture(IVideoCaptureControl* control) = 0;
  virtual int RemoveCapture(IVideoCaptureControl* control) = 0;
  virtual int AddFrameHandler(IVideoCaptureControl* control, IFrameHandler* handler) = 0;
  virtual int RemoveFrameHandler(IFrameHandler* handler) = 0;
  virtual int Reserved7() = 0;
  virtual int Reserved8() = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;
};

}  // namespace qtxVideo
