// The device enumerator.

#include "app/camera/VideoCapture.h"

#include "app/camera/VideoCaptureDevice.h"
#include "app/camera/VideoLibrary.h"

namespace qtxVideo {

// Builds the device list from the platform and hands out three views of each device: its info, its
// format list and its capture control. Refresh adds one entry per named platform device, and the
// getters reach the same object through At, so all three views share one reference count. The list
// holds one reference per device and each successful getter adds one for its caller, so a view
// fetched earlier outlives Clear and the enumerator itself.
CVideoCapture::~CVideoCapture() { Clear(); }

int CVideoCapture::Refresh() {
  platform::CameraPlatform& camera = PlatformCamera();
  camera.RefreshDevices();
  for (uint64_t i = 0; i < camera.GetVideoDeviceCount(); ++i) {
    const char32_t* name = nullptr;
    // A skipped device leaves no gap in the list: with platform devices 0, 1 and 2 and no name for
    // 1, positions 0 and 1 hold platform indexes 0 and 2.
    if (camera.GetVideoDeviceNameFromIndex(i, &name) != 0 || name == nullptr) continue;
    auto* device = new CVideoCaptureDeviceImpl(static_cast<int>(i), name);
    for (const platform::CameraSize& size : camera.GetVideoDeviceResolutionsFromIndex(i))
      device->AddResolution(size.width, size.height);
    device->AddRef();
    devices_.push_back(device);
  }
  return 0;
}

int CVideoCapture::Clear() {
  for (CVideoCaptureDeviceImpl* device : devices_) device->Release();
  devices_.clear();
  return 0;
}

// Lends the pointer without adding a reference. The sign is tested before the cast, which would
// turn -1 into a huge index.
CVideoCaptureDeviceImpl* CVideoCapture::At(int index) const {
  return index < 0 || static_cast<size_t>(index) >= devices_.size() ? nullptr : devices_[static_cast<size_t>(index)];
}

// The index is checked first, so a bad index gives -3 even when out is null.
int CVideoCapture::GetDeviceInfo(int index, IVideoCaptureInfo** out) {
  CVideoCaptureDeviceImpl* device = At(index);
  if (device == nullptr) return -3;
  if (out == nullptr) return -1;
  device->AddRef();
  *out = device;
  return 0;
}

int CVideoCapture::GetFormatEnum(int index, IVideoFormatEnum** out) {
  CVideoCaptureDeviceImpl* device = At(index);
  if (device == nullptr) return -3;
  if (out == nullptr) return -1;
  device->AddRef();
  *out = device;
  return 0;
}

int CVideoCapture::GetCaptureControl(int index, IVideoCaptureControl** out) {
  CVideoCaptureDeviceImpl* device = At(index);
  if (device == nullptr) return -3;
  if (out == nullptr) return -1;
  device->AddRef();
  *out = device;
  return 0;
}

}  // namespace qtxVideo
