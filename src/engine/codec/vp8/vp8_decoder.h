// VP8 decoder: gathers RFC 7741 payloads into frames, decodes them with libvpx and hands out
// packed I420 pictures. Used by the VP8 codec's decoder on its video stream's decoder thread;
// no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/codec/vp8/vp8_payload.h"

struct vpx_codec_ctx;

namespace vp8 {

class VP8Decoder {
 public:
  // Most bytes one gathered frame may hold: a peer that never ends a frame cannot grow the
  // buffer without bound.
  static constexpr int kMaxFrameBytes = 4 * 1024 * 1024;

  explicit VP8Decoder(VP8Consumer* consumer);
  virtual ~VP8Decoder();
  VP8Decoder(const VP8Decoder&) = delete;
  VP8Decoder& operator=(const VP8Decoder&) = delete;

  bool Init(int threads);
  // One received payload. When a frame is decoded during the call, result gets libvpx's
  // status (0 for success); otherwise it is left as it was.
  virtual void ProcessPacket(int marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload, int length,
                             int& result);

  int Gathered() const { return gathered_; }
  int Capacity() const { return capacity_; }

 private:
  int DecodeFrame(uint32_t timestamp);
  bool Append(const uint8_t* data, int length);

  VP8Consumer* consumer_;             // not owned
  std::unique_ptr<uint8_t[]> frame_;  // compressed frame being gathered
  int capacity_ = 4096;
  int gathered_ = 0;
  bool discarding_ = false;  // an oversized frame was dropped; wait for the next start
  uint16_t last_sequence_ = 0;
  int64_t current_timestamp_ = -1;  // of the frame being gathered, -1 for none
  int width_ = 0;
  int height_ = 0;
  uint32_t picture_timestamp_ = 0;
  std::unique_ptr<uint8_t[]> picture_;  // packed I420 copy of the last decoded picture
  int picture_size_ = 0;
  int picture_capacity_ = 0;
  bool initialised_ = false;
  std::unique_ptr<vpx_codec_ctx> codec_;
  bool codec_open_ = false;
};

}  // namespace vp8
