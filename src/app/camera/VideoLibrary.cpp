// Entry functions and the process-wide platform camera.

#include "app/camera/VideoLibrary.h"

#include <atomic>
#include <mutex>

#include "app/camera/VideoControl.h"
#include "platform/camera/V4l2Camera.h"

namespace qtxVideo {
namespace {

std::mutex holderLock;
platform::CameraPlatform* holder = nullptr;  // never destroyed: frames may be taken until the end

}  // namespace

int InitializeLibrary() { return 0; }
int UninitializeLibrary() { return 0; }

int CreateVideoControl(IVideoControl** out) {
  if (out == nullptr) return -1;
  auto* control = new CVideoControlImpl();
  control->AddRef();
  *out = control;
  return 0;
}

platform::CameraPlatform& PlatformCamera() {
  std::lock_guard<std::mutex> hold(holderLock);
  if (holder == nullptr) holder = new platform::V4l2Camera("/dev");
  return *holder;
}

bool SetPlatformCamera(platform::CameraPlatform* camera) {
  std::lock_guard<std::mutex> hold(holderLock);
  if (holder != nullptr) return false;
  holder = camera;
  return true;
}

}  // namespace qtxVideo
