// Whether the process has a camera to send pictures from, asked by the SIP call each time it
// writes a video line (SIP thread). By default the Video4Linux2 capture nodes of "/dev", read
// again whenever inotify reports a "video" entry created, removed or changed there since the
// last question (a camera plugged in mid-call shows at the next offer), else answered from the
// last reading; tests put a source of their own.
#pragma once

#include <functional>
#include <string>

#include "platform/camera/V4l2Io.h"

namespace platform {

using CameraPresenceSource = std::function<bool()>;

// Any thread. An empty source brings back the capture nodes of "/dev".
void SetCameraPresenceSource(CameraPresenceSource source);
bool IsCameraPresent();

// A folder's capture nodes, read at the first question and again only after a change of a
// "video" entry (every time when inotify cannot watch the folder). One thread at a time.
class CaptureNodeWatch {
 public:
  CaptureNodeWatch(std::string folder, V4l2Io& io);
  ~CaptureNodeWatch();
  CaptureNodeWatch(const CaptureNodeWatch&) = delete;
  CaptureNodeWatch& operator=(const CaptureNodeWatch&) = delete;

  bool Present();

 private:
  bool VideoEntryChanged();

  const std::string folder_;
  V4l2Io& io_;
  int inotify_ = -1;   // watching folder_, or -1
  bool read_ = false;  // present_ holds a reading
  bool present_ = false;
};

}  // namespace platform
