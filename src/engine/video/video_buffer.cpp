// Picture buffers (video_buffer.h).
#include "engine/video/video_buffer.h"

#include <cstring>

namespace qtx {
namespace {

// Y takes W*H bytes, and U and V a quarter of that each: 176x144 gives 25344 * 3 / 2 = 38016. The
// product is formed in long long so that a size beyond int is noticed instead of wrapping; such a
// size, like a non-positive side, yields 0, meaning no memory.
int I420Size(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const long long size = 3LL * width * height / 2;
  return size > INT32_MAX ? 0 : static_cast<int>(size);
}

}  // namespace

VideoBuffer::VideoBuffer(int width, int height) : width_(width), height_(height) { Allocate(I420Size(width, height)); }

VideoBuffer::VideoBuffer(int width, int height, const uint8_t* data, int length) {
  SetData(width, height, data, length);
}

VideoBuffer::VideoBuffer(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                         int u_stride, int v_stride) {
  SetPlanes(width, height, y, u, v, y_stride, u_stride, v_stride);
}

void VideoBuffer::Allocate(int size) {
  // Replaces the old area, so pointers taken earlier from Data() are dead after this.
  data_.reset(size > 0 ? new uint8_t[static_cast<size_t>(size)]() : nullptr);
  size_ = size > 0 ? size : 0;
}

int VideoBuffer::Resize(int width, int height) {
  const int size = I420Size(width, height);
  // Only the byte count is compared: going from 320x240 to 240x320 (both 115200) keeps the old
  // bytes under the new dimensions.
  if (size != size_) Allocate(size);
  width_ = width;
  height_ = height;
  return 0;
}

int VideoBuffer::SetData(int width, int height, const uint8_t* data, int length) {
  width_ = width;
  height_ = height;
  // Null data counts as empty whatever its length: the dimensions are stored but size_ drops to 0,
  // so later sends return -2.
  if (data == nullptr || length < 0) length = 0;
  if (length != size_) Allocate(length);
  if (length > 0) std::memcpy(data_.get(), data, static_cast<size_t>(length));
  return 0;
}

int VideoBuffer::SetPlanes(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                           int u_stride, int v_stride) {
  Resize(width, height);
  // A null Y plane still leaves the buffer resized.
  if (size_ == 0 || y == nullptr) return 0;
  uint8_t* out = data_.get();
  // out advances by width and the source by its stride, which drops row padding: with width 4 and
  // stride 8, row 1 is read at y + 8 and written at offset 4.
  for (int row = 0; row < height; ++row, out += width) {
    std::memcpy(out, y + static_cast<ptrdiff_t>(row) * y_stride, static_cast<size_t>(width));
  }
  if (height < 2 || u == nullptr || v == nullptr) return 0;
  // out runs on from one plane to the next, so the order of the loops fixes the layout. For 4x4, Y
  // fills 0-15, U 16-19 and V 20-23.
  const int half = width / 2;
  for (int row = 0; row < height / 2; ++row, out += half) {
    std::memcpy(out, u + static_cast<ptrdiff_t>(row) * u_stride, static_cast<size_t>(half));
  }
  for (int row = 0; row < height / 2; ++row, out += half) {
    std::memcpy(out, v + static_cast<ptrdiff_t>(row) * v_stride, static_cast<size_t>(half));
  }
  return 0;
}

int VideoBuffer::CopyFrom(const VideoBuffer& other) {
  // memcpy must not be given overlapping areas, so copying onto itself stops here.
  if (&other == this) return 0;
  width_ = other.width_;
  height_ = other.height_;
  if (other.size_ != size_) Allocate(other.size_);
  if (size_ > 0 && other.data_ != nullptr) std::memcpy(data_.get(), other.data_.get(), static_cast<size_t>(size_));
  return 0;
}

int VideoBuffer::SendRawFrameTo(VideoSink& sink) const {
  if (!HasPicture()) return -2;
  return sink.SendRawFrame(width_, height_, data_.get(), size_);
}

int VideoBuffer::SendI420FrameTo(VideoSink& sink) const {
  if (!HasPicture()) return -2;
  const int luma = width_ * height_;
  const uint8_t* y = data_.get();
  return sink.SendI420Frame(width_, height_, y, y + luma, y + luma + luma / 4, width_, width_ / 2, width_ / 2);
}

// Both buffers exist from the start, so Back() and GetFront() have an object to work on before the
// first write.
VideoDoubleBuffer::VideoDoubleBuffer() {
  buffers_[0] = AutoPtr<VideoBuffer>(new VideoBuffer());
  buffers_[1] = AutoPtr<VideoBuffer>(new VideoBuffer());
}

int VideoDoubleBuffer::SetData(int width, int height, const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  dirty_ = true;
  return Back().SetData(width, height, data, length);
}

int VideoDoubleBuffer::SetPlanes(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 int y_stride, int u_stride, int v_stride) {
  std::lock_guard<std::mutex> lock(mutex_);
  dirty_ = true;
  return Back().SetPlanes(width, height, y, u, v, y_stride, u_stride, v_stride);
}

int VideoDoubleBuffer::CopyFrom(const VideoBuffer& other) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mutex covers this pair only; the caller must keep other from changing during the copy.
  dirty_ = true;
  return Back().CopyFrom(other);
}

int VideoDoubleBuffer::Resize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Back().Resize(width, height);
}

int VideoDoubleBuffer::Swap() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without the flag, a second Swap with no write between would bring the older picture back to
  // the front.
  if (dirty_) {
    dirty_ = false;
    write_ ^= 1;
  }
  return 0;
}

}  // namespace qtx
