// Whether the process has a camera to send pictures from, asked by the SIP call each time it
// writes a video line (SIP thread). The answer is read afresh at every question, so a camera
// plugged in mid-call shows at the next offer without a watcher thread of its own. By
// default the Video4Linux2 capture nodes of "/dev"; tests put a source of their own.
#pragma once

#include <functional>

namespace platform {

using CameraPresenceSource = std::function<bool()>;

// Any thread. An empty source brings back the capture nodes of "/dev".
void SetCameraPresenceSource(CameraPresenceSource source);
bool IsCameraPresent();

}  // namespace platform
