// One picture held by a counted object: packed I420 (Y, then U at W*H, then V at W*H*5/4) or
// raw bytes, which it can push into any VideoSink. VideoDoubleBuffer pairs two of them so a
// producer writes one while the video mixer reads the other. VideoBuffer has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/core/object.h"
#include "engine/video/video_sink.h"

namespace qtx {

class VideoBuffer : public BaseObject {
 public:
  VideoBuffer() = default;
  // A zeroed I420 picture of that size.
  VideoBuffer(int width, int height);
  // length bytes copied from data.
  VideoBuffer(int width, int height, const uint8_t* data, int length);
  VideoBuffer(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride, int u_stride,
              int v_stride);

  // The I420 size of width x height; the bytes stay when the size does not change.
  int Resize(int width, int height);
  int SetData(int width, int height, const uint8_t* data, int length);
  // Packs three planes; with a height of 1 only the Y row.
  int SetPlanes(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride, int u_stride,
                int v_stride);
  int CopyFrom(const VideoBuffer& other);
  // -2 when the buffer holds no picture.
  int SendRawFrameTo(VideoSink& sink) const;
  int SendI420FrameTo(VideoSink& sink) const;

  const uint8_t* Data() const { return data_.get(); }
  int Size() const { return size_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 protected:
  ~VideoBuffer() override = default;

 private:
  // A fresh zeroed area of size bytes, or none for 0.
  void Allocate(int size);
  bool HasPicture() const { return width_ > 0 && height_ > 0 && size_ > 0 && data_ != nullptr; }

  std::unique_ptr<uint8_t[]> data_;
  int size_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Writers (the mixer's input pins, on whatever thread feeds them) and Swap share the mutex;
// Swap and GetFront are called by the mixer's thread only, which reads the front between them.
class VideoDoubleBuffer : public BaseObject {
 public:
  VideoDoubleBuffer();

  int SetData(int width, int height, const uint8_t* data, int length);
  int SetPlanes(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride, int u_stride,
                int v_stride);
  int CopyFrom(const VideoBuffer& other);
  // Resizes the back buffer without marking it written.
  int Resize(int width, int height);
  // Makes the freshly written buffer the front; nothing when nothing was written since.
  int Swap();
  VideoBuffer* GetFront() const { return buffers_[write_ ^ 1].get(); }

 protected:
  ~VideoDoubleBuffer() override = default;

 private:
  VideoBuffer& Back() { return *buffers_[write_]; }

  std::mutex mutex_;
  AutoPtr<VideoBuffer> buffers_[2];
  int write_ = 0;  // index of the back buffer
  bool dirty_ = false;
};

}  // namespace qtx
