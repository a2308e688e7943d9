// The few calls the camera makes of a Video4Linux2 node. The program goes through libv4l2,
// which converts the camera's own formats (YUYV, MJPEG) into planar YUV 4:2:0; the tests
// give a device of their own that offers the sizes they choose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // A descriptor, or -1 with *why saying what is wrong with the node.
  virtual int Open(const std::string& path, std::string* why) = 0;
  virtual void Close(int fd) = 0;
  // 0, or -1 with errno set, as ioctl(2).
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Map(int fd, size_t length, int64_t offset) = 0;  // null on failure
  virtual void Unmap(void* start, size_t length) = 0;
  // Waits until fd has a frame (1), wake becomes readable (2), the time passes (0) or an
  // error (-1).
  virtual int Wait(int fd, int wake, int timeoutMs) = 0;
};

// The real nodes through libv4l2.
class LibV4l2Io : public V4l2Io {
 public:
  int Open(const std::string& path, std::string* why) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Map(int fd, size_t length, int64_t offset) override;
  void Unmap(void* start, size_t length) override;
  int Wait(int fd, int wake, int timeoutMs) override;
};

}  // namespace platform
