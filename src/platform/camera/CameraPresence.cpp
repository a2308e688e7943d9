// Whether the process has a camera: the installed source, or the capture nodes of "/dev".

#include "platform/camera/CameraPresence.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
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

CaptureNodeWatch::CaptureNodeWatch(std::string folder, V4l2Io& io) : folder_(std::move(folder)), io_(io) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // IN_ATTRIB too: udev makes a node and then gives it the video group's permissions.
  if (inotify_ >= 0 && ::inotify_add_watch(inotify_, folder_.c_str(),
                                           IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
    ::close(inotify_);
    inotify_ = -1;
  }
}

CaptureNodeWatch::~CaptureNodeWatch() {
  if (inotify_ >= 0) ::close(inotify_);
}

bool CaptureNodeWatch::VideoEntryChanged() {
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) return changed;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An overflowed queue lost events: read the folder again.
      if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && std::strncmp(event->name, "video", 5) == 0))
        changed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool CaptureNodeWatch::Present() {
  if (read_ && inotify_ >= 0 && !VideoEntryChanged()) return present_;
  present_ = HasV4l2CaptureDevice(folder_, io_);
  read_ = true;
  return present_;
}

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
  static LibV4l2Io io;
  static std::mutex watchLock;
  static CaptureNodeWatch watch("/dev", io);
  std::lock_guard lock(watchLock);
  return watch.Present();
}

}  // namespace platform
