// Whether the process has a camera: the installed source, or the capture nodes of "/dev".

#include "platform/camera/CameraPresence.h"

#include <memory>
#include <mutex>

#include "platform/camera/V4l2Camera.h"

namespace platform {
namespace {

std::mutex& SourceLock() {
  static std::mutex lock;
  return lock;
}

// Shared so that a question asked while the source is replaced finishes on the old one.
std::shared_ptr<const CameraPresenceSource>& Source() {
  static std::shared_ptr<const CameraPresenceSource> source;
  return source;
}

}  // namespace

void SetCameraPresenceSource(CameraPresenceSource source) {
  auto next = source ? std::make_shared<const CameraPresenceSource>(std::move(source)) : nullptr;
  std::lock_guard lock(SourceLock());
  Source() = std::move(next);
}

bool IsCameraPresent() {
  std::shared_ptr<const CameraPresenceSource> source;
  {
    std::lock_guard lock(SourceLock());
    source = Source();
  }
  if (source) return (*source)();
  LibV4l2Io io;
  return HasV4l2CaptureDevice("/dev", io);
}

}  // namespace platform
