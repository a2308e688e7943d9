// The program's camera object on Video4Linux2: the capture nodes "video" + number of a device
// folder ("/dev" in the program), one of them open at a time, its frames read by a thread
// "CaptureQueue" into the frame slot at the size the caller asked for. Made once per process
// by the camera library; the enumeration and opening run on the application thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/camera/CameraFrameSlot.h"
#include "platform/camera/CameraPlatform.h"
#include "platform/camera/V4l2Io.h"

namespace platform {

// The device size to ask for: walking the list in order, a later size replaces the best while
// the best does not yet cover the request and the later one is at least as large both ways.
// -1 for an empty list.
int ChooseCameraSize(const std::vector<CameraSize>& sizes, int width, int height);

// Whether one of the folder's nodes "video" + number answers as a capture device now.
bool HasV4l2CaptureDevice(const std::string& folder, V4l2Io& io);

class V4l2Camera : public CameraPlatform {
 public:
  explicit V4l2Camera(std::string folder, std::unique_ptr<V4l2Io> io = std::make_unique<LibV4l2Io>(),
                      CameraFrameSlot::Clock clock = {});
  ~V4l2Camera() override;

  void RefreshDevices() override;
  uint64_t GetVideoDeviceCount() override;
  int GetVideoDeviceNameFromIndex(uint64_t index, const char32_t** name) override;
  std::vector<CameraSize> GetVideoDeviceResolutionsFromIndex(uint64_t index) override;
  int OpenDevice(uint64_t index, CameraFormatSource* format) override;
  int CloseDevice(uint64_t index) override;
  bool IsFrameAvailable(uint64_t index) override;
  void GetFrameParams(uint64_t index, uint64_t* length, uint64_t* width, uint64_t* height) override;
  int GetFrame(uint64_t index, uint8_t* buffer, uint64_t* size) override;

  // The size the driver accepted for the open camera (0 x 0 while none is).
  CameraSize AcceptedSize() const { return {acceptedWidth_, acceptedHeight_}; }

 private:
  struct Device {
    std::string path;
    std::u32string name;
    std::vector<CameraSize> sizes;
  };
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };

  bool StartStreaming(const std::string& path);
  void StopStreaming();
  void Capture();

  const std::string folder_;
  const std::unique_ptr<V4l2Io> io_;
  std::vector<Device> devices_;
  CameraFrameSlot slot_;

  bool open_ = false;
  int fd_ = -1;
  int wake_ = -1;  // eventfd that ends the capture thread's wait
  std::vector<Buffer> buffers_;
  int acceptedWidth_ = 0;
  int acceptedHeight_ = 0;
  int bytesPerLine_ = 0;
  std::atomic<bool> capturing_{false};
  std::thread thread_;
};

}  // namespace platform
