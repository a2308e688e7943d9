// One camera of the enumeration: its name and sizes, its (always empty) format list and the
// capture control that holds its capture format and opens or closes it through the platform.
// One reference count for the whole object, whichever part is held.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/camera/RobotCount.h"
#include "app/camera/VideoInterfaces.h"

namespace qtxVideo {

class CVideoCaptureDevice : public IVideoCaptureInfo {
 public:
  CVideoCaptureDevice(int index, std::u32string name);
  int GetName(const char32_t** name) override;
  int GetResolutionCount() override;
  int GetResolution(int index, int* width, int* height) override;
  void AddResolution(int width, int height) { resolutions_.emplace_back(width, height); }

 protected:
  int deviceIndex_;  // the platform device index
  std::u32string name_;
  std::vector<std::pair<int32_t, int32_t>> resolutions_;  // in the platform's order, repeats kept
};

class CVideoFormatEnum : public IVideoFormatEnum {
 public:
  explicit CVideoFormatEnum(int index) : formatIndex_(index) {}
  ~CVideoFormatEnum() override;
  int Refresh() override { return 0; }
  int Clear() override;
  int GetCount() override { return static_cast<int>(formats_.size()); }
  int GetFormat(int index, IVideoFormatInfo** out) override;
  int FindFormat(int pixelFormat, int width, int height, IVideoFormatInfo** out, float framesPerSecond) override;

 protected:
  int formatIndex_;
  std::vector<IVideoFormatInfo*> formats_;  // one reference each
};

class CVideoCaptureControl : public IVideoCaptureControl {
 public:
  explicit CVideoCaptureControl(int index) : controlIndex_(index) {}
  ~CVideoCaptureControl() override;
  int Start() override;
  int Stop() override;
  int CreateFormat(int pixelFormat, int width, int height, float framesPerSecond) override;
  int SetFormat(IVideoFormatInfo* format) override;
  int GetFormat(IVideoFormatInfo** out) override;
  int GetIndex(int* index) override;

 protected:
  IVideoFormatInfo* format_ = nullptr;  // one reference, null at first
  int32_t controlIndex_;
};

class CVideoCaptureDeviceImpl : public CVideoCaptureDevice, public CVideoFormatEnum, public CVideoCaptureControl {
 public:
  CVideoCaptureDeviceImpl(int index, std::u32string name);
  int QueryInterface(const InterfaceId* id, void** out) override;
  int AddRef() override { return count_.Add(); }
  int Release() override;

 private:
  CRobotCount count_;
};

}  // namespace qtxVideo
