// The video engine's records and handler as the codecs use them: the parameter set handed to
// encoders, the picture record handed to Encode and the handler coders deliver to.
// Shared by the video codecs (H.264, VP8, JPEG) and the video streams; coder thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/codec/cif_resolution.h"

namespace qtx {

// Encoder parameters built from a picture size; bitrate in units of 100 bit/s.
struct VideoParams {
  VideoParams() = default;
  explicit VideoParams(const CIFResolution& size) : resolution(size) {}
  CIFResolution resolution;
  int bitrate = 0;
};

// One picture: 0 RGB24, 1 I420, 2 raw (an encoded unit whose byte length is the height).
class VideoFrame {
 public:
  enum Format : int { kRgb24 = 0, kI420 = 1, kRaw = 2 };

  VideoFrame(int width, int height, int format, const uint8_t* data, int length)
      : width_(width), height_(height), format_(format) {
    long size = 0;
    if (width > 0 && height > 0) {
      if (format == kRgb24) size = 3L * width * height;
      if (format == kI420) size = 3L * width * height / 2;
    }
    if (format == kRaw && height > 0) size = height;
    bytes_.assign(static_cast<size_t>(size), 0);
    if (data != nullptr && length > 0) {
      const size_t n = std::min(static_cast<size_t>(length), bytes_.size());
      std::copy(data, data + n, bytes_.begin());
    }
  }

  const uint8_t* Data() const { return bytes_.data(); }
  int Size() const { return static_cast<int>(bytes_.size()); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Format() const { return format_; }

 private:
  int width_;
  int height_;
  int format_;
  std::vector<uint8_t> bytes_;
};

// Where video coders deliver; all four operations run on the coder's thread.
class VideoHandler {
 public:
  virtual ~VideoHandler() = default;
  virtual void SendPacket(const uint8_t* payload, int length, bool marker) = 0;
  virtual void IncrementTimestamp(int ticks) = 0;
  virtual void ProcessI420Frame(int width, int height, const uint8_t* y, const uint8_t* u,
                                const uint8_t* v, int y_stride, int u_stride, int v_stride) = 0;
  virtual void ProcessRAWFrame(int width, int height, const uint8_t* data, int length) = 0;
};

}  // namespace qtx
