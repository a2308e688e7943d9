// The camera library's top-level object: it makes device enumerators and capture tasks. The
// first one of the process makes the platform camera object.
#pragma once

#include "app/camera/RobotCount.h"
#include "app/camera/VideoInterfaces.h"

namespace qtxVideo {

class CVideoControl : public IVideoControl {
 public:
  CVideoControl();
  int CreateCapture(IVideoCapture** out) override;
  int CreateTask(IVideoTask** out) override;
  int Reserved3() override { return -2; }
  int Reserved4() override { return -1; }
};

class CVideoControlImpl final : public TRobotImpl<CVideoControl, IVideoControl, kIVideoControl> {};

}  // namespace qtxVideo
