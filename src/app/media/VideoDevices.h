// The cameras as the user interface lists them: CVideoDevices (the list, filled by the video
// controller on every enumeration), CVideoDevice (a name and its resolutions) and the
// resolution list and entries. They hold what the controller found and act on no camera.
// Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"

class TAPIMethodContext;

class CVideoDeviceResolution : public CAPIObject, public TRefCount {
 public:
  CVideoDeviceResolution(int32_t width, int32_t height);
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }

 private:
  int32_t width_;
  int32_t height_;
};

class CVideoDeviceResolutions : public TRefCountPtrVector<CVideoDeviceResolution>, public CAPIObject, public TRefCount {
 public:
  CVideoDeviceResolutions();
  void APIItemAt(TAPIMethodContext& context);
};

class CVideoDevice : public CAPIObject, public TRefCount {
 public:
  explicit CVideoDevice(std::u16string name);
  const std::u16string& GetName() const { return name_; }
  CVideoDeviceResolutions* GetResolutions() const { return resolutions_.Get(); }
  // Keeps one entry per distinct size, in the order of first appearance.
  void AddResolution(int32_t width, int32_t height);

 private:
  std::u16string name_;
  TRefCountPtr<CVideoDeviceResolutions> resolutions_;
};

class CVideoDevices : public CAPIObject, public TRefCount, public TRefCountPtrVector<CVideoDevice> {
 public:
  CVideoDevices();
  void APIItemAt(TAPIMethodContext& context);
};

CAPIClass* GetVideoDeviceResolutionClass(uint64_t typeKey);
CAPIClass* GetVideoDeviceResolutionsClass(uint64_t typeKey);
CAPIClass* GetVideoDeviceClass(uint64_t typeKey);
CAPIClass* GetVideoDevicesClass(uint64_t typeKey);
