// The video engine's records and handler as the codecs use them: the picture record handed to
// Encode and the handler coders deliver to (the parameter set is in video_params.h).
// Shared by the video codecs (H.264, VP8, JPEG) and the video streams; coder thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/codec/video_params.h"

namespace qtx {

// One picture: 0 RGB24, 1 I420, 2 raw (an encoded unit whose byte length is the height). It owns
// its bytes; Reshape keeps them when the new size fits, so same-sized pictures never allocate.
class VideoFrame {
 public:
  enum Format : int { kRgb24 = 0, kI420 = 1, kRaw = 2 };

  // Bytes a frame of that size and format holds; 0 for an unknown format or a size that does
  // not fit a 32-bit count.
  static int ComputeSize(int width, int height, int format) {
    long long size = 0;
    if (format == kRgb24 && width > 0 && height > 0) size = 3LL * width * height;
    if (format == kI420 && width > 0 && height > 0) size = 3LL * width * height / 2;
    if (format == kRaw && height > 0) size = height;
    return size > INT32_MAX ? 0 : static_cast<int>(size);
  }

  VideoFrame(int width, int height, int format, const uint8_t* data, int length) {
    Reshape(width, height, format, data, length);
  }
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  void Reshape(int width, int height, int format, const uint8_t* data, int length) {
    const int size = ComputeSize(width, height, format);
    if (size > capacity_) {
      bytes_.reset(new uint8_t[static_cast<size_t>(size)]());
      capacity_ = size;
    }
    size_ = size;
    width_ = width;
    height_ = height;
    format_ = format;
    if (data != nullptr && length > 0 && size_ > 0)
      std::memcpy(bytes_.get(), data, static_cast<size_t>(std::min(length, size_)));
  }

  const uint8_t* Data() const { return bytes_.get(); }
  uint8_t* MutableData() { return bytes_.get(); }
  int Size() const { return size_; }
  int Capacity() const { return capacity_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Format() const { return format_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;  // capacity_ bytes, or null
  int capacity_ = 0;
  int size_ = 0;
  int width_ = 0;
  int height_ = 0;
  int format_ = 0;
};

// Where video coders deliver; all four operations run on the coder's thread.
class VideoHandler {
 public:
  virtual ~VideoHandler() = default;
  virtual void SendPacket(const uint8_t* payload, int length, bool marker) = 0;
  virtual void IncrementTimestamp(int ticks) = 0;
  virtual void ProcessI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                int y_stride, int u_stride, int v_stride) = 0;
  virtual void ProcessRAWFrame(int width, int height, const uint8_t* data, int length) = 0;
};

}  // namespace qtx
