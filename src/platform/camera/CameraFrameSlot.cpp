// The frame slot: the newest I420 picture of the open camera, at the size the caller asked for.

#include "platform/camera/CameraFrameSlot.h"

#include <libyuv/scale.h>
#include <time.h>

#include <cstring>
#include <limits>
#include <new>

namespace platform {
namespace {

uint64_t MonotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

CameraFrameSlot::CameraFrameSlot(Clock clock) : clock_(clock ? std::move(clock) : Clock(MonotonicMicroseconds)) {}

bool CameraFrameSlot::Prepare(int width, int height, float framesPerSecond) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t length = static_cast<int64_t>(width) * height * 3 / 2;
  if (width <= 0 || height <= 0 || length > std::numeric_limits<int32_t>::max()) return false;
  // Room for the chroma rows the scaler writes for odd sizes as well, past the frame's own end.
  const size_t room = static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  try {
    frame_.assign(room, 0);
  } catch (const std::bad_alloc&) {
    frame_.clear();
    return false;
  }
  width_.store(static_cast<uint64_t>(width));
  height_.store(static_cast<uint64_t>(height));
  length_.store(static_cast<uint64_t>(length));
  available_.store(false);
  minimumInterval_ = framesPerSecond > 0 ? 1000000.0f / framesPerSecond : std::numeric_limits<float>::infinity();
  return true;
}

void CameraFrameSlot::Release() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint8_t>().swap(frame_);
  length_.store(0);
  available_.store(false);
}

bool CameraFrameSlot::Offer(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v,
                            int vStride, int width, int height) {
  std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
  if (!hold.owns_lock() || frame_.empty()) return false;
  const uint64_t now = clock_();
  if (!(static_cast<float>(now - lastFrameTime_) > minimumInterval_)) return false;
  const int w = static_cast<int>(width_.load());
  const int h = static_cast<int>(height_.load());
  uint8_t* dy = frame_.data();
  uint8_t* du = dy + static_cast<size_t>(w) * h;
  uint8_t* dv = du + static_cast<size_t>(w) * h / 4;
  if (width == w && height == h && yStride == w && uStride == w / 2 && vStride == w / 2 &&
      u == y + static_cast<size_t>(w) * h && v == u + static_cast<size_t>(w) * h / 4) {
    std::memcpy(dy, y, length_.load());  // one packed picture of exactly our size
  } else if (libyuv::I420Scale(y, yStride, u, uStride, v, vStride, width, height, dy, w, du, w / 2, dv, w / 2, w, h,
                               libyuv::kFilterBox) != 0) {
    return false;
  }
  available_.store(true);
  lastFrameTime_ = now;
  return true;
}

void CameraFrameSlot::GetParams(uint64_t* length, uint64_t* width, uint64_t* height) const {
  if (length) *length = length_.load();
  if (width) *width = width_.load();
  if (height) *height = height_.load();
}

int CameraFrameSlot::Take(uint8_t* buffer, uint64_t* size) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t length = length_.load();
  if (size == nullptr || *size < length) return -13;
  std::memcpy(buffer, frame_.data(), length);
  *size = length;
  available_.store(false);
  return 0;
}

}  // namespace platform
