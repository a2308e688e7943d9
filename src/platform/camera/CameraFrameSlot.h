// The newest camera frame, planar I420 at the requested size, written by the capture thread
// and taken by the camera library's polling thread. The writer only tries the lock: a frame
// that comes while one is being taken is dropped rather than holding the camera up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class CameraFrameSlot {
 public:
  // Microseconds of a monotonic clock; tests give their own.
  using Clock = std::function<uint64_t()>;
  explicit CameraFrameSlot(Clock clock = {});

  // For an open camera: the buffer of (width x height x 3) / 2 bytes, the flag cleared and the
  // minimum interval 1000000 / fps (0 fps keeps no frame). False when the buffer cannot be had.
  bool Prepare(int width, int height, float framesPerSecond);
  void Release();

  // One captured I420 picture with its planes' row strides. Copied as it is when it has the
  // slot's size, scaled plane by plane otherwise. False when dropped (lock held, too early,
  // a picture that cannot be scaled).
  bool Offer(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
             int width, int height);

  bool IsAvailable() const { return available_.load(); }
  void GetParams(uint64_t* length, uint64_t* width, uint64_t* height) const;
  int Take(uint8_t* buffer, uint64_t* size);

 private:
  Clock clock_;
  std::mutex lock_;
  std::vector<uint8_t> frame_;
  std::atomic<uint64_t> length_{0};
  std::atomic<uint64_t> width_{0};
  std::atomic<uint64_t> height_{0};
  float minimumInterval_ = 0;  // microseconds
  std::atomic<bool> available_{false};
  uint64_t lastFrameTime_ = 0;  // kept across opens
};

}  // namespace platform
