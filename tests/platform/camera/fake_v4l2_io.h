// A Video4Linux2 node of the tests' own: the sizes and the name they choose, frames of a flat
// colour at the size the camera accepted, and a record of what was asked of it.
#pragma once

#include <linux/videodev2.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/CameraPlatform.h"
#include "platform/camera/V4l2Io.h"

namespace camera_test {

struct FakeNode {
  std::string card = "Fake camera";
  bool capture = true;
  // Pixel formats, each with its sizes; a format with a range lists its two ends and stepwise.
  std::vector<std::pair<uint32_t, std::vector<platform::CameraSize>>> formats{
      {V4L2_PIX_FMT_YUYV, {{640, 480}}}};
  bool stepwise = false;
  bool refusesYuv420 = false;
  uint8_t y = 100, u = 90, v = 200;  // the picture's colour
};

class FakeV4l2Io : public platform::V4l2Io {
 public:
  // Paths the fake answers; every other path fails as missing.
  std::map<std::string, FakeNode> nodes;

  int Open(const std::string& path, std::string* why) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Map(int fd, size_t length, int64_t offset) override;
  void Unmap(void* start, size_t length) override;
  int Wait(int fd, int wake, int timeoutMs) override;

  platform::CameraSize LastRequestedSize();
  int OpenDescriptors();

 private:
  std::mutex lock_;
  std::map<int, std::string> open_;
  int next_ = 1000;
  platform::CameraSize requested_;
  platform::CameraSize accepted_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<bool> queued_;
};

}  // namespace camera_test
