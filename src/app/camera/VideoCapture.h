// The camera library's device enumerator: the cameras the platform lists, each keeping its
// platform index even when devices before it were skipped.
#pragma once

#include <vector>

#include "app/camera/RobotCount.h"
#include "app/camera/VideoInterfaces.h"

namespace qtxVideo {

class CVideoCaptureDeviceImpl;

class CVideoCapture : public IVideoCapture {
 public:
  ~CVideoCapture() override;
  // Appends what the platform lists; the caller clears first when it wants a fresh list.
  int Refresh() override;
  int Clear() override;
  int GetCount() override { return static_cast<int>(devices_.size()); }
  int GetDeviceInfo(int index, IVideoCaptureInfo** out) override;
  int GetFormatEnum(int index, IVideoFormatEnum** out) override;
  int GetCaptureControl(int index, IVideoCaptureControl** out) override;

 private:
  CVideoCaptureDeviceImpl* At(int index) const;
  std::vector<CVideoCaptureDeviceImpl*> devices_;  // one reference each
};

class CVideoCaptureImpl final : public TRobotImpl<CVideoCapture, IVideoCapture, kIVideoCapture> {};

}  // namespace qtxVideo
